/*
 * Pins the rules for entry names with tables of cases: which names stand for exactly one entry of
 * their folder, which end in the shell link extension, and which new names are accepted. The last
 * rule builds on the other two: a new name must be plain, and may end in .lnk only if the old name
 * does.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"
#include "ns/EntryName.h"
#include "ns/Permissions.h"

namespace {

using quortest::ThrownMessage;

TEST(EntryNameTest, PlainNamesStayOneEntryOfTheirFolder) {
    struct Case {
        // A std::string rather than a char pointer, because two cases hold a NUL; their explicit
        // length of 3 keeps the bytes behind it.
        std::string name;
        bool plain;
    };
    // Windows drops trailing dots and spaces, so "name." would reach the entry "name"; a colon can
    // name a drive or a stream.
    const Case cases[] = {
        {"a.txt", true},
        {"Read Me", true},
        {".profile", true},
        {"a..b", true},
        {"b.txt.ilc", true},
        {"link.lnk", true},
        {"", false},
        {".", false},
        {"..", false},
        {"...", false},
        {"a\\b", false},
        {"\\", false},
        {"a/b", false},
        {"..\\x", false},
        {"../x", false},
        {"C:", false},
        {"a:stream", false},
        {"*", false},
        {"*.txt", false},
        {"a?", false},
        {"ReadMe.t>t", false},
        {"ReadMe<", false},
        {"ReadMe\".txt", false},
        {"name.", false},
        {"name ", false},
        {" ", false},
        {std::string(".\0x", 3), false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(UNS::IsPlainEntryName(c.name), c.plain) << c.name;
}

TEST(EntryNameTest, LinkNamesEndInLnkInAnyCase) {
    struct Case {
        std::string name;
        bool link;
    };
    const Case cases[] = {
        {"a.lnk", true}, {"A.LNK", true}, {".lnk", true},    {"a.Lnk", true},
        {"a.lnk.txt", false}, {"alnk", false}, {"lnk", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(UNS::IsShellLinkName(c.name), c.link) << c.name;
}

TEST(EntryNameTest, NewNamesArePlainAndMakeNoLink) {
    struct Case {
        std::string oldName, newName, refusal;
    };
    // "b.lnk." is refused for its trailing dot, although the old name is a link.
    const Case cases[] = {
        {"a.txt", "b.txt", "<nothing thrown>"},
        {"a.lnk", "b.lnk", "<nothing thrown>"},
        {"a.lnk", "b.txt", "<nothing thrown>"},
        {"a.txt", "a.LNK", "Access denied to item: a.LNK"},
        {"Docs", "Docs.lnk", "Access denied to item: Docs.lnk"},
        {"a.txt", "..", "Access denied to item: .."},
        {"a.txt", "..\\b.txt", "Access denied to item: ..\\b.txt"},
        {"a.txt", "", "Access denied to item: "},
        {"a.lnk", "b.lnk.", "Access denied to item: b.lnk."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThrownMessage([&] { UNS::CheckNewEntryName(c.oldName, c.newName); }), c.refusal)
            << c.oldName << " -> " << c.newName;
    }
    // The table compares texts only; this pins the exception's type.
    EXPECT_THROW(UNS::CheckNewEntryName("a", "b/c"), UNS::access_denied);
}

}  // namespace
