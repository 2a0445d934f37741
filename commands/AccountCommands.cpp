/*
 * Carries out the chat commands that create, delete, rename, read and change accounts, and that
 * check or set their passwords. A command tests the caller's privilege first, then splits its
 * input into options and words, and answers a missing word with its usage line. Commands that
 * alter an existing account next compare its privileges with the caller's, so nobody can change an
 * account that holds more than they do. The work itself is left to UAccountManager, whose
 * exceptions mostly pass through to whoever ran the command. The log record is written only once
 * the change has returned, so a change that throws leaves none.
 */
#include "commands/AccountCommands.h"

#include <exception>
#include <set>
#include <string>

#include "commands/CommandWords.h"
#include "kernel/core/Reloader.h"
#include "kernel/log/Log.h"
#include "kernel/platform/StringConversions.h"
#include "kernel/text/MD5.h"
#include "kernel/text/WordLists.h"
#include "services/Account.h"
#include "services/AccountManager.h"
#include "services/Userlist.h"

namespace KernelCommands {

namespace {

using Cmd::CCommand;

// The option tables are handed over as bare pointers without a length, so the closing nullptr has
// to stay last.
const char* const kCreateOptions[] = {"attributes", "namespace", "password", "privileges", nullptr};
const char* const kNamespaceOption[] = {"namespace", nullptr};
const char* const kNamespace = "namespace";
const char* const kAccountsReloader = "account";
const char* const kStrongerAccount = "Permission denied, the account holds a privilege you don't have: ";

// The account-change record's fourth field, by kind.
enum class CChange { kCreate, kModify, kRename, kDelete };
// Indexed by the numeric value of CChange, so both lists must keep the same order and length.
const char* const kChangeWords[] = {"create", "modify", "rename", "delete"};
const char* const kRecordSource = "account-change";
const char kFieldSeparator = '\t';

// Who changed what; the user's fields stay empty once the user has gone.
void LogAccountChange(std::uint32_t actor, CChange kind, const std::string& login, const std::string& newLogin) {
    // Writes six tab-separated fields: address, account and name of the actor, the kind, the
    // login, and the new login. The last is filled only by a rename but its tab is written
    // regardless, so the positions hold for a reader that splits on tabs. Renaming bob to rob ends
    // the record in "rename", "bob", "rob"; deleting bob ends it in "delete", "bob" and an empty
    // field.
    StringMap attributes;
    try {
        // The change is already made by now, so an actor who can't be looked up must not keep it
        // out of the log; the map just stays empty.
        attributes = UUserlist::GetAttributes(actor);
    } catch (const std::exception&) {
    }
    std::string record;
    for (const std::string& field :
         {ValueOf(attributes, UUserlist::kIP), ValueOf(attributes, UUserlist::kAccountName),
          ValueOf(attributes, UUserlist::kName), std::string(kChangeWords[static_cast<int>(kind)]), login})
        record += field + kFieldSeparator;
    ULog::Log(ULog::kFacilityAccountChange, ULog::kLevelInfo, kRecordSource, record + newLogin);
}

// The record, then the connected users' accounts read again.
void Changed(std::uint32_t actor, CChange kind, const std::string& login, const std::string& newLogin = {}) {
    // To be called after the account manager has made the change: a reload asked for earlier could
    // read the old account back.
    LogAccountChange(actor, kind, login, newLogin);
    UReloadManager::RequestReload(kAccountsReloader);
}

// What a command line holds once parsed. Commands keep references into words, so the object has to
// outlive them.
struct COptionsAndWords {
    StringMap options;
    StringVector words;
    std::string NameSpace() const { return ValueOf(options, kNamespace); }
};

// Options anywhere before a lone "--".
COptionsAndWords OptionsAmongWords(CCommand::Input& input, const char* const* table) {
    COptionsAndWords read;
    input.ParseOptions(table, read.options, read.words);
    return read;
}

// True when the account holds a privilege the caller lacks; the refusal,
// naming the first such privilege, is written.
bool IsStrongerThanCaller(std::uint32_t caller, const CAccount& account, CCommand::Output& output) {
    // Works on a copy: the copy is cut down to what the caller may grant and then compared with
    // the account's own map. Any entry that limiting altered or removed is one the caller lacks.
    StringMap limited = account.GetPrivileges();
    UAccountManager::LimitPrivilegesToGrantor(caller, limited);
    for (const auto& privilege : account.GetPrivileges()) {
        // Indexing adds a blank entry for a privilege that limiting removed, which then differs
        // from the value the account holds. This is why limited can't be const.
        if (limited[privilege.first] == privilege.second) continue;
        output.WriteLine(std::string(kStrongerAccount) + privilege.first);
        return true;
    }
    return false;
}

// The namespace's folders hold the login's, in any letter case; "No such
// namespace: " for an unknown namespace.
bool HoldsAccountFolder(const std::string& nameSpace, const std::string& login) {
    // Both sides are lowercased before comparing, so a folder "Bob" matches a normalized login
    // "BOB". The loop copies each name because the elements of a set can't be modified in place.
    const std::set<std::string> names = UAccountManager::GetAccountNames(nameSpace);
    std::string folderName = UAccountManager::NormalizeLogin(login);
    ToLower(folderName);
    for (std::string name : names) {
        ToLower(name);
        if (name == folderName) return true;
    }
    return false;
}

// An account that is not there holds nothing to protect, and the change
// itself then tells why it fails (an unknown namespace, the file
// operation's error). One that is there but can't be opened is refused:
// its privileges are unknown.
bool IsStrongerThanCaller(std::uint32_t caller, const std::string& nameSpace, const std::string& login,
                          CCommand::Output& output) {
    try {
        return IsStrongerThanCaller(caller, UAccountManager::GetAccount(nameSpace, login), output);
    } catch (const UAccountManager::no_such_account_error&) {
        // Rethrows the original error, so the command ends before its change is tried. Returning
        // false here would let a caller alter an account whose privileges nobody could compare.
        if (HoldsAccountFolder(nameSpace, login)) throw;
        return false;
    }
}

using CSectionChange = void (*)(const std::string& nameSpace, const std::string& login, const StringMap& map);

// The four set and merge commands: leading options, the login, and the map
// typed from word 2 on, verbatim.
std::int32_t ChangeSection(std::uint32_t user, CCommand::Input& input, CCommand::Output& output, const char* usage,
                           bool privileges, CSectionChange change) {
    // Shared body of the set and merge commands, which differ only in usage text, in whether the
    // map holds privileges, and in the function that stores it.
    if (!Permitted(user, UPrivilege::kModifyUsers, output)) return kRefused;
    StringMap options;
    // Takes only the options before the first plain word, so that text in the map which looks like
    // an option stays part of the map.
    const std::string rest = input.ParseOptions(kNamespaceOption, options);
    StringVector words;
    IndexVector starts;
    // The words serve to find the login and to count; starts gives each word's offset in rest. The
    // size test below also guards the use of starts[1].
    Tokenize(rest, words, &starts);
    if (words.size() < 2) {
        output.WriteLine(usage);
        return kRefused;
    }
    const std::string nameSpace = ValueOf(options, kNamespace);
    const std::string& login = words[0];
    if (IsStrongerThanCaller(user, nameSpace, login, output)) return kRefused;
    StringMap map;
    // Cuts from the untouched text instead of joining words again, which would lose the spacing.
    // With rest "bob  x y" the second word starts at offset 5, so the map is parsed from "x y".
    ParseAttributes(rest.substr(starts[1]), map);
    // Keeps callers from handing out privileges they don't have themselves. Attributes carry no
    // such limit and are stored as typed.
    if (privileges) UAccountManager::LimitPrivilegesToGrantor(user, map);
    change(nameSpace, login, map);
    Changed(user, CChange::kModify, login);
    return kDone;
}

}  // namespace

// There is no existing account to compare with, so the guard here is the limit on the privileges
// asked for. Only the record is written afterwards, without a reload request.
std::int32_t CmdCreateAccount::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    if (!Permitted(userSlotID, UPrivilege::kCreateUsers, output)) return kRefused;
    const COptionsAndWords read = OptionsAmongWords(input, kCreateOptions);
    if (read.words.empty()) {
        output.WriteLine("Usage: /createaccount [--namespace=<namespace>] [--password=<password>] "
                         "[--attributes=<attributes>] [--privileges=<privileges>] <login>");
        return kRefused;
    }
    StringMap attributes;
    StringMap privileges;
    ParseAttributes(ValueOf(read.options, "attributes"), attributes);
    ParseAttributes(ValueOf(read.options, "privileges"), privileges);
    // Looked up with find, since an option that was left out must be told apart from one given
    // with a blank value.
    const auto password = read.options.find("password");
    // Without the option the account has no usable password method.
    const StringMap passwordInfo =
        password == read.options.end() ? StringMap() : UAccountManager::MD5PasswordInfo(password->second);
    UAccountManager::LimitPrivilegesToGrantor(userSlotID, privileges);
    const std::string& login = read.words[0];
    UAccountManager::CreateAccount(read.NameSpace(), login, passwordInfo, attributes, privileges);
    LogAccountChange(userSlotID, CChange::kCreate, login, std::string());
    return kDone;
}

// The comparison has to come before the deletion, while the account's privileges can still be
// read. A login that doesn't exist passes it, and DeleteAccount then reports the failure.
std::int32_t CmdDeleteAccount::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    if (!Permitted(userSlotID, UPrivilege::kDeleteUsers, output)) return kRefused;
    const COptionsAndWords read = OptionsAmongWords(input, kNamespaceOption);
    if (read.words.empty()) {
        output.WriteLine("Usage: /deleteaccount [--namespace=<namespace>] <login>");
        return kRefused;
    }
    const std::string& login = read.words[0];
    if (IsStrongerThanCaller(userSlotID, read.NameSpace(), login, output)) return kRefused;
    UAccountManager::DeleteAccount(read.NameSpace(), login);
    Changed(userSlotID, CChange::kDelete, login);
    return kDone;
}

// Asks for both privileges, because a rename takes one login away and brings another into being.
std::int32_t CmdRenameAccount::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    if (!UUserlist::HasPrivilege(userSlotID, UPrivilege::kDeleteUsers) ||
        !UUserlist::HasPrivilege(userSlotID, UPrivilege::kCreateUsers)) {
        output.WriteLine("Permission denied, you need privileges: delete-users, create-users");
        return kRefused;
    }
    const COptionsAndWords read = OptionsAmongWords(input, kNamespaceOption);
    if (read.words.size() < 2) {
        output.WriteLine("Usage: /renameaccount [--namespace=<namespace>] <oldlogin> <newlogin>");
        return kRefused;
    }
    const std::string& oldLogin = read.words[0];
    const std::string& newLogin = read.words[1];
    if (IsStrongerThanCaller(userSlotID, read.NameSpace(), oldLogin, output)) return kRefused;
    UAccountManager::RenameAccount(read.NameSpace(), oldLogin, newLogin);
    Changed(userSlotID, CChange::kRename, oldLogin, newLogin);
    return kDone;
}

// Changes nothing, so the account may hold more privileges than the caller. Password information
// is left out of the answer, and the name is shown as typed.
std::int32_t CmdReadAccount::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    if (!Permitted(userSlotID, UPrivilege::kReadUsers, output)) return kRefused;
    const COptionsAndWords read = OptionsAmongWords(input, kNamespaceOption);
    if (read.words.empty()) {
        output.WriteLine("Usage: /readaccount [--namespace=<namespace>] <login>");
        return kRefused;
    }
    const CAccount account = UAccountManager::GetAccount(read.NameSpace(), read.words[0]);
    std::string attributes;
    std::string privileges;
    FormatAttributes(account.GetAttributes(), attributes);
    FormatAttributes(account.GetPrivileges(), privileges);
    output.WriteLine("Account Namespace: " + read.NameSpace());
    output.WriteLine("Account Name: " + read.words[0]);
    output.WriteLine("Attributes: " + attributes);
    output.WriteLine("Privileges: " + privileges);
    return kDone;
}

std::int32_t CmdSetAccountPrivileges::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    // The lambda supplies the fourth argument of the set function; having no captures, it converts
    // to the plain function pointer that ChangeSection takes. The merge functions already fit and
    // are passed directly.
    return ChangeSection(userSlotID, input, output,
                         "Usage: /setaccountpriv [--namespace=<namespace>] <login> <privileges>", true,
                         [](const std::string& nameSpace, const std::string& login, const StringMap& map) {
                             UAccountManager::SetAccountPrivileges(nameSpace, login, map, false);
                         });
}

std::int32_t CmdSetAccountAttributes::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return ChangeSection(userSlotID, input, output,
                         "Usage: /setaccountattr [--namespace=<namespace>] <login> <privileges>", false,
                         [](const std::string& nameSpace, const std::string& login, const StringMap& map) {
                             UAccountManager::SetAccountAttributes(nameSpace, login, map, false);
                         });
}

std::int32_t CmdMergeAccountPrivileges::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return ChangeSection(userSlotID, input, output,
                         "Usage: /mergeaccountpriv [--namespace=<namespace>] <login> <privileges>", true,
                         &UAccountManager::MergeAccountPrivileges);
}

std::int32_t CmdMergeAccountAttributes::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return ChangeSection(userSlotID, input, output,
                         "Usage: /mergeaccountattr [--namespace=<namespace>] <login> <privileges>", false,
                         &UAccountManager::MergeAccountAttributes);
}

// Either privilege is enough. A wrong password still returns kDone, since the command did its
// work; only the written line tells the two results apart.
std::int32_t CmdCheckPassword::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    if (!UUserlist::HasPrivilege(userSlotID, UPrivilege::kReadUsers) &&
        !UUserlist::HasPrivilege(userSlotID, UPrivilege::kCheckPasswords)) {
        output.WriteLine("Permission denied, you need one of these privileges: read-users or check-passwords");
        return kRefused;
    }
    const COptionsAndWords read = OptionsAmongWords(input, kNamespaceOption);
    if (read.words.size() < 2) {
        output.WriteLine("Usage: /checkpassword [--namespace=<namespace>] <login> <password>");
        return kRefused;
    }
    const CAccount account = UAccountManager::GetAccount(read.NameSpace(), read.words[0]);
    output.WriteLine(account.CheckPassword(read.words[1]) ? "Password is valid" : "Password is wrong");
    return kDone;
}

// Loads the account once and uses it for both the comparison and the password information, so a
// missing account throws here instead of reaching the change.
std::int32_t CmdSetPassword::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    if (!Permitted(userSlotID, UPrivilege::kModifyUsers, output)) return kRefused;
    const COptionsAndWords read = OptionsAmongWords(input, kNamespaceOption);
    if (read.words.size() < 2) {
        output.WriteLine("Usage: /setpassword [--namespace=<namespace>] <login> <password>");
        return kRefused;
    }
    const std::string& login = read.words[0];
    const CAccount account = UAccountManager::GetAccount(read.NameSpace(), login);
    if (IsStrongerThanCaller(userSlotID, account, output)) return kRefused;
    StringMap passwordInfo = account.GetPasswordInfo();
    // The new value is stored as an MD5 digest, which an account with another method could not be
    // checked against.
    if (ValueOf(passwordInfo, CAccount::kMethod) != "md5") {
        output.WriteLine("Can't change password of account whose authenticator is not set to MD5 digest");
        return kRefused;
    }
    // Only the value is replaced in the copied information; the method and any other entries go
    // back as they were. The record says "modify" and names the login, never the password.
    passwordInfo[CAccount::kValue] = UMD5::GetDigest(read.words[1]);
    UAccountManager::MergeAccountPasswordInfo(read.NameSpace(), login, passwordInfo);
    Changed(userSlotID, CChange::kModify, login);
    return kDone;
}

}  // namespace KernelCommands
