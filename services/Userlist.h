#pragma once

// The one table of logged-in users, slot ID to record, and the shared users
// lock gLock that guards it and every user's properties server-wide. Take
// gLock before any other lock; never wait for the kernel thread (Tcl,
// options with a hook, account scripts) while holding it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/slots/SlotManager.h"
#include "kernel/slots/SlotMessage.h"
#include "kernel/text/PackedStrings.h"
#include "kernel/text/StringUtils.h"
#include "platform/win32/CriticalSection.h"

class CAccount;

namespace UUserlist {

// Slot types of client connections: before login, logged in.
constexpr std::uint32_t kSlotTypeClient = MakeFourCharCode("cli-");
constexpr std::uint32_t kSlotTypeLoggedIn = MakeFourCharCode("cli+");
// A user's attributes or privileges changed; param: slot ID, data: description.
constexpr std::uint32_t kMsgChange = MakeFourCharCode("chge");

// One user: attributes and privileges; a privilege is held when its value
// is exactly "yes". Every copy has a lock of its own; assignment copies the
// attributes, shares the privileges and keeps the target's lock.
class CUser {
public:
    CUser() = default;
    CUser(const StringMap& attributes, const StringMap& privileges);
    // The privileges shared, as a connection shares its account's: every
    // idle user holds both.
    static CUser SharingPrivileges(const StringMap& attributes, std::shared_ptr<const CPackedStringMap> privileges);
    // Reads a user description (see Describe); raises nothing.
    explicit CUser(const std::string& description);
    CUser(const CUser& other);
    CUser& operator=(const CUser& other);
    virtual ~CUser() = default;

    void SetPrivileges(const StringMap& privileges);
    // Adds or overwrites; removes nothing.
    void MergeAttributes(const StringMap& attributes);
    // Empty when absent.
    std::string GetAttribute(const std::string& name) const;
    std::string GetPrivilege(const std::string& name) const;
    bool HasAttribute(const std::string& name) const;
    bool HasPrivilege(const std::string& name) const;
    StringMap GetAttributes() const;
    StringMap GetPrivileges() const;
    // The one-line form carried by 'join', 'chge', 'part' and 'awch': the
    // FormatList of the FormatAttributes texts of both maps.
    std::string Describe() const;

private:
    CPackedStringMap attributes_;
    // Never changed: a change replaces it.
    std::shared_ptr<const CPackedStringMap> privileges_ = std::make_shared<const CPackedStringMap>();
    mutable CCriticalSection lock_;
};

using CUsers = std::map<std::uint32_t, CUser>;
// An entry as it stood, shared rather than copied; no one changes it.
using CUserRecord = std::shared_ptr<const CUser>;
using CUserRecords = std::vector<std::pair<std::uint32_t, CUserRecord>>;

// A sender or target that is not (or no longer) connected; raised through
// Check<no_such_user> or Raise<no_such_user>.
class no_such_user : public std::runtime_error {
public:
    explicit no_such_user(const std::string& what) : std::runtime_error(what) {}
};

// The shared users lock, re-entrant; lives until the process ends.
extern CCriticalSection& gLock;

// gLock held for a change that is announced to the users: the slots posted
// to meanwhile are woken once it is let go (by the outermost of these on
// the thread), so the lock is held for the posts alone. Each wake goes to
// the wineserver, and with hundreds of users each waits behind the others.
class CAnnouncingLock {
public:
    CAnnouncingLock(const char* file, std::int32_t line) : locker_(gLock, file, line) {}

private:
    // Declared first: woken after the lock is released.
    const USlotManager::CDeferredWakes wakes_;
    CCriticalSectionInt::CLocker locker_;
};

// Attribute names.
extern const char* const kLogin;
extern const char* const kName;
extern const char* const kAccountClass;
extern const char* const kAccountName;
extern const char* const kIP;
extern const char* const kIcon;
extern const char* const kProtocol;
extern const char* const kNewsSource;
extern const char* const kFileRoot;
extern const char* const kBaseDirectory;
extern const char* const kUseQuotas;
extern const char* const kBytesDownloaded;
extern const char* const kBytesUploaded;
extern const char* const kBytesRatio;
extern const char* const kDeaf;
extern const char* const kNoChat;
extern const char* const kAwayTime;
extern const char* const kAwayState;

// Every per-user operation fails with std::logic_error for a slot ID that
// is not in the table. Lookups take no gLock: they answer from the entry as
// the last change under gLock left it, and all results are copies.
CUser GetUser(std::uint32_t slotID);
CUsers GetUsers();
// Every entry in slot ID order, without a copy of any user's maps: a user
// list asked for by each of hundreds of clients.
CUserRecords GetUserRecords();
// The entry as it stands, or null for a slot ID not in the table, without
// the exception: where a user gone is common, as a chat line's speaker who
// has left is to every listener, each throw costs under Wine.
CUserRecord FindUserRecord(std::uint32_t slotID);
// Takes no lock: callers hold gLock.
bool Exists(std::uint32_t slotID);
// Both announce the change with 'chge' to every 'cli+' slot (the second
// only with notify).
void SetUserPrivilegesAndMergeAttributes(std::uint32_t slotID, const StringMap& privileges,
                                         const StringMap& attributes);
void MergeUserAttributes(std::uint32_t slotID, const StringMap& attributes, bool notify);
// The same where holds is true of the entry as it stands, at once with the
// merge: false, and nothing changed, where it is not or the user is gone.
// Without notify it needs no gLock: each user's activity is noted once a
// second, and hundreds of connections queued on gLock for it.
bool MergeUserAttributesIf(std::uint32_t slotID, const StringMap& attributes, bool notify,
                           const std::function<bool(const CUser& user)>& holds);
// SetUserPrivilegesAndMergeAttributes, unless the entry holds these
// privileges and attribute values already: it then stays as it is, and
// nothing is announced. An accounts reload re-reads every user's account,
// and hundreds of users each telling everyone of no change cost minutes.
void UpdateUserPrivilegesAndAttributes(std::uint32_t slotID, const StringMap& privileges,
                                       const StringMap& attributes);
bool HasAttribute(std::uint32_t slotID, const std::string& name);
bool HasPrivilege(std::uint32_t slotID, const std::string& name);
std::string GetAttribute(std::uint32_t slotID, const std::string& name);
// GetAttribute(slotID, kName): a chat line names its speaker to each of
// hundreds of members.
std::string GetName(std::uint32_t slotID);
std::string GetPrivilege(std::uint32_t slotID, const std::string& name);
StringMap GetAttributes(std::uint32_t slotID);
StringMap GetPrivileges(std::uint32_t slotID);
StringVector GetAttributeNames(std::uint32_t slotID);
StringVector GetPrivilegeNames(std::uint32_t slotID);
// Every user's "name", empty where it has none, in slot ID order.
StringVector GetUserNames();
std::vector<std::uint32_t> GetUserIDList();
StringVector GetUserIDStrings();

// The account of a connected user, opened anew from its file (defined with
// the account manager). Opening may run account scripts on the kernel thread.
CAccount GetAccount(std::uint32_t slotID);

// The table's own entry and removal, without announcements or slot changes;
// the arrival and departure of users are built on them.
void InsertUser(std::uint32_t slotID, const CUser& user);
// The entry taken out, or null: freeing a record frees its lock, a call to
// the wineserver that the caller may make once it let gLock go.
CUserRecord EraseUser(std::uint32_t slotID);

}  // namespace UUserlist
