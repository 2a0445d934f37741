#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include "kernel/core/Reloader.h"
#include "kernel/slots/SlotMessage.h"
#include "kernel/text/StringUtils.h"
#include "services/Account.h"

// The account namespaces (`vek-accounts`: a name bound to a base
// directory) and the account files in them: a folder per login holding
// "UserData.xml". The only code that finds, lists, creates, rewrites,
// renames and deletes account files. Any thread. Opening an account runs
// its scripts on the kernel thread: never call these holding the users
// lock or any lock the kernel thread may need.
namespace UAccountManager {

// Broadcast to every slot after each reload of the namespaces.
constexpr std::uint32_t kMsgAccountsChanged = MakeFourCharCode("acco");

// No such account, or a wrong password. what() is always "No such
// account"; detail names the login's folder.
class no_such_account_error : public std::runtime_error {
public:
    explicit no_such_account_error(const std::string& folderName)
        : std::runtime_error("No such account"), detail("No such account: " + folderName) {}
    std::string detail;
};

// The reloader "account".
class CReloadAccount : public CReloader {
public:
    CReloadAccount();
    void Reload(const CXMLSimple::Entries& configuration) override;
};

// Creates the reloader "account".
void Init();
// Replaces the namespace table and broadcasts 'acco'.
void Reload(const CXMLSimple::Entries& configuration);

// Opened anew from its file on every call; no_such_account_error for an
// unknown namespace, a login that names no folder, a missing, unreadable
// or malformed file (logged with the folder name and the parser's place).
CAccount GetAccount(const std::string& nameSpace, const std::string& login);
CAccount OpenAccount(const std::string& baseDirectory, const std::string& login);

// The login as its folder name. A login that is not a folder name as it
// stands (empty, "." or "..", a separator or other character a file name
// cannot hold, trailing dots or blanks, a device name) is refused with
// std::runtime_error, so no login reaches another folder than its own.
std::string NormalizeLogin(const std::string& login);

// Whether the configuration names the namespace.
bool HasNamespace(const std::string& nameSpace);

// The folders of the namespace that hold a file "UserData.xml".
std::set<std::string> GetAccountNames(const std::string& nameSpace);

// Fails (std::runtime_error) for an existing account and leaves it alone;
// a failed write leaves no folder behind. A "plain" password is stored as
// "md5".
void CreateAccount(const std::string& nameSpace, const std::string& login, const StringMap& passwordInfo,
                   const StringMap& attributes, const StringMap& privileges);

// Read-modify-write of one section of the account file, every other
// section kept; with merge the new entries are added to the old ones. The
// file is replaced in one step, and a rewrite made by another thread
// meanwhile is never lost. no_such_account_error when the account can't
// be opened; std::runtime_error for an unknown namespace or a failed write.
void SetAccountAttributes(const std::string& nameSpace, const std::string& login, const StringMap& attributes,
                          bool merge);
// A "plain" password that results is stored as "md5".
void SetAccountPasswordInfo(const std::string& nameSpace, const std::string& login,
                            const StringMap& passwordInfo, bool merge);
void SetAccountPrivileges(const std::string& nameSpace, const std::string& login, const StringMap& privileges,
                          bool merge);
void MergeAccountAttributes(const std::string& nameSpace, const std::string& login, const StringMap& attributes);
void MergeAccountPasswordInfo(const std::string& nameSpace, const std::string& login,
                              const StringMap& passwordInfo);
void MergeAccountPrivileges(const std::string& nameSpace, const std::string& login, const StringMap& privileges);

// Returns the attributes to change, computed from the attributes the file
// holds now.
using AttributesChange = std::function<StringMap(const StringMap& attributes)>;
// One read and replace of the file's attributes section under the
// account-file lock, which orders the writers, so no other rewrite comes
// between the values change saw and the write; readers of accounts go on
// meanwhile. Opens no record and runs no script: unlike the calls above, it
// may be made with the users lock held. change runs under the account-file
// lock and must take no lock; when it throws, nothing is written. Failures
// as for SetAccountAttributes. Updates of one account that wait while
// another is written are then written together, one read and one replace,
// each change in its turn seeing what the ones before it left.
void UpdateAccountAttributes(const std::string& nameSpace, const std::string& login, const AttributesChange& change);

void DeleteAccount(const std::string& nameSpace, const std::string& login);
// Never replaces an existing account.
void RenameAccount(const std::string& nameSpace, const std::string& oldLogin, const std::string& newLogin);

// Sets to "no" every privilege granted in the map that the connected user
// grantor does not hold.
void LimitPrivilegesToGrantor(std::uint32_t grantorSlotID, StringMap& privileges);

// The password information the server stores for a password: "md5" and
// its digest.
StringMap MD5PasswordInfo(const std::string& password);

}  // namespace UAccountManager
