// The mapping between slot IDs and Hotline user IDs.

#include "hotline/HotlineUserIDs.h"

#include <stdexcept>
#include <utility>

#include "kernel/log/Check.h"
#include "kernel/object/ProcessLifetime.h"
#include "platform/win32/ReaderWriterLock.h"
#include "services/Userlist.h"

namespace UHotline {

namespace {
constexpr const char* kPlace = "CHotlinePeer";
}

CHotlineIdTable::CHotlineIdTable(IsUser isUser)
    : isUser_(std::move(isUser)), lock_(std::make_unique<CReaderWriterLock>()) {}

// Defined here because deleting the lock needs its complete type, which the header only declares.
CHotlineIdTable::~CHotlineIdTable() = default;

std::uint16_t CHotlineIdTable::SlotIdToHotlineId(std::uint32_t slotID) {
    {
        // The common case: the slot has its ID, and lookups share the lock. The block ends before
        // the exclusive lock is asked for, as a thread still holding its shared lock would wait
        // for itself.
        const CReaderWriterLock::CShared reading(*lock_);
        const auto found = hotlineIdBySlot_.find(slotID);
        if (found != hotlineIdBySlot_.end()) return found->second;
    }
    // Another thread may have changed the table in between, so each step
    // looks again.
    {
        const CReaderWriterLock::CExclusive writing(*lock_);
        const auto found = hotlineIdBySlot_.find(slotID);
        if (found != hotlineIdBySlot_.end()) return found->second;
        // Below capacity a free value is certain, so no walk and no users lock are needed.
        if (hotlineIdBySlot_.size() < kCapacity) return Assign(slotID);
    }
    // Full: the walk needs the users lock, which comes first.
    CCriticalSectionInt::CLocker users(UUserlist::gLock, kPlace, 68);
    // Taken second to keep the lock order. While no lock was held, another thread may have added
    // this slot or dropped stale pairs, so both checks are repeated.
    const CReaderWriterLock::CExclusive writing(*lock_);
    const auto found = hotlineIdBySlot_.find(slotID);
    if (found != hotlineIdBySlot_.end()) return found->second;
    // Throws when nothing could be dropped, so Assign is reached with at least one free value.
    if (hotlineIdBySlot_.size() >= kCapacity) ReleaseStaleLocked();
    return Assign(slotID);
}

// Needs the table's lock held alone, a slot without a pair and a table below capacity; with all
// 65,536 values taken the loop would never end. Starting after the last ID delays the reuse of a
// freed one: with 7 given last and 8 in use, the slot gets 9. After 65,535 the counter wraps to 0.
std::uint16_t CHotlineIdTable::Assign(std::uint32_t slotID) {
    std::uint16_t candidate = counter_;
    do {
        ++candidate;
    } while (slotByHotlineId_.count(candidate) != 0);
    counter_ = candidate;
    slotByHotlineId_.emplace(candidate, slotID);
    hotlineIdBySlot_.emplace(slotID, candidate);
    return candidate;
}

std::uint32_t CHotlineIdTable::HotlineIdToSlotId(std::uint16_t hotlineID) {
    const CReaderWriterLock::CShared reading(*lock_);
    const auto found = slotByHotlineId_.find(hotlineID);
    Check<std::runtime_error>(CheckLevel(found == slotByHotlineId_.end()), QUOR_WHERE_AS(kPlace),
                              "Couldn't find local mapping for Slot ID");
    return found->second;
}

void CHotlineIdTable::ReleaseStale() {
    CCriticalSectionInt::CLocker users(UUserlist::gLock, kPlace, __LINE__);
    const CReaderWriterLock::CExclusive writing(*lock_);
    ReleaseStaleLocked();
}

// The caller holds both the users lock and the table's lock, in that order.
void CHotlineIdTable::ReleaseStaleLocked() {
    for (auto pair = hotlineIdBySlot_.begin(); pair != hotlineIdBySlot_.end();) {
        if (isUser_(pair->first)) {
            ++pair;
            continue;
        }
        // The reverse pair goes first, while the ID can still be read from this one; both maps
        // must always hold the same pairs.
        slotByHotlineId_.erase(pair->second);
        pair = hotlineIdBySlot_.erase(pair);
    }
    // Checked after the walk, so the stale pairs stay dropped even when this throws.
    Check<std::out_of_range>(CheckLevel(hotlineIdBySlot_.size() >= kCapacity), QUOR_WHERE_AS(kPlace),
                             "Hotline cannot handle more than 65536 users on the same server");
}

std::size_t CHotlineIdTable::Size() {
    const CReaderWriterLock::CShared reading(*lock_);
    return hotlineIdBySlot_.size();
}

CHotlineIdTable& HotlineIds() {
    static CProcessLifetime<CHotlineIdTable> table(UUserlist::Exists);
    return *table;
}

std::uint16_t SlotIdToHotlineId(std::uint32_t slotID) { return HotlineIds().SlotIdToHotlineId(slotID); }

std::uint32_t HotlineIdToSlotId(std::uint16_t hotlineID) { return HotlineIds().HotlineIdToSlotId(hotlineID); }

void ReleaseStaleHotlineIds() { HotlineIds().ReleaseStale(); }

}  // namespace UHotline
