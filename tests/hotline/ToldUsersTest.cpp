/*
 * Exercises CToldUsers, which keeps for each user slot the icon, flags and name last told. Entries
 * go in through Remember, are compared by IsToldAs, read back by NameOf and leave through Forget.
 * The later tests press on the buffer the names share, with long names, many slots and repeated
 * changes, and check its size as well as its content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "hotline/ToldUsers.h"

namespace {

using UHotline::CToldUsers;

TEST(ToldUsersTest, EachUserIsKnownAsLastToldUntilForgotten) {
    CToldUsers told;
    told.Remember(7, 128, 0, "seven");
    told.Remember(3, 129, 2, "three");
    EXPECT_TRUE(told.IsToldAs(7, 128, 0, "seven"));
    EXPECT_TRUE(told.IsToldAs(3, 129, 2, "three"));
    struct Case {
        const char* what;
        std::uint16_t icon;
        std::uint16_t flags;
        const char* name;
    } changed[] = {{"icon", 1, 0, "seven"}, {"flags", 128, 1, "seven"}, {"name", 128, 0, "Seven"}};
    // Each case differs from what slot 7 was told in one value only, so a comparison that skips
    // that value fails under its name.
    for (const Case& c : changed) EXPECT_FALSE(told.IsToldAs(7, c.icon, c.flags, c.name)) << c.what;
    EXPECT_FALSE(told.IsToldAs(5, 128, 0, "seven"));  // never told

    // Remembering a known slot replaces its entry: the old values stop matching and the count
    // stays at 2.
    told.Remember(7, 128, 1, "a name longer than the short-string buffer");
    EXPECT_TRUE(told.IsToldAs(7, 128, 1, "a name longer than the short-string buffer"));
    EXPECT_FALSE(told.IsToldAs(7, 128, 0, "seven"));
    EXPECT_EQ(2u, told.Count());

    ASSERT_TRUE(told.NameOf(3));
    EXPECT_EQ("three", *told.NameOf(3));
    EXPECT_TRUE(told.Forget(3));
    EXPECT_FALSE(told.Forget(3));
    EXPECT_FALSE(told.NameOf(3));
    EXPECT_FALSE(told.IsToldAs(3, 129, 2, "three"));
    EXPECT_FALSE(told.NameOf(5));
    // Zeros and an empty name still make an entry, unlike a slot that was not told at all.
    told.Remember(8, 0, 0, "");
    EXPECT_TRUE(told.IsToldAs(8, 0, 0, ""));
    EXPECT_FALSE(told.IsToldAs(8, 0, 0, "eight"));
}

// A name's length is kept in as many bytes as it needs: names of every
// size come back whole, before and after the buffer is compacted.
TEST(ToldUsersTest, NamesOfAnyLengthComeBackWhole) {
    const std::size_t lengths[] = {0, 1, 127, 128, 129, 300, 16383, 16384, 70000};
    // The fill letter follows the length, 127 giving 'x' and 128 giving 'y', so a name read from a
    // neighbour's place shows.
    auto nameOf = [](std::size_t length) { return std::string(length, static_cast<char>('a' + length % 26)); };
    CToldUsers told;
    std::uint32_t slot = 0;
    for (const std::size_t length : lengths) told.Remember(++slot, 0, 0, nameOf(length));
    // Enough gone to compact what is left.
    for (std::uint32_t gone = 100; gone < 110; ++gone) told.Remember(gone, 0, 0, std::string(12000, 'x'));
    // This lets go of 120000 bytes against 103452 kept, so more than half of the names' bytes are
    // dead.
    for (std::uint32_t gone = 100; gone < 110; ++gone) EXPECT_TRUE(told.Forget(gone));
    std::size_t kept = 0;
    for (const std::size_t length : lengths) kept += length;
    // The 64 spare bytes leave room for the stored lengths of nine names, but not for even one
    // forgotten name.
    EXPECT_LT(told.NameBytes(), kept + 64);
    slot = 0;
    for (const std::size_t length : lengths) {
        ++slot;
        ASSERT_TRUE(told.NameOf(slot)) << length;
        EXPECT_EQ(nameOf(length), *told.NameOf(slot)) << length;
        EXPECT_TRUE(told.IsToldAs(slot, 0, 0, nameOf(length))) << length;
        // One more character must not match: equal beginnings are not enough.
        EXPECT_FALSE(told.IsToldAs(slot, 0, 0, nameOf(length) + "a")) << length;
    }
}

// Users come and go in any order; every one still told is found as told.
TEST(ToldUsersTest, ManyUsersInAnyOrder) {
    std::vector<std::uint32_t> slots(1000);
    std::iota(slots.begin(), slots.end(), 1);
    std::shuffle(slots.begin(), slots.end(), std::mt19937(42));
    CToldUsers told;
    for (const std::uint32_t slot : slots) told.Remember(slot, 0, 0, "u" + std::to_string(slot));
    // Indexes 0, 3, up to 999 go, which is 334 of the 1000 users and leaves 666.
    for (std::size_t i = 0; i < slots.size(); i += 3) EXPECT_TRUE(told.Forget(slots[i]));
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const bool kept = i % 3 != 0;
        EXPECT_EQ(kept, told.IsToldAs(slots[i], 0, 0, "u" + std::to_string(slots[i]))) << slots[i];
    }
    EXPECT_EQ(666u, told.Count());
}

// Names changed again and again, and users gone, leave the names' buffer
// within twice what is still told, every name still as last told.
TEST(ToldUsersTest, NamesChangedOrForgottenAreLetGo) {
    CToldUsers told;
    // The tail grows by a star each round and drops from six to none at every seventh, so names
    // both grow and shrink.
    auto nameOf = [](std::uint32_t slot, int round) {
        return "user " + std::to_string(slot) + std::string(static_cast<std::size_t>(round % 7), '*');
    };
    std::size_t stillTold = 0;
    for (int round = 0; round < 200; ++round) {
        for (std::uint32_t slot = 1; slot <= 50; ++slot) told.Remember(slot, 0, 0, nameOf(slot, round));
        // Round 1 forgets slot 51, told in round 0, then tells slot 52: one extra user at a time
        // beside the fixed 50.
        if (round > 0) EXPECT_TRUE(told.Forget(50 + static_cast<std::uint32_t>(round)));
        told.Remember(51 + static_cast<std::uint32_t>(round), 0, 0, nameOf(99, round));
        stillTold = 0;
        for (std::uint32_t slot = 1; slot <= 50; ++slot) stillTold += nameOf(slot, round).size();
        stillTold += nameOf(99, round).size();
        // In round 0 the names take 348 bytes, so the buffer may hold up to 952.
        EXPECT_LE(told.NameBytes(), 2 * stillTold + 256) << "round " << round;
    }
    EXPECT_EQ(51u, told.Count());
    for (std::uint32_t slot = 1; slot <= 50; ++slot) {
        ASSERT_TRUE(told.NameOf(slot)) << slot;
        EXPECT_EQ(nameOf(slot, 199), *told.NameOf(slot));
    }
    EXPECT_TRUE(told.IsToldAs(250, 0, 0, nameOf(99, 199)));
}

}  // namespace
