// Account administration from a Hotline client. Nobody grants a privilege
// it lacks, nor changes, renames or deletes an account holding one (it
// could take that account over). Every check of a request is made before
// its first write, so a refusal leaves every account as it was; each change
// is logged once it is made, and no password reaches a log or a reply.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hotline/AccessBits.h"
#include "hotline/FieldIds.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlineBytes.h"
#include "hotline/HotlinePeer.h"
#include "hotline/HotlinePeerRequest.h"
#include "hotline/HotlineTask.h"
#include "kernel/core/Reloader.h"
#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/platform/FileServices.h"
#include "kernel/platform/StringConversions.h"
#include "services/Account.h"
#include "services/AccountManager.h"
#include "services/ClientAPI.h"
#include "services/Userlist.h"

namespace UHotline {

// Requests 348 and 352 read accounts, while 349, 350, 351 and 353 change them. The changing ones
// fill a CAccountChange, check it and hand it to ApplyAccountChange, which does the writing and
// logging for all four.
constexpr std::uint16_t kTranListAccounts = 348;
// Unlike the other changing requests, this one carries a list, and its entries can create, change,
// rename or delete.
constexpr std::uint16_t kTranUpdateAccounts = 349;
constexpr std::uint16_t kTranNewAccount = 350;
constexpr std::uint16_t kTranDeleteAccount = 351;
constexpr std::uint16_t kTranGetAccount = 352;
constexpr std::uint16_t kTranSetAccount = 353;

// What an account change does, as the account-change log names it.
enum : std::uint8_t { kAccountCreate = 0, kAccountModify = 1, kAccountRename = 2, kAccountDelete = 3 };

// One account change, checked in full before anything is written. A
// section left out keeps what the account holds.
struct CHotlinePeer::CAccountChange {
    // HandleSetAccount relies on this default and sets no action of its own.
    std::uint8_t action = kAccountModify;
    // For a rename this is the new login; the sections below are then written under it.
    std::string login;
    std::string oldLogin;  // a rename's
    // In the three optionals, no value and an empty map differ for an existing account: no value
    // skips the write altogether. A create turns no value into an empty map.
    std::optional<StringMap> passwordInfo;
    std::optional<StringMap> attributes;
    std::optional<StringMap> privileges;
};

namespace {

constexpr char kRenameOntoExisting[] = "Cannot rename an account to another one which already exists";
constexpr char kUnknownRecord[] = "Unknown set of object to WriteMultipleUsers(): ";
constexpr char kOutranked[] = "Account holds a privilege you don't have: ";
constexpr char kAccountChangeSource[] = "account-change";
constexpr char kAccountNameAttribute[] = "account-name";
// Sent where a password would stand: the stored digest stays here.
constexpr char kPasswordPlaceholder[] = "\x07";
// A password field of one byte 0x00 (0xFF decoded) keeps the password.
const std::string kUnchangedPassword(1, '\xFF');

// One field is its id, the value's length and the value. The length is sixteen bits wide, so a
// value has to fit in 65535 bytes.
std::string FieldBytes(std::uint16_t id, const std::string& value) {
    return ToBytes(id) + ToBytes(static_cast<std::uint16_t>(value.size())) + value;
}

// A 348 record: its fields as a transaction's data part holds them.
std::string AccountRecord(const CAccount& account) {
    // The leading 4 is the number of fields that follow, so it has to change along with the list.
    // The login is encoded and the name is plain, as in the reply of HandleGetAccount.
    return ToBytes(std::uint16_t{4}) +
           FieldBytes(kFieldUserName, account.GetAttribute(kAccountNameAttribute, std::string())) +
           FieldBytes(kFieldUserLogin, XorEncode(account.GetLogin())) +
           FieldBytes(kFieldUserPassword, kPasswordPlaceholder) +
           FieldBytes(kFieldUserAccess, PrivilegesToAccessBits(account.GetPrivileges()));
}

std::string Decoded(const CHotlineTask& task, std::uint16_t id) { return task.GetObject(id).GetEncodedString(); }

std::string OptionalDecoded(const CHotlineTask& task, std::uint16_t id) {
    return task.HasObject(id) ? Decoded(task, id) : std::string();
}

// For logins about to name an account folder: the decoded text is reduced to what a file name may
// hold before it is compared or stored.
std::string SanitizedLogin(const CHotlineTask& task, std::uint16_t id) {
    return UKernel::SanitizeFileName(Decoded(task, id));
}

// Holds the one attribute a client can set. For an existing account it is merged, so the other
// attributes stay.
StringMap AccountAttributes(const CHotlineTask& task) {
    return {{kAccountNameAttribute, task.GetObject(kFieldUserName).GetString()}};
}

// None for the marker that keeps the stored password.
std::optional<StringMap> ChangedPasswordInfo(const std::string& password) {
    // No value makes ApplyAccountChange skip the password write. An empty password is not the
    // marker and is hashed like any other.
    if (password == kUnchangedPassword) return std::nullopt;
    return UAccountManager::MD5PasswordInfo(password);
}

// The account manager's own text names the login; its what() is the one a
// failed login shows.
CAccount ReadAccount(const std::string& nameSpace, const std::string& login) {
    try {
        return UAccountManager::GetAccount(nameSpace, login);
    } catch (const UAccountManager::no_such_account_error& error) {
        throw std::runtime_error(error.detail);
    }
}

// For callers that can go on without the account: any failure to read it counts as absence.
// ReadAccount is for those that must stop.
std::optional<CAccount> FindAccount(const std::string& nameSpace, const std::string& login) {
    try {
        return UAccountManager::GetAccount(nameSpace, login);
    } catch (...) {
        return std::nullopt;
    }
}

// A missing attribute gives an empty string, which keeps the columns of the log record in place.
std::string Attribute(const StringMap& attributes, const char* name) {
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::string() : found->second;
}

std::string Flag(bool present) { return present ? "1" : "0"; }

}  // namespace

// Which accounts a batch has made or removed so far, by lower-cased login
// (account folders ignore case): later entries meet them as they will be.
class CHotlinePeer::CBatchAccounts {
public:
    explicit CBatchAccounts(CHotlinePeer& peer) : peer_(peer), nameSpace_(peer.api_->GetAccountNamespace()) {}

    // Asks the batch's own record first, since nothing has been written yet. After an entry that
    // deletes "bob", a later entry for "Bob" finds the key "bob" set to false and is treated as
    // new, though the account is still stored.
    bool Exists(const std::string& login) {
        const auto known = known_.find(Key(login));
        if (known != known_.end()) return known->second;
        return FindAccount(nameSpace_, login).has_value();
    }
    // An account this batch made holds only what its maker holds.
    void RequireWithinOwnPrivileges(const std::string& login) {
        // Three cases: a login the batch hasn't touched is read and checked, a removed one is
        // refused, and a made one passes. The made one can't be read yet, and its privileges were
        // limited by GrantedPrivileges when its entry was checked.
        const auto known = known_.find(Key(login));
        if (known == known_.end())
            peer_.RequireWithinOwnPrivileges(ReadAccount(nameSpace_, login).GetPrivileges());
        else if (!known->second)
            Raise<std::runtime_error>(QUOR_WHERE, "No such account: " + login);
    }
    void Made(const std::string& login) { known_[Key(login)] = true; }
    void Removed(const std::string& login) { known_[Key(login)] = false; }

private:
    // Takes the login by value, so lowering the case leaves the caller's spelling for the write
    // and the log.
    static std::string Key(std::string login) {
        ToLower(login);
        return login;
    }

    CHotlinePeer& peer_;
    const std::string nameSpace_;
    // True for made, false for removed; a login without an entry is as the account manager has it.
    std::map<std::string, bool> known_;
};

void CHotlinePeer::AddAccountTasks(CTaskTable& table) {
    table[kTranListAccounts] = {&CHotlinePeer::HandleListAccounts, true};
    table[kTranUpdateAccounts] = {&CHotlinePeer::HandleUpdateAccounts, true};
    table[kTranNewAccount] = {&CHotlinePeer::HandleNewAccount, true};
    table[kTranDeleteAccount] = {&CHotlinePeer::HandleDeleteAccount, true};
    table[kTranGetAccount] = {&CHotlinePeer::HandleGetAccount, true};
    table[kTranSetAccount] = {&CHotlinePeer::HandleSetAccount, true};
}

// The user's attributes are best effort: a change is logged even when they
// can't be read.
void CHotlinePeer::LogAccountChange(std::uint8_t action, const std::string& login, const std::string& secondLogin) {
    // Indexed by the action's value, so the order must follow the enum. Rename is 2 and takes the
    // last word here; delete is 3 and is handled apart.
    static const char* const kActions[] = {"create", "modify", "rename"};
    const std::string actionWord = action < kAccountDelete ? kActions[action] : "delete";
    StringMap attributes;
    try {
        attributes = UUserlist::GetAttributes(slotID_);
    } catch (...) {
    }
    // Six columns parted by tabs: who asked (address, account, name), then the action and the two
    // logins. Deleting "bob" ends in "delete", "bob" and an empty column; a rename puts the old
    // login before the new one.
    const std::string record = Attribute(attributes, UUserlist::kIP) + "\t" +
                               Attribute(attributes, UUserlist::kAccountName) + "\t" +
                               Attribute(attributes, UUserlist::kName) + "\t" + actionWord + "\t" + login + "\t" +
                               secondLogin;
    ULog::Log(ULog::kFacilityAccountChange, ULog::kLevelInfo, kAccountChangeSource, record);
}

void CHotlinePeer::PrepareGrantedPrivileges(StringMap& privileges) {
    // Added before the limit below, so that this privilege too is measured against what the user
    // holds. A client of the one-step login gets it set whatever its access field said.
    if (!twoStepLogin_) privileges[UPrivilege::kSendPrivate] = UPrivilege::kGranted;
    UAccountManager::LimitPrivilegesToGrantor(slotID_, privileges);
}

StringMap CHotlinePeer::GrantedPrivileges(const CHotlineTask& task) {
    StringMap privileges = AccessBitsToPrivileges(task.GetObject(kFieldUserAccess).GetString());
    PrepareGrantedPrivileges(privileges);
    return privileges;
}

void CHotlinePeer::RequireWithinOwnPrivileges(const StringMap& accountPrivileges) {
    // The user's privileges are read afresh for each check instead of being kept from the login.
    const StringMap held = UUserlist::GetPrivileges(slotID_);
    for (const auto& [name, value] : accountPrivileges) {
        // An entry that is present but not granted gives the account nothing and can't outrank
        // anyone. On the user's side a missing entry and one not granted both count as lacking,
        // and the first such privilege is named in the refusal.
        if (value != UPrivilege::kGranted) continue;
        const auto own = held.find(name);
        if (own == held.end() || own->second != UPrivilege::kGranted)
            Raise<std::runtime_error>(QUOR_WHERE, kOutranked + name);
    }
}

// Expects a change that is already checked, as no privilege is tested here. An exception from any
// write skips the log record at the end.
void CHotlinePeer::ApplyAccountChange(const CAccountChange& change) {
    const std::string nameSpace = api_->GetAccountNamespace();
    switch (change.action) {
    case kAccountCreate:
        UAccountManager::CreateAccount(nameSpace, change.login, change.passwordInfo.value_or(StringMap()),
                                       change.attributes.value_or(StringMap()),
                                       change.privileges.value_or(StringMap()));
        break;
    case kAccountDelete: UAccountManager::DeleteAccount(nameSpace, change.login); break;
    default:
        // The rename comes first because the calls after it address the account by its new login.
        if (change.action == kAccountRename) UAccountManager::RenameAccount(nameSpace, change.oldLogin, change.login);
        if (change.attributes) UAccountManager::MergeAccountAttributes(nameSpace, change.login, *change.attributes);
        if (change.passwordInfo)
            UAccountManager::SetAccountPasswordInfo(nameSpace, change.login, *change.passwordInfo, false);
        if (change.privileges) UAccountManager::MergeAccountPrivileges(nameSpace, change.login, *change.privileges);
        break;
    }
    // A rename that also changes the password or privileges still gives one record, under
    // "rename".
    if (change.action == kAccountRename)
        LogAccountChange(kAccountRename, change.oldLogin, change.login);
    else
        LogAccountChange(change.action, change.login, std::string());
}

void CHotlinePeer::HandleListAccounts(CRequest& request) {
    api_->RequirePrivilege(UPrivilege::kReadUsers);
    const std::string nameSpace = api_->GetAccountNamespace();
    for (const std::string& login : UAccountManager::GetAccountNames(nameSpace)) {
        // An account that can't be read, such as one deleted since the names were fetched, is left
        // out and the rest of the list still goes out.
        const std::optional<CAccount> account = FindAccount(nameSpace, login);
        if (account) request.reply.AddObject(kFieldData, CHotlineString(AccountRecord(*account)));
    }
}

// The one request whose login travels plain.
void CHotlinePeer::HandleGetAccount(CRequest& request) {
    api_->RequirePrivilege(UPrivilege::kReadUsers);
    const CAccount account =
        ReadAccount(api_->GetAccountNamespace(), request.task.GetObject(kFieldUserLogin).GetString());
    CHotlineTask& reply = request.reply;
    // The reply encodes the login although the request sent it plain.
    reply.AddObject(kFieldUserLogin, CHotlineEncodedString(account.GetLogin()));
    reply.AddObject(kFieldUserPassword, CHotlineString(kPasswordPlaceholder));
    reply.AddObject(kFieldUserAccess, CHotlineString(PrivilegesToAccessBits(account.GetPrivileges())));
    reply.AddObject(kFieldUserName, CHotlineString(account.GetAttribute(kAccountNameAttribute, std::string())));
}

// An existing account is never overwritten: the account manager refuses.
void CHotlinePeer::HandleNewAccount(CRequest& request) {
    const CHotlineTask& task = request.task;
    CAccountChange change;
    change.action = kAccountCreate;
    change.login = SanitizedLogin(task, kFieldUserLogin);
    api_->RequirePrivilege(UPrivilege::kCreateUsers);
    StringMap privileges = AccessBitsToPrivileges(task.GetObject(kFieldUserAccess).GetString());
    // The marker for an unchanged password isn't looked for, because a new account has no stored
    // password to keep.
    change.passwordInfo = UAccountManager::MD5PasswordInfo(OptionalDecoded(task, kFieldUserPassword));
    change.attributes = AccountAttributes(task);
    PrepareGrantedPrivileges(privileges);
    change.privileges = privileges;
    ApplyAccountChange(change);
}

void CHotlinePeer::HandleDeleteAccount(CRequest& request) {
    api_->RequirePrivilege(UPrivilege::kDeleteUsers);
    CAccountChange change;
    change.action = kAccountDelete;
    change.login = Decoded(request.task, kFieldUserLogin);
    // Reading the account also refuses an unknown login before anything is deleted or logged.
    RequireWithinOwnPrivileges(ReadAccount(api_->GetAccountNamespace(), change.login).GetPrivileges());
    ApplyAccountChange(change);
    UReloadManager::RequestReload("account");
}

// Without a password field the password becomes the empty one.
void CHotlinePeer::HandleSetAccount(CRequest& request) {
    api_->RequirePrivilege(UPrivilege::kModifyUsers);
    const CHotlineTask& task = request.task;
    CAccountChange change;
    change.login = Decoded(task, kFieldUserLogin);
    if (task.HasObject(kFieldUserName)) change.attributes = AccountAttributes(task);
    // A password field holding the marker leaves the stored password alone, which is not the same
    // as sending no field.
    change.passwordInfo = ChangedPasswordInfo(OptionalDecoded(task, kFieldUserPassword));
    // Two separate limits apply: this one bounds the privileges being handed out, and the check
    // below bounds those the account already holds. Without the second, a user could reset the
    // password of an account stronger than its own.
    if (task.HasObject(kFieldUserAccess)) change.privileges = GrantedPrivileges(task);
    RequireWithinOwnPrivileges(ReadAccount(api_->GetAccountNamespace(), change.login).GetPrivileges());
    ApplyAccountChange(change);
    UReloadManager::RequestReload("account");
}

// Every entry is checked before the first is written: a refused entry
// leaves the whole list as it was.
void CHotlinePeer::HandleUpdateAccounts(CRequest& request) {
    // Lives for this one request, so what it remembers is never older than the batch.
    CBatchAccounts accounts(*this);
    std::vector<CAccountChange> changes;
    const auto entries = request.task.GetObjects().equal_range(kFieldData);
    for (auto entry = entries.first; entry != entries.second; ++entry) {
        // Each data field holds a whole record, a field count and fields, in the layout
        // AccountRecord writes. SetupObjects must run before the fields can be looked up.
        CHotlineTask record(entry->second.Data(), entry->second.Size());
        record.SetupObjects();
        CheckAccountRecord(record, accounts, changes);
    }
    // Applied in the order they were checked, which the checks count on: a login freed by an
    // earlier entry is really free when a later one takes it.
    for (const CAccountChange& change : changes) ApplyAccountChange(change);
    UReloadManager::RequestReload("account");
}

// The fields present tell what an entry asks for. Login, name and access together make a write; a
// data field, the old login, without those three makes a delete; anything else is logged and
// skipped without refusing the batch. Privileges are required here for each entry, since one list
// can mix actions.
void CHotlinePeer::CheckAccountRecord(const CHotlineTask& record, CBatchAccounts& accounts,
                                      std::vector<CAccountChange>& changes) {
    const bool hasOldLogin = record.HasObject(kFieldData);
    const bool hasLogin = record.HasObject(kFieldUserLogin);
    const bool hasPassword = record.HasObject(kFieldUserPassword);
    const bool hasName = record.HasObject(kFieldUserName);
    const bool hasAccess = record.HasObject(kFieldUserAccess);
    if (hasLogin && hasName && hasAccess) return changes.push_back(CheckAccountWrite(record, accounts));
    if (hasOldLogin && !hasLogin && !hasName && !hasAccess) {
        api_->RequirePrivilege(UPrivilege::kDeleteUsers);
        CAccountChange change;
        change.action = kAccountDelete;
        change.login = Decoded(record, kFieldData);
        // Must come before Removed: once the login is marked as removed, this check would refuse
        // it as unknown.
        accounts.RequireWithinOwnPrivileges(change.login);
        accounts.Removed(change.login);
        return changes.push_back(change);
    }
    // The digits stand for login, password, name and access, so an entry with just a login and a
    // password logs "1100".
    ULog::LogInfo(kUnknownRecord + Flag(hasLogin) + Flag(hasPassword) + Flag(hasName) + Flag(hasAccess));
}

// A create, a change, or a rename with its change.
CHotlinePeer::CAccountChange CHotlinePeer::CheckAccountWrite(const CHotlineTask& record, CBatchAccounts& accounts) {
    CAccountChange change;
    change.login = SanitizedLogin(record, kFieldUserLogin);
    if (record.HasObject(kFieldData)) change.oldLogin = SanitizedLogin(record, kFieldData);
    // Clients may send the old login even when it stays the same; after sanitizing, equal logins
    // make this a plain change or a create.
    const bool rename = record.HasObject(kFieldData) && change.oldLogin != change.login;
    const std::string password = OptionalDecoded(record, kFieldUserPassword);
    // The new login decides the branch. With "al" to be renamed to "bob", an existing "bob" leads
    // to the rename check below, while a "bob" deleted earlier in the list lets the rename
    // through.
    if (accounts.Exists(change.login)) {
        api_->RequirePrivilege(UPrivilege::kModifyUsers);
        Check<std::runtime_error>(CheckLevel(rename), QUOR_WHERE, kRenameOntoExisting);
        accounts.RequireWithinOwnPrivileges(change.login);
        change.action = kAccountModify;
        change.passwordInfo = ChangedPasswordInfo(password);
    } else {
        api_->RequirePrivilege(UPrivilege::kCreateUsers);
        if (rename) {
            // A rename makes one login and takes another away, so it needs both privileges. The
            // old account is checked before it is marked as removed, for the same reason as in a
            // delete.
            api_->RequirePrivilege(UPrivilege::kDeleteUsers);
            accounts.RequireWithinOwnPrivileges(change.oldLogin);
            accounts.Removed(change.oldLogin);
            change.action = kAccountRename;
            // A rename can keep the stored password; a create, below, always needs one of its own.
            change.passwordInfo = ChangedPasswordInfo(password);
        } else {
            change.action = kAccountCreate;
            change.passwordInfo = UAccountManager::MD5PasswordInfo(password);
        }
        // Later entries of the list now find this login taken and may change it without it being
        // read.
        accounts.Made(change.login);
    }
    // Both sections are always filled, as CheckAccountRecord calls this only for records that have
    // the access and name fields.
    change.privileges = GrantedPrivileges(record);
    change.attributes = AccountAttributes(record);
    return change;
}

}  // namespace UHotline
