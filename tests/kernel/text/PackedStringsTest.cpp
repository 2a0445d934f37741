#include "kernel/text/PackedStrings.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Names that sort before, between and after one another (the empty one
// first, prefixes before their extensions), values across the lengths
// whose length takes one, two and three bytes.
std::string RandomName(std::mt19937& random) {
    static const char* const names[] = {"", "a", "ab", "abc", "b", "icon", "login", "name", "z", "\xff"};
    return names[random() % (sizeof names / sizeof names[0])];
}

std::string RandomValue(std::mt19937& random) {
    static const std::size_t lengths[] = {0, 1, 15, 16, 127, 128, 300, 16383, 16384};
    const std::size_t length = lengths[random() % (sizeof lengths / sizeof lengths[0])];
    return std::string(length, static_cast<char>('a' + random() % 26));
}

StringMap RandomMap(std::mt19937& random) {
    StringMap map;
    for (std::size_t count = random() % 6; count > 0; --count) map[RandomName(random)] = RandomValue(random);
    return map;
}

void ExpectSame(const StringMap& expected, const CPackedStringMap& packed) {
    EXPECT_EQ(expected, packed.ToMap());
    for (const char* name : {"", "a", "ab", "abc", "abd", "b", "icon", "login", "name", "nam", "z", "\xff", "\xff\xff"}) {
        const auto found = expected.find(name);
        const std::optional<std::string_view> packedFound = packed.Find(name);
        ASSERT_EQ(found != expected.end(), packedFound.has_value()) << name;
        if (packedFound) EXPECT_EQ(found->second, *packedFound) << name;
        EXPECT_EQ(found != expected.end(), packed.Contains(name)) << name;
    }
}

}  // namespace

// Built from a map and merged into any number of times, it answers as the
// map itself would.
TEST(PackedStringMapTest, AnswersAsTheMapItPacks) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        StringMap expected = RandomMap(random);
        CPackedStringMap packed(expected);
        ExpectSame(expected, packed);
        for (int merge = 0; merge < 4; ++merge) {
            const StringMap entries = RandomMap(random);
            for (const auto& [name, value] : entries) expected[name] = value;
            packed.Merge(entries);
            ExpectSame(expected, packed);
        }
        EXPECT_TRUE(packed == CPackedStringMap(expected));
    }
}

TEST(PackedStringMapTest, EqualOnlyWithTheSameEntries) {
    const CPackedStringMap one(StringMap{{"a", "1"}, {"b", "2"}});
    EXPECT_TRUE(one == CPackedStringMap(StringMap{{"b", "2"}, {"a", "1"}}));
    EXPECT_TRUE(one != CPackedStringMap(StringMap{{"a", "1"}}));
    EXPECT_TRUE(one != CPackedStringMap(StringMap{{"a", "1"}, {"b", "3"}}));
    EXPECT_TRUE(CPackedStringMap() == CPackedStringMap(StringMap()));
}
