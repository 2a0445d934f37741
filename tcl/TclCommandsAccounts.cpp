/*
 * Turns script calls into calls on the account manager and hands the answers back as Tcl results.
 * For the commands on one account, the CmdOnAccount template checks the word count, normalizes the
 * login, packs the words into a CAccountWords and calls the plain function given as a template
 * argument. The reading functions then load the account, while the writing ones pass namespace and
 * login straight to the manager. Maps cross the border through MapToList and ListToMap. Nothing is
 * kept here between calls.
 */
#include "tcl/TclCommandsAccounts.h"

#include <string>
#include <vector>

#include "services/Account.h"
#include "services/AccountManager.h"
#include "tcl/TclGroupCommand.h"
#include "tcl/wrap/TclCommand.h"
#include "tcl/wrap/TclInterp.h"
#include "tcl/wrap/TclObject.h"

namespace UTclCommandsAccounts {

UTcl::CObject& MapToList(const StringMap& map, UTcl::CObject& list) {
    // The map {a: 1, b: 2} becomes the four elements a 1 b 2, the shape that Tcl's own dict
    // commands read. What the list already holds stays in front.
    for (const auto& [name, value] : map) {
        list.AppendElementToList(name);
        list.AppendElementToList(value);
    }
    return list;
}

void ListToMap(const UTcl::CObject& list, StringMap& map) {
    const std::vector<UTcl::CObject> elements = list.GetElements();
    // Testing index + 1 < size avoids size() - 1, which would wrap around for an empty list. With
    // a 1 b 2 c the size is 5: indexes 0 and 2 store pairs, index 4 fails on 5 < 5 and c is left
    // out. Entries already in map stay unless the list names them.
    for (std::size_t index = 0; index + 1 < elements.size(); index += 2)
        map[elements[index].GetString()] = elements[index + 1].GetString();
}

namespace {

using UTcl::CCommand;

constexpr char kUsageAccount[] = "namespace login";
constexpr char kUsageCheck[] = "namespace login password";
constexpr char kUsageAgreement[] = "namespace login ?default?";
constexpr char kUsageCreate[] = "namespace login ?password-info? ?attributes? ?privileges?";
constexpr char kUsageAttributes[] = "namespace login attributes";
constexpr char kUsagePrivileges[] = "namespace login privileges";
constexpr char kUsagePasswordInfo[] = "namespace login password-info";

// One account command's words: the namespace, the login as its folder name
// (refused before anything else is looked at) and the word objects, for the
// maps.
struct CAccountWords {
    // Holds the command name too, so index 1 is the namespace, 2 the login and 3 the first word
    // after them.
    std::vector<UTcl::CObject> objects;
    std::string nameSpace;
    std::string login;

    // A missing optional word reads as an empty string, so a body cannot tell it from a word given
    // as {}.
    std::string Word(std::size_t index) const {
        return index < objects.size() ? objects[index].GetString() : std::string();
    }
    // A missing word gives an empty map, just as an empty list does; a word that is no list lets
    // the exception of ListToMap through.
    StringMap Map(std::size_t index) const {
        StringMap map;
        if (index < objects.size()) ListToMap(objects[index], map);
        return map;
    }
};

using Body = void (*)(UTcl::CInterp&, const CAccountWords&);

template <int Min, const char* Usage, Body Work>
class CmdOnAccount : public CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        // Min counts the words after the command name: 3 for "namespace login password". Optional
        // words need no check here, as Word and Map test the index themselves.
        Interp().CheckArgCount(Min, objc, 1, objv, Usage);
        CAccountWords words{UTcl::ObjvToVector(objc, objv), {}, {}};
        words.login = UAccountManager::NormalizeLogin(words.Word(2));
        words.nameSpace = words.Word(1);
        Work(Interp(), words);
    }
};

CAccount Load(const CAccountWords& words) {
    return UAccountManager::GetAccount(words.nameSpace, words.login);
}

void SetMapResult(UTcl::CInterp& interp, const StringMap& map) {
    UTcl::CObject list;
    list.NewList();
    // Tcl creates objects with a reference count of zero. The holder takes a reference before the
    // list is filled, so an append that throws still frees it.
    UTcl::CObjectHolder hold(list);
    interp.SetObjResult(MapToList(map, list));
}

// Answers a list of exactly two lists, attributes then privileges, for instance {{a 1} {b 2}}. An
// empty map still gives its empty list, so the positions stay fixed. Each of the three lists is
// held as soon as it exists, because the appends below may throw.
void GetAccount(UTcl::CInterp& interp, const CAccountWords& words) {
    const CAccount account = Load(words);
    UTcl::CObject result, attributes, privileges;
    result.NewList();
    UTcl::CObjectHolder holdResult(result);
    attributes.NewList();
    UTcl::CObjectHolder holdAttributes(attributes);
    privileges.NewList();
    UTcl::CObjectHolder holdPrivileges(privileges);
    result.AppendElementToList(MapToList(account.GetAttributes(), attributes));
    result.AppendElementToList(MapToList(account.GetPrivileges(), privileges));
    interp.SetObjResult(result);
}

void GetAttributes(UTcl::CInterp& interp, const CAccountWords& words) {
    SetMapResult(interp, Load(words).GetAttributes());
}

void GetPrivileges(UTcl::CInterp& interp, const CAccountWords& words) {
    SetMapResult(interp, Load(words).GetPrivileges());
}

void CheckPassword(UTcl::CInterp& interp, const CAccountWords& words) {
    // The answer is 1 or 0, which a script can use directly as a condition.
    interp.SetResult(Load(words).CheckPassword(words.Word(3)) ? "1" : "0");
}

void GetAgreement(UTcl::CInterp& interp, const CAccountWords& words) {
    // Without the third word the default handed over is the empty string.
    interp.SetResult(Load(words).GetAgreementOrDefault(words.Word(3)));
}

void Create(UTcl::CInterp&, const CAccountWords& words) {
    // The three maps are read before the account manager is called, so a malformed list in a later
    // word fails the command before an account is created.
    const StringMap passwordInfo = words.Map(3);
    const StringMap attributes = words.Map(4);
    const StringMap privileges = words.Map(5);
    UAccountManager::CreateAccount(words.nameSpace, words.login, passwordInfo, attributes,
                                   privileges);
}

void Delete(UTcl::CInterp&, const CAccountWords& words) {
    UAccountManager::DeleteAccount(words.nameSpace, words.login);
}

using Change = void (*)(const std::string&, const std::string&, const StringMap&, bool);

// One body for six commands: Set picks the map to change, and Merge goes on as the manager's last
// argument, false for the set commands and true for the merge commands.
template <Change Set, bool Merge>
void ChangeMap(UTcl::CInterp&, const CAccountWords& words) {
    Set(words.nameSpace, words.login, words.Map(3), Merge);
}

// These are constants because a function pointer must be known at compile time to serve as
// ChangeMap's template argument.
constexpr Change kSetAttributes = &UAccountManager::SetAccountAttributes;
constexpr Change kSetPrivileges = &UAccountManager::SetAccountPrivileges;
constexpr Change kSetPasswordInfo = &UAccountManager::SetAccountPasswordInfo;

class CmdGetAccountNames : public CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        const StringVector words = UTclGroup::Words(Interp(), objc, objv, 0, UTclGroup::kNoUsage);
        // The set makes the names sorted and free of duplicates; it is copied into a vector, the
        // form in which the result is handed over. Without a namespace word the manager gets
        // WordOr's fallback.
        const std::set<std::string> names =
            UAccountManager::GetAccountNames(UTclGroup::WordOr(words, 0));
        Interp().SetResult(StringVector(names.begin(), names.end()));
    }
};

using CmdGetAccount = CmdOnAccount<2, kUsageAccount, &GetAccount>;
using CmdGetAccountAttrs = CmdOnAccount<2, kUsageAccount, &GetAttributes>;
using CmdGetAccountPrivs = CmdOnAccount<2, kUsageAccount, &GetPrivileges>;
using CmdCheckPassword = CmdOnAccount<3, kUsageCheck, &CheckPassword>;
using CmdGetAccountAgreement = CmdOnAccount<2, kUsageAgreement, &GetAgreement>;
using CmdCreateAccount = CmdOnAccount<2, kUsageCreate, &Create>;
using CmdDeleteAccount = CmdOnAccount<2, kUsageAccount, &Delete>;
using CmdSetAccountAttrs = CmdOnAccount<3, kUsageAttributes, &ChangeMap<kSetAttributes, false>>;
using CmdSetAccountPrivs = CmdOnAccount<3, kUsagePrivileges, &ChangeMap<kSetPrivileges, false>>;
using CmdSetAccountPasswordInfo =
    CmdOnAccount<3, kUsagePasswordInfo, &ChangeMap<kSetPasswordInfo, false>>;
using CmdMergeAccountAttrs = CmdOnAccount<3, kUsageAttributes, &ChangeMap<kSetAttributes, true>>;
using CmdMergeAccountPrivs = CmdOnAccount<3, kUsagePrivileges, &ChangeMap<kSetPrivileges, true>>;
using CmdMergeAccountPasswordInfo =
    CmdOnAccount<3, kUsagePasswordInfo, &ChangeMap<kSetPasswordInfo, true>>;

}  // namespace

void Register(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdGetAccountNames>(interp, "::vek::getaccountnames");
    UTcl::CreateCommand<CmdGetAccount>(interp, "::vek::getaccount");
    UTcl::CreateCommand<CmdGetAccountAttrs>(interp, "::vek::getaccountattr");
    UTcl::CreateCommand<CmdGetAccountPrivs>(interp, "::vek::getaccountpriv");
    UTcl::CreateCommand<CmdCheckPassword>(interp, "::vek::checkpassword");
    UTcl::CreateCommand<CmdGetAccountAgreement>(interp, "::vek::getaccountagreement");
    UTcl::CreateCommand<CmdCreateAccount>(interp, "::vek::createaccount");
    UTcl::CreateCommand<CmdDeleteAccount>(interp, "::vek::deleteaccount");
    UTcl::CreateCommand<CmdSetAccountAttrs>(interp, "::vek::setaccountattr");
    UTcl::CreateCommand<CmdSetAccountPrivs>(interp, "::vek::setaccountpriv");
    UTcl::CreateCommand<CmdSetAccountPasswordInfo>(interp, "::vek::setaccountpasswordinfo");
    UTcl::CreateCommand<CmdMergeAccountAttrs>(interp, "::vek::mergeaccountattr");
    UTcl::CreateCommand<CmdMergeAccountPrivs>(interp, "::vek::mergeaccountpriv");
    UTcl::CreateCommand<CmdMergeAccountPasswordInfo>(interp, "::vek::mergeaccountpasswordinfo");
}

}  // namespace UTclCommandsAccounts
