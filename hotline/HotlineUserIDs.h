#pragma once

// The 16-bit user IDs of the Hotline wire, one per slot, shared by every
// Hotline connection so all clients see the same ID for the same user.
// Pairs outlive their users; those of users gone are dropped only when the
// table is full and a new ID is needed.
//
// Lock order: the shared users lock before the table's lock. Callers may
// hold the users lock; the table's lock is never held while waiting for it.

#include <cstdint>
#include <functional>
#include <map>

#include <memory>

#include "platform/win32/PrivateHeap.h"

class CReaderWriterLock;

namespace UHotline {

class CHotlineIdTable {
public:
    using IsUser = std::function<bool(std::uint32_t slotID)>;
    // 65,535 pairs, so a free value always exists among the 65,536.
    static constexpr std::size_t kCapacity = 0xFFFF;

    // isUser is asked with the shared users lock held.
    explicit CHotlineIdTable(IsUser isUser);
    ~CHotlineIdTable();
    CHotlineIdTable(const CHotlineIdTable&) = delete;
    CHotlineIdTable& operator=(const CHotlineIdTable&) = delete;

    // The slot's ID, handing out the next free one after the last given
    // when it has none; std::out_of_range when the table is full of users.
    std::uint16_t SlotIdToHotlineId(std::uint32_t slotID);
    // std::runtime_error for an ID not in the table.
    std::uint32_t HotlineIdToSlotId(std::uint16_t hotlineID);
    // Drops the pairs of slots that are no longer users; std::out_of_range
    // when the table stays full.
    void ReleaseStale();
    std::size_t Size();

private:
    void ReleaseStaleLocked();
    std::uint16_t Assign(std::uint32_t slotID);

    template <class Key, class Value>
    using CPairs = std::map<Key, Value, std::less<Key>, CPrivateHeapAllocator<std::pair<const Key, Value>>>;

    IsUser isUser_;
    // The pairs grow by one with every session until the table is full;
    // declared before the maps, which give their nodes back to it.
    CPrivateHeap heap_;
    CPairs<std::uint16_t, std::uint32_t> slotByHotlineId_{CPrivateHeapAllocator<int>(heap_)};
    CPairs<std::uint32_t, std::uint16_t> hotlineIdBySlot_{CPrivateHeapAllocator<int>(heap_)};
    std::uint16_t counter_ = 0;  // the ID handed out last
    // Shared by the lookups, which every connection makes for every user
    // it is told of; a new pair takes it alone. A critical section here
    // was the most waited-for lock of 500 users coming and going.
    std::unique_ptr<CReaderWriterLock> lock_;  // no Windows header here
};

// The process-wide table, asking the user list; lives until the process ends.
CHotlineIdTable& HotlineIds();

std::uint16_t SlotIdToHotlineId(std::uint32_t slotID);
std::uint32_t HotlineIdToSlotId(std::uint16_t hotlineID);
void ReleaseStaleHotlineIds();

}  // namespace UHotline
