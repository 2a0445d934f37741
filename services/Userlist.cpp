/*
 * Keeps the connected users in one process-wide table from slot ID to a shared, constant record,
 * and answers lookups from it. A lookup takes the record's pointer under the table's shared lock
 * and reads it after letting go; a change copies the record, alters the copy and swaps it in under
 * the exclusive lock. Changes that must be announced in order also hold gLock from the swap to the
 * broadcast. CUser itself guards its maps with a lock of its own, and copies of a user share one
 * privileges map until one of them is given another.
 */
#include "services/Userlist.h"

#include <memory>
#include <utility>

#include "kernel/log/Check.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/WordLists.h"
#include "platform/win32/ReaderWriterLock.h"

namespace UUserlist {
namespace {

// Each entry is a record no one changes once it is in the table: a change
// puts a changed copy in its place. So a lookup needs the table's own lock
// only for the moment it takes the record, not gLock, which hundreds of
// connections would otherwise queue on for every privilege check while one
// of them tells everyone of a join. Writers hold gLock, then the table's
// lock alone (MergeUserAttributesIf without gLock changes an entry in
// place and never adds or removes one); a holder of gLock may read the
// entries without the table's lock. Lookups share the table's lock: every
// connection looks up users for every request and notice, and under load a
// critical section there had hundreds of them queued in turn.

struct CTable {
    CReaderWriterLock lock;
    // No entry holds a null record while the lock is free; lookups and copies dereference records
    // without a check.
    std::map<std::uint32_t, CUserRecord> entries;
};

// Peer and transfer threads may still ask for users at exit.
CTable& GetTable() {
    static CProcessLifetime<CTable> table;
    return *table;
}

CCriticalSection& GetSharedLock() {
    static CProcessLifetime<CCriticalSection> lock;
    return *lock;
}

// The record as it stands, without gLock.
CUserRecord FindUser(std::uint32_t slotID, int line, const char* message) {
    // The pointer keeps the record alive even if the user is erased before the caller has finished
    // with it. The line passed in is the calling lookup's, so the error points there and not here.
    CUserRecord record = UUserlist::FindUserRecord(slotID);
    if (!record) Raise<std::logic_error>(CheckWhere(__FILE__, line), message);
    return record;
}

// The caller holds gLock.
void Store(std::uint32_t slotID, CUserRecord record) {
    CTable& table = GetTable();
    // For a new slot ID the index operator first makes a null entry; the swap fills it before the
    // lock goes, so no lookup meets the null.
    const CReaderWriterLock::CExclusive lock(table.lock);
    // The record replaced is freed once the readers may go on.
    table.entries[slotID].swap(record);
}

// A changed copy of the entry takes its place, copied with the table's
// lock held so that a change made without gLock meanwhile is never lost;
// null for a slot ID not in the table, which stays as it is.
template <class Change>
CUserRecord ReplaceIfPresent(std::uint32_t slotID, Change change) {
    CTable& table = GetTable();
    // Declared before the lock so that it is destroyed after it: the old record ends up here.
    CUserRecord replaced;
    const CReaderWriterLock::CExclusive lock(table.lock);
    const auto entry = table.entries.find(slotID);
    if (entry == table.entries.end()) return replaced;
    // Nobody else can see this copy until the swap below, and it shares the old record's
    // privileges map, so it costs a copy of the attributes alone.
    auto changed = std::make_shared<CUser>(*entry->second);
    // Runs with the table's lock held exclusively, so it must be brief, work on the copy it gets
    // and not call a lookup, which would want the same lock. On false the copy is dropped and null
    // returned.
    if (!change(*changed)) return replaced;
    replaced = changed;
    // The record replaced is freed once the readers may go on.
    entry->second.swap(replaced);
    // Callers announce this very record; looking the user up again could find a later change.
    return changed;
}

// The same where the entry must be there; the caller holds gLock.
template <class Change>
CUserRecord Replace(std::uint32_t slotID, int line, const char* message, Change change) {
    CUserRecord changed = ReplaceIfPresent(slotID, [&](CUser& user) {
        change(user);
        // Never refuses, so a null result below can only mean that the slot ID is unknown.
        return true;
    });
    if (!changed) Raise<std::logic_error>(CheckWhere(__FILE__, line), message);
    return changed;
}

// The message carries the user's whole description, not just the values that changed.
void BroadcastChange(std::uint32_t slotID, const CUser& user) {
    USlotManager::BroadcastMessageToType(kSlotTypeLoggedIn, CSlotMessage(kMsgChange, slotID, user.Describe()),
                                         CSlot::EUrgency::kMayWait);
}

// Tests for a subset: names held beyond those in values don't matter, and empty values give true.
// With a=1 and b=2 held, b=2 passes and b=3 fails; a name not held fails even if the value wanted
// is empty.
bool HoldsAll(const StringMap& held, const StringMap& values) {
    for (const auto& [name, value] : values) {
        const auto found = held.find(name);
        if (found == held.end() || found->second != value) return false;
    }
    return true;
}

StringVector KeysOf(const StringMap& map) {
    StringVector keys;
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

}  // namespace

// A reference to a function's static, so the lock exists from the first call of GetSharedLock on,
// whichever file makes it.
CCriticalSection& gLock = GetSharedLock();

const char* const kLogin = "login";
const char* const kName = "name";
const char* const kAccountClass = "account-class";
const char* const kAccountName = "account-name";
const char* const kIP = "ip";
const char* const kIcon = "icon";
const char* const kProtocol = "protocol";
const char* const kNewsSource = "news-source";
const char* const kFileRoot = "file-root";
const char* const kBaseDirectory = "base-directory";
const char* const kUseQuotas = "use-quotas";
const char* const kBytesDownloaded = "bytes-downloaded";
const char* const kBytesUploaded = "bytes-uploaded";
const char* const kBytesRatio = "bytes-ratio";
const char* const kDeaf = "deaf";
const char* const kNoChat = "no-chat";
const char* const kAwayTime = "away-time";
const char* const kAwayState = "away-state";

// The privileges go into a constant map behind a shared pointer, so copying the user later copies
// only the pointer.
CUser::CUser(const StringMap& attributes, const StringMap& privileges)
    : attributes_(attributes), privileges_(std::make_shared<const CPackedStringMap>(privileges)) {}

CUser CUser::SharingPrivileges(const StringMap& attributes, std::shared_ptr<const CPackedStringMap> privileges) {
    CUser user;
    user.attributes_ = CPackedStringMap(attributes);
    // A null pointer leaves the default in place, since the getters dereference privileges_
    // without a check.
    if (privileges) user.privileges_ = std::move(privileges);
    return user;
}

// Reads back what Describe writes: a list of attributes, then privileges. An element that is
// missing leaves its map empty, and elements after the second are ignored.
CUser::CUser(const std::string& description) {
    StringVector elements;
    Tokenize(description, elements);
    StringMap attributes;
    if (elements.size() > 0) ParseAttributes(elements[0], attributes);
    attributes_ = CPackedStringMap(attributes);
    StringMap privileges;
    if (elements.size() > 1) ParseAttributes(elements[1], privileges);
    privileges_ = std::make_shared<const CPackedStringMap>(privileges);
}

CUser::CUser(const CUser& other) {
    // Only the source needs locking, as no other thread can know the object under construction.
    CCriticalSectionInt::CLocker lock(other.lock_, __FILE__, __LINE__);
    attributes_ = other.attributes_;
    privileges_ = other.privileges_;
}

CUser& CUser::operator=(const CUser& other) {
    if (this == &other) return *this;
    // The source is copied out under its lock and that lock released before this object's is
    // taken. With both held at once, a = b on one thread and b = a on another could each wait for
    // the other forever.
    CPackedStringMap attributes;
    std::shared_ptr<const CPackedStringMap> privileges;
    {
        CCriticalSectionInt::CLocker lock(other.lock_, __FILE__, __LINE__);
        attributes = other.attributes_;
        privileges = other.privileges_;
    }
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    std::swap(attributes_, attributes);
    privileges_.swap(privileges);
    return *this;
}

void CUser::SetPrivileges(const StringMap& privileges) {
    // Built before the lock is taken, and swapped in as a whole. Users that share the old map keep
    // it unchanged.
    std::shared_ptr<const CPackedStringMap> replaced = std::make_shared<const CPackedStringMap>(privileges);
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    privileges_.swap(replaced);
}

void CUser::MergeAttributes(const StringMap& attributes) {
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    attributes_.Merge(attributes);
}

std::string CUser::GetAttribute(const std::string& name) const {
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    // Copied into a string while the lock is held, because the view found points into the map,
    // which a merge may move. A missing name gives empty text, so HasAttribute is needed to tell
    // it from an empty value.
    return std::string(attributes_.Find(name).value_or(std::string_view()));
}

std::string CUser::GetPrivilege(const std::string& name) const {
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    return std::string(privileges_->Find(name).value_or(std::string_view()));
}

bool CUser::HasAttribute(const std::string& name) const {
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    return attributes_.Contains(name);
}

bool CUser::HasPrivilege(const std::string& name) const {
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    // Only the exact text "yes" grants: "Yes", "1" and a missing privilege are all false.
    return privileges_->Find(name) == std::string_view("yes");
}

StringMap CUser::GetAttributes() const {
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    return attributes_.ToMap();
}

StringMap CUser::GetPrivileges() const {
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    return privileges_->ToMap();
}

std::string CUser::Describe() const {
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    // Attributes first, privileges second: the constructor that takes a description relies on this
    // order. Both are read under one hold of the lock, so they belong together.
    StringVector elements(2);
    FormatAttributes(attributes_.ToMap(), elements[0]);
    FormatAttributes(privileges_->ToMap(), elements[1]);
    std::string description;
    FormatList(elements, description);
    return description;
}

// The caller gets a copy of its own; later changes to the user don't show in it, and changing it
// leaves the table alone.
CUser GetUser(std::uint32_t slotID) { return *FindUser(slotID, __LINE__, "Can't get user: no such slot ID"); }

CUsers GetUsers() {
    CUsers users;
    // The full copies are made from a snapshot, with the table's lock already released. Records
    // come in slot ID order, so the end is the right hint for each insertion.
    for (const auto& [slotID, record] : GetUserRecords()) users.emplace_hint(users.end(), slotID, *record);
    return users;
}

// Null for an unknown slot ID, where the lookups that return values throw instead.
CUserRecord FindUserRecord(std::uint32_t slotID) {
    CTable& table = GetTable();
    const CReaderWriterLock::CShared lock(table.lock);
    const auto entry = table.entries.find(slotID);
    return entry == table.entries.end() ? CUserRecord() : entry->second;
}

CUserRecords GetUserRecords() {
    CTable& table = GetTable();
    const CReaderWriterLock::CShared lock(table.lock);
    // Copies pointers, not users, to keep the time under the lock short.
    return {table.entries.begin(), table.entries.end()};
}

// Reads the map without the table's lock, so the caller must hold gLock, which keeps entries from
// being added or erased meanwhile.
bool Exists(std::uint32_t slotID) { return GetTable().entries.count(slotID) != 0; }

void SetUserPrivilegesAndMergeAttributes(std::uint32_t slotID, const StringMap& privileges,
                                         const StringMap& attributes) {
    // Held until the broadcast is queued, so that changes made under it are announced in the order
    // they were made.
    const CAnnouncingLock lock(__FILE__, __LINE__);
    // Both changes go into one copy, so no lookup finds the new privileges beside the old
    // attributes.
    const CUserRecord user = Replace(slotID, __LINE__, "Can't set user privileges and merge attributes: no such slot ID",
                                 [&](CUser& changed) {
                                     changed.SetPrivileges(privileges);
                                     changed.MergeAttributes(attributes);
                                 });
    BroadcastChange(slotID, *user);
}

void UpdateUserPrivilegesAndAttributes(std::uint32_t slotID, const StringMap& privileges,
                                       const StringMap& attributes) {
    auto unchanged = [&] {
        const CUserRecord user =
            FindUser(slotID, __LINE__, "Can't set user privileges and merge attributes: no such slot ID");
        // Privileges are compared as a whole because they would be replaced, so one that was
        // dropped counts as a change. Attributes are only merged, so those not given are left out
        // of the comparison.
        return user->GetPrivileges() == privileges && HoldsAll(user->GetAttributes(), attributes);
    };
    // Seen without gLock first: a reload has every connection ask at once.
    if (unchanged()) return;
    const CAnnouncingLock lock(__FILE__, __LINE__);
    // Asked again under the lock, as another thread may have made the same change in between; a
    // second one would send every client a needless message.
    if (!unchanged()) SetUserPrivilegesAndMergeAttributes(slotID, privileges, attributes);
}

void MergeUserAttributes(std::uint32_t slotID, const StringMap& attributes, bool notify) {
    const CAnnouncingLock lock(__FILE__, __LINE__);
    const CUserRecord user = Replace(slotID, __LINE__, "Can't merge user attributes: no such slot ID",
                                 [&](CUser& changed) { changed.MergeAttributes(attributes); });
    if (notify) BroadcastChange(slotID, *user);
}

bool MergeUserAttributesIf(std::uint32_t slotID, const StringMap& attributes, bool notify,
                           const std::function<bool(const CUser& user)>& holds) {
    // The condition and the merge share one hold of the table's lock, so what holds saw is still
    // true when the attributes change. It must not look users up itself.
    const CUserRecord user = ReplaceIfPresent(slotID, [&](CUser& changed) {
        if (!holds(changed)) return false;
        changed.MergeAttributes(attributes);
        return true;
    });
    if (user && notify) BroadcastChange(slotID, *user);
    // False covers both an unknown slot ID and a condition that did not hold; unlike
    // MergeUserAttributes, neither throws.
    return user != nullptr;
}

bool HasAttribute(std::uint32_t slotID, const std::string& name) {
    return FindUser(slotID, __LINE__, "Can't check existence of attribute: no such slot ID")->HasAttribute(name);
}

bool HasPrivilege(std::uint32_t slotID, const std::string& name) {
    return FindUser(slotID, __LINE__, "Can't check existence of privilege: no such slot ID")->HasPrivilege(name);
}

std::string GetAttribute(std::uint32_t slotID, const std::string& name) {
    return FindUser(slotID, __LINE__, "Can't get attribute: no such slot ID")->GetAttribute(name);
}

std::string GetName(std::uint32_t slotID) { return GetAttribute(slotID, kName); }

std::string GetPrivilege(std::uint32_t slotID, const std::string& name) {
    return FindUser(slotID, __LINE__, "Can't get privilege: no such slot ID")->GetPrivilege(name);
}

StringMap GetAttributes(std::uint32_t slotID) {
    return FindUser(slotID, __LINE__, "Can't get attributes: no such slot ID")->GetAttributes();
}

StringMap GetPrivileges(std::uint32_t slotID) {
    return FindUser(slotID, __LINE__, "Can't get privileges: no such slot ID")->GetPrivileges();
}

StringVector GetAttributeNames(std::uint32_t slotID) {
    return KeysOf(FindUser(slotID, __LINE__, "Can't get attribute names: no such slot ID")->GetAttributes());
}

StringVector GetPrivilegeNames(std::uint32_t slotID) {
    return KeysOf(FindUser(slotID, __LINE__, "Can't get privilege names: no such slot ID")->GetPrivileges());
}

StringVector GetUserNames() {
    StringVector names;
    // A user without a name adds an empty string, so the result has one element per user.
    for (const auto& entry : GetUserRecords()) names.push_back(entry.second->GetAttribute(kName));
    return names;
}

std::vector<std::uint32_t> GetUserIDList() {
    CTable& table = GetTable();
    const CReaderWriterLock::CShared lock(table.lock);
    std::vector<std::uint32_t> ids;
    ids.reserve(table.entries.size());
    for (const auto& entry : table.entries) ids.push_back(entry.first);
    return ids;
}

StringVector GetUserIDStrings() {
    StringVector texts;
    for (const std::uint32_t id : GetUserIDList()) texts.push_back(ToString(id));
    return texts;
}

void InsertUser(std::uint32_t slotID, const CUser& user) {
    CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
    // Stores a copy and replaces an entry already there without notice; AddUser asks Exists first
    // to avoid that. AddUser holds gLock already, and a critical section lets its owner enter
    // again.
    Store(slotID, std::make_shared<const CUser>(user));
}

CUserRecord EraseUser(std::uint32_t slotID) {
    CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
    CTable& table = GetTable();
    CUserRecord erased;
    const CReaderWriterLock::CExclusive tableLock(table.lock);
    const auto entry = table.entries.find(slotID);
    if (entry == table.entries.end()) return erased;
    // Moved out before the erase, so that erasing the entry doesn't destroy the record under both
    // locks; the caller decides when it is freed. An unknown slot ID gives null.
    erased.swap(entry->second);
    table.entries.erase(entry);
    return erased;
}

}  // namespace UUserlist
