#include <gtest/gtest.h>

#include <malloc.h>
#include <windows.h>

#include <cstddef>
#include <set>
#include <stdexcept>
#include <thread>

#include "hotline/HotlineUserIDs.h"
#include "services/Userlist.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace UHotline;
using quortest::TextOf;

constexpr std::uint32_t kFirstSlot = 1000;
constexpr const char* kFull = "Hotline cannot handle more than 65536 users on the same server";
constexpr const char* kUnknown = "Couldn't find local mapping for Slot ID";

// A table whose users are the slots not marked as gone.
class HotlineUserIDsTest : public ::testing::Test {
protected:
    HotlineUserIDsTest()
        : table([this](std::uint32_t slot) {
              ++walkedSlots;
              return gone.count(slot) == 0;
          }) {}

    // Maps slots kFirstSlot on until the table holds count pairs: IDs 1 to count.
    void Fill(std::size_t count) {
        for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(table.SlotIdToHotlineId(kFirstSlot + i), i + 1);
        ASSERT_EQ(table.Size(), count);
    }
    static std::uint32_t SlotOf(std::uint16_t id) { return kFirstSlot + id - 1; }

    std::set<std::uint32_t> gone;
    int walkedSlots = 0;
    CHotlineIdTable table;
};

TEST_F(HotlineUserIDsTest, NewSlotsGetTheNextIdAndKeepIt) {
    EXPECT_EQ(table.SlotIdToHotlineId(77), 1);
    EXPECT_EQ(table.SlotIdToHotlineId(12), 2);
    EXPECT_EQ(table.SlotIdToHotlineId(77), 1);
    EXPECT_EQ(table.SlotIdToHotlineId(5), 3) << "asking again does not move the counter";
    EXPECT_EQ(table.HotlineIdToSlotId(2), 12u);
    EXPECT_EQ(TextOf<std::runtime_error>([&] { table.HotlineIdToSlotId(4); }), kUnknown);
    EXPECT_EQ(TextOf<std::runtime_error>([&] { table.HotlineIdToSlotId(0); }), kUnknown);
}

TEST_F(HotlineUserIDsTest, PairsOfUsersGoneStayUntilTheTableIsFull) {
    Fill(3);
    gone.insert(SlotOf(2));
    EXPECT_EQ(table.SlotIdToHotlineId(SlotOf(2)), 2);
    EXPECT_EQ(table.HotlineIdToSlotId(2), SlotOf(2));
    EXPECT_EQ(walkedSlots, 0);
}

// Blocks in use on the heap that new and malloc draw on.
std::size_t SharedHeapBlocks() {
    const HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    std::size_t blocks = 0;
    PROCESS_HEAP_ENTRY entry{};
    HeapLock(heap);
    while (HeapWalk(heap, &entry))
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) ++blocks;
    HeapUnlock(heap);
    return blocks;
}

// The pairs that outlive their users stay off the shared heap: scattered
// among the transfers' large buffers there, every session's two nodes kept
// the heap from reusing the room each busy spell took.
TEST_F(HotlineUserIDsTest, PairsTakeNoBlocksOfTheSharedHeap) {
    const std::size_t before = SharedHeapBlocks();
    Fill(5000);
    EXPECT_LT(SharedHeapBlocks(), before + 100);
}

TEST_F(HotlineUserIDsTest, UpTo65535PairsNeedNoWalk) {
    Fill(CHotlineIdTable::kCapacity - 1);
    gone.insert(SlotOf(9));
    EXPECT_EQ(table.SlotIdToHotlineId(1), 65535);
    EXPECT_EQ(table.Size(), CHotlineIdTable::kCapacity);
    EXPECT_EQ(walkedSlots, 0);
}

TEST_F(HotlineUserIDsTest, AFullTableDropsThePairsOfUsersGoneAndWrapsToFreeValues) {
    Fill(CHotlineIdTable::kCapacity);
    gone = {SlotOf(2), SlotOf(3)};
    EXPECT_EQ(table.SlotIdToHotlineId(1), 0) << "after 65535 comes 0";
    EXPECT_EQ(walkedSlots, int(CHotlineIdTable::kCapacity));
    EXPECT_EQ(table.Size(), CHotlineIdTable::kCapacity - 1);
    EXPECT_EQ(TextOf<std::runtime_error>([&] { table.HotlineIdToSlotId(3); }), kUnknown);
    EXPECT_EQ(table.SlotIdToHotlineId(2), 2) << "1 is still in use";
    EXPECT_EQ(table.HotlineIdToSlotId(1), SlotOf(1));
}

TEST_F(HotlineUserIDsTest, AFullTableOfConnectedUsersRefusesNewSlotsAndChangesNothing) {
    Fill(CHotlineIdTable::kCapacity);
    EXPECT_EQ(TextOf<std::out_of_range>([&] { table.SlotIdToHotlineId(1); }), kFull);
    EXPECT_EQ(table.Size(), CHotlineIdTable::kCapacity);
    EXPECT_EQ(table.SlotIdToHotlineId(SlotOf(40000)), 40000);
    EXPECT_EQ(TextOf<std::out_of_range>([&] { table.ReleaseStale(); }), kFull);
    gone = {SlotOf(7)};
    EXPECT_EQ(table.SlotIdToHotlineId(1), 0) << "the counter stayed at 65535";
}

TEST(HotlineUserIDs, TheWalkAsksTheUserListUnderItsLock) {
    CHotlineIdTable table(UUserlist::Exists);
    const std::uint32_t kept = kFirstSlot + 4;
    UUserlist::InsertUser(kept, UUserlist::CUser());
    for (std::uint32_t i = 0; i < CHotlineIdTable::kCapacity; ++i) table.SlotIdToHotlineId(kFirstSlot + i);
    {
        // A caller holding the users lock, as the chat join does.
        CCriticalSectionInt::CLocker users(UUserlist::gLock, __FILE__, __LINE__);
        EXPECT_EQ(table.SlotIdToHotlineId(1), 0);
    }
    UUserlist::EraseUser(kept);
    EXPECT_EQ(table.Size(), 2u);
    EXPECT_EQ(table.HotlineIdToSlotId(5), kept);
}

// What one thread hands out, another sees: tables of their own would each
// give their first slot the same ID and know nothing of the other's.
TEST(HotlineUserIDs, OneTableServesTheWholeProcess) {
    constexpr std::uint32_t kHere = 0x51070001;
    constexpr std::uint32_t kThere = 0x51070002;
    const std::uint16_t here = SlotIdToHotlineId(kHere);
    std::uint16_t there = 0;
    std::uint32_t seenThere = 0;
    std::thread([&] {
        there = HotlineIds().SlotIdToHotlineId(kThere);
        seenThere = HotlineIdToSlotId(here);
    }).join();
    EXPECT_NE(there, here);
    EXPECT_EQ(seenThere, kHere);
    EXPECT_EQ(HotlineIdToSlotId(there), kThere);
    EXPECT_EQ(SlotIdToHotlineId(kThere), there);
    EXPECT_NO_THROW(ReleaseStaleHotlineIds());
}

}  // namespace
