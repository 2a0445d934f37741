/*
 * Checks the UPIDL functions that measure, walk, cut and copy shell item lists, and the
 * CTaskMemHolder that keeps task memory. The lists are built by hand: Item makes one counted item,
 * List joins items and adds a two-byte zero end mark, and AsList hands the vector's own storage to
 * the code under test. SplitLast therefore cuts inside that vector, and the tests compare its
 * bytes afterwards. Blocks that SplitLast and Clone allocate are given to a holder.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shtypes.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ns/win32/PIDL.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One item: its little-endian count (its own two bytes included), then
// count - 2 bytes of data numbered from fill.
Bytes Item(std::uint16_t count, unsigned char fill) {
    // Low byte first: a count of 300 (0x012C) is stored as 2C 01.
    Bytes item = {static_cast<unsigned char>(count & 0xFF), static_cast<unsigned char>(count >> 8)};
    // Data starts at fill + 2, so Item(4, 1) is 04 00 03 04. Different fills keep items apart in a
    // byte comparison.
    for (std::uint16_t i = 2; i < count; ++i) item.push_back(static_cast<unsigned char>(fill + i));
    return item;
}

// The items in order, then the end mark.
Bytes List(const std::vector<Bytes>& items) {
    Bytes list;
    for (const Bytes& item : items) list.insert(list.end(), item.begin(), item.end());
    list.push_back(0);
    list.push_back(0);
    return list;
}

// The result points into the vector, so it holds only while the vector lives and is not resized.
_ITEMIDLIST* AsList(Bytes& bytes) { return reinterpret_cast<_ITEMIDLIST*>(bytes.data()); }

Bytes BytesOf(const _ITEMIDLIST* block, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    return Bytes(bytes, bytes + size);
}

// The count of the item that begins at offset.
unsigned CountAt(const Bytes& list, std::size_t offset) {
    return list[offset] | (list[offset + 1] << 8);
}

TEST(PIDLTest, SizeCountsEveryItemAndTheEndMark) {
    struct Case {
        const char* what;
        Bytes list;
        std::uint32_t size;
    };
    // The end mark counts too: 20 + 14 + 2 is 36. Were the high byte ignored, 300 would read as
    // 44.
    const Case cases[] = {
        {"empty", List({}), 2},
        {"one item", List({Item(20, 1)}), 22},
        {"20 and 14 bytes", List({Item(20, 1), Item(14, 2)}), 36},
        // Counts above 255 use the high byte.
        {"a long item", List({Item(300, 3), Item(4, 4)}), 306},
    };
    for (Case c : cases) EXPECT_EQ(c.size, UPIDL::GetSize(AsList(c.list))) << c.what;
    EXPECT_EQ(0u, UPIDL::GetSize(nullptr));
}

TEST(PIDLTest, NextItemIsTheOneAfterTheFirstOrNullAtTheEnd) {
    Bytes two = List({Item(20, 1), Item(14, 2)});
    Bytes one = List({Item(20, 1)});
    Bytes empty = List({});

    EXPECT_EQ(reinterpret_cast<_ITEMIDLIST*>(two.data() + 20), UPIDL::GetNextItem(AsList(two)));
    // The second item is followed by the end mark, which is reported as null, not as an item of
    // size zero.
    EXPECT_EQ(nullptr, UPIDL::GetNextItem(UPIDL::GetNextItem(AsList(two))));
    EXPECT_EQ(nullptr, UPIDL::GetNextItem(AsList(one)));
    EXPECT_EQ(nullptr, UPIDL::GetNextItem(AsList(empty)));
    EXPECT_EQ(nullptr, UPIDL::GetNextItem(nullptr));
}

TEST(PIDLTest, SplitLastCutsTheLastItemOffAndCopiesIt) {
    struct Case {
        const char* what;
        std::vector<Bytes> items;
    };
    const Case cases[] = {
        {"20 and 14 bytes", {Item(20, 1), Item(14, 2)}},
        {"one item", {Item(20, 1)}},
        {"three items", {Item(6, 1), Item(9, 2), Item(5, 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes list = List(c.items);
        const Bytes& last = c.items.back();
        // Three items of 6, 9 and 5 bytes make a list of 22; 22 - 2 - 5 puts the last one at 15.
        const std::size_t lastOffset = list.size() - 2 - last.size();

        _ITEMIDLIST* copy = nullptr;
        ASSERT_TRUE(UPIDL::SplitLast(AsList(list), &copy));
        const UOle::CTaskMemHolder held(copy);

        ASSERT_NE(nullptr, copy);
        Bytes expectedCopy = last;
        expectedCopy.push_back(0);
        expectedCopy.push_back(0);
        EXPECT_EQ(expectedCopy, BytesOf(copy, last.size() + 2));
        EXPECT_EQ(last.size() + 2, UPIDL::GetSize(copy));
        // The list now ends where its last item was; the rest is unchanged.
        EXPECT_EQ(0u, CountAt(list, lastOffset));
        EXPECT_EQ(lastOffset + 2, UPIDL::GetSize(AsList(list)));
        // The vector keeps its length after the cut, so the comparison stops at the new end mark.
        EXPECT_EQ(List(std::vector<Bytes>(c.items.begin(), c.items.end() - 1)),
                  Bytes(list.begin(), list.begin() + lastOffset + 2));
    }
}

TEST(PIDLTest, SplitLastWithoutOutPointerOnlyCuts) {
    Bytes list = List({Item(20, 1), Item(14, 2)});
    // The size goes from 36 to 22 to 2; with no item left the third call returns false.
    EXPECT_TRUE(UPIDL::SplitLast(AsList(list), nullptr));
    EXPECT_EQ(22u, UPIDL::GetSize(AsList(list)));
    EXPECT_TRUE(UPIDL::SplitLast(AsList(list), nullptr));
    EXPECT_EQ(2u, UPIDL::GetSize(AsList(list)));
    EXPECT_FALSE(UPIDL::SplitLast(AsList(list), nullptr));
}

TEST(PIDLTest, SplitLastOfNullOrEmptyIsFalseAndClearsTheOutPointer) {
    Bytes empty = List({});
    Bytes other = List({Item(4, 1)});
    for (_ITEMIDLIST* list : {static_cast<_ITEMIDLIST*>(nullptr), AsList(empty)}) {
        // Starts out non-null, so a null afterwards proves that SplitLast wrote to it.
        _ITEMIDLIST* out = AsList(other);
        EXPECT_FALSE(UPIDL::SplitLast(list, &out));
        EXPECT_EQ(nullptr, out);
    }
    EXPECT_EQ(List({}), empty);
}

TEST(PIDLTest, CloneCopiesTheWholeList) {
    for (Bytes list : {List({Item(20, 1), Item(14, 2)}), List({})}) {
        const UOle::CTaskMemHolder copy(UPIDL::Clone(AsList(list)));
        ASSERT_NE(nullptr, copy.Get());
        EXPECT_NE(static_cast<void*>(list.data()), copy.Get());
        EXPECT_EQ(list, BytesOf(copy.As<_ITEMIDLIST>(), list.size()));
    }
    EXPECT_EQ(nullptr, UPIDL::Clone(nullptr));
}

TEST(PIDLTest, TaskMemHolderFreesOnceAndHandsOver) {
    UOle::CTaskMemHolder holder(CoTaskMemAlloc(8));
    ASSERT_NE(nullptr, holder.Get());
    holder.FreeTaskMem();
    EXPECT_EQ(nullptr, holder.Get());
    holder.FreeTaskMem();  // nothing held: nothing done
    EXPECT_EQ(nullptr, holder.Get());

    // A call that hands out a block gets an empty slot.
    *holder.Out() = CoTaskMemAlloc(8);
    // The holder still has a block at this second Out call, yet the slot must come back empty.
    void** const slot = holder.Out();
    EXPECT_EQ(nullptr, *slot);
    *slot = CoTaskMemAlloc(8);
    // Detach passes ownership to the caller, which is why the block is freed by hand below.
    void* const block = holder.Detach();
    EXPECT_EQ(nullptr, holder.Get());
    CoTaskMemFree(block);
}

}  // namespace
