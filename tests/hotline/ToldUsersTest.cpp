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
    for (const Case& c : changed) EXPECT_FALSE(told.IsToldAs(7, c.icon, c.flags, c.name)) << c.what;
    EXPECT_FALSE(told.IsToldAs(5, 128, 0, "seven"));  // never told

    told.Remember(7, 128, 1, "a name longer than the short-string buffer");
    EXPECT_TRUE(told.IsToldAs(7, 128, 1, "a name longer than the short-string buffer"));
    EXPECT_FALSE(told.IsToldAs(7, 128, 0, "seven"));
    EXPECT_EQ(2u, told.Count());

    ASSERT_NE(nullptr, told.NameOf(3));
    EXPECT_EQ("three", *told.NameOf(3));
    EXPECT_TRUE(told.Forget(3));
    EXPECT_FALSE(told.Forget(3));
    EXPECT_EQ(nullptr, told.NameOf(3));
    EXPECT_FALSE(told.IsToldAs(3, 129, 2, "three"));
    EXPECT_EQ(nullptr, told.NameOf(5));
}

// Users come and go in any order; every one still told is found as told.
TEST(ToldUsersTest, ManyUsersInAnyOrder) {
    std::vector<std::uint32_t> slots(1000);
    std::iota(slots.begin(), slots.end(), 1);
    std::shuffle(slots.begin(), slots.end(), std::mt19937(42));
    CToldUsers told;
    for (const std::uint32_t slot : slots) told.Remember(slot, 0, 0, "u" + std::to_string(slot));
    for (std::size_t i = 0; i < slots.size(); i += 3) EXPECT_TRUE(told.Forget(slots[i]));
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const bool kept = i % 3 != 0;
        EXPECT_EQ(kept, told.IsToldAs(slots[i], 0, 0, "u" + std::to_string(slots[i]))) << slots[i];
    }
    EXPECT_EQ(666u, told.Count());
}

}  // namespace
