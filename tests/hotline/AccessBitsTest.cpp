/*
 * Pins the conversion between an eight-byte access bitmap and a map of named privileges, in both
 * directions, and the user flags derived from those privileges and a few attributes. Bits count
 * from the top bit of the first byte, and 32 of the 64 have a name; the others are dropped on
 * reading and written as zero. Flags are computed by two routes, from a user object and from its
 * text description, and both must agree.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "hotline/AccessBits.h"
#include "services/Userlist.h"
#include "tests/hotline/HotlineTestBytes.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace UHotline;
using hltest::Bytes;
using hltest::Hex;
using quortest::TextOf;

// Must name exactly the privileges that have a bit, because the maps All() builds from it are
// compared for equality with whole conversion results.
const StringVector kPrivilegesWithBits = {
    "delete-files",   "upload-files",     "download-files",  "rename-files",        "move-files",
    "create-folders", "delete-folders",   "rename-folders",  "move-folders",        "read-chat",
    "send-chat",      "create-chat",      "create-users",    "delete-users",        "read-users",
    "modify-users",   "read-news",        "post-news",       "kick-users",          "cannot-be-kicked",
    "get-user-info",  "upload-anywhere",  "use-any-name",    "dont-show-agreement", "comment-files",
    "comment-folders", "view-drop-boxes", "make-aliases",    "send-broadcast",      "upload-folders",
    "download-folders", "send-private"};

StringMap All(const char* value) {
    StringMap map;
    for (const std::string& name : kPrivilegesWithBits) map[name] = value;
    return map;
}

// The granted names of a converted bitmap.
StringVector Granted(const StringMap& privileges) {
    StringVector names;
    for (const auto& [name, value] : privileges)
        if (value == "yes") names.push_back(name);
    return names;
}

TEST(AccessBits, BitmapsReadAsPrivileges) {
    struct Case {
        const char* bytes;
        StringVector granted;
    };
    // Bit 0 is 0x80 of the first byte and bit 7 is 0x01, so 80 in the second byte is bit 8,
    // "move-folders". The row 00 0C 30 00 7C 7F FF FF sets just the 32 unnamed bits, and the
    // ten-byte row shows that bytes after the eighth are ignored.
    const std::vector<Case> cases = {
        {"00 00 00 00 00 00 00 00", {}},
        {"80 00 00 00 00 00 00 00", {"delete-files"}},
        {"01 00 00 00 00 00 00 00", {"rename-folders"}},
        {"00 80 00 00 00 00 00 00", {"move-folders"}},
        {"00 00 00 00 00 80 00 00", {"send-private"}},
        {"00 00 00 10 00 00 00 00", {"dont-show-agreement"}},
        {"00 0C 30 00 7C 7F FF FF", {}},
        {"00 00 00 00 00 80 00 00 FF FF", {"send-private"}},
    };
    for (const Case& c : cases) {
        const StringMap privileges = AccessBitsToPrivileges(Bytes(c.bytes));
        EXPECT_EQ(privileges.size(), 32u) << c.bytes;
        EXPECT_EQ(Granted(privileges), c.granted) << c.bytes;
    }
    EXPECT_EQ(AccessBitsToPrivileges(Bytes("FF FF FF FF FF FF FF FF")), All("yes"));
    EXPECT_EQ(AccessBitsToPrivileges(std::string(8, '\0')), All("no"));
}

TEST(AccessBits, BitmapsShorterThanEightBytesAreRefused) {
    // The bytes have all bits set, so the length alone can cause the refusal.
    for (std::size_t size = 0; size < 8; ++size)
        EXPECT_EQ(TextOf<std::runtime_error>([&] { AccessBitsToPrivileges(std::string(size, '\xFF')); }),
                  "Hotline privileges are much longer than that usually")
            << size;
}

TEST(AccessBits, PrivilegesWriteOnlyExactYes) {
    struct Case {
        const char* name;
        StringMap privileges;
        const char* bytes;
    };
    // Case and blanks count in the value, and names without a bit are ignored. Granting all names
    // gives the mask of used bits: FF F3 CF FF 83 80 holds 8 + 6 + 6 + 8 + 3 + 1 = 32.
    const std::vector<Case> cases = {
        {"send-private", {{"send-private", "yes"}}, "00 00 00 00 00 80 00 00"},
        {"capitals", {{"delete-files", "YES"}}, "00 00 00 00 00 00 00 00"},
        {"blanks", {{"delete-files", " yes"}}, "00 00 00 00 00 00 00 00"},
        {"a number", {{"delete-files", "1"}}, "00 00 00 00 00 00 00 00"},
        {"no bit", {{"invisible", "yes"}, {"reload", "yes"}}, "00 00 00 00 00 00 00 00"},
        {"all", All("yes"), "FF F3 CF FF 83 80 00 00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(PrivilegesToAccessBits(c.privileges)), c.bytes) << c.name;
}

TEST(AccessBits, BitmapsRoundTripWithoutTheUnusedBits) {
    const StringVector samples = {"FF FF FF FF FF FF FF FF", "A5 5A 0F F0 12 34 56 78", "00 00 00 00 00 00 00 01"};
    const std::string used = Bytes("FF F3 CF FF 83 80 00 00");
    for (const std::string& sample : samples) {
        const std::string bitmap = Bytes(sample);
        std::string expected = bitmap;
        // For example, A5 5A 0F F0 12 34 56 78 is expected back as A5 52 0F F0 02 00 00 00.
        for (std::size_t i = 0; i < 8; ++i) expected[i] = char(expected[i] & used[i]);
        EXPECT_EQ(Hex(PrivilegesToAccessBits(AccessBitsToPrivileges(bitmap))), Hex(expected)) << sample;
    }
}

UUserlist::CUser User(const StringMap& privileges, const StringMap& attributes = {}) {
    return UUserlist::CUser(attributes, privileges);
}

// Erases the name instead of setting "no", so an absent privilege has to count as not granted.
StringMap AllBut(const char* name) {
    StringMap map = All("yes");
    map.erase(name);
    return map;
}

TEST(AccessBits, UserFlags) {
    struct Case {
        const char* name;
        UUserlist::CUser user;
        std::uint16_t flags;
    };
    // 0x20 stands while no privilege with a bit is granted, and 0x02 follows kick-users. 0x10 is
    // lost without read-chat but not without dont-show-agreement, which by itself still clears
    // 0x20 and so gives 0. A nonzero away-state adds 0x01. Attributes are read as numbers, so " 2"
    // counts as set while "0" and "yes" don't: deaf and no-chat together give 0x20 + 0x08 + 0x04 =
    // 0x2C.
    const std::vector<Case> cases = {
        {"nothing", User({}), 0x0020},
        {"only privileges without bits", User({{"invisible", "yes"}}), 0x0020},
        {"everything", User(All("yes")), 0x0012},
        {"all but the agreement", User(AllBut("dont-show-agreement")), 0x0012},
        {"all but read-chat", User(AllBut("read-chat")), 0x0002},
        {"only the agreement", User({{"dont-show-agreement", "yes"}}), 0},
        {"away", User({}, {{"away-state", "1"}}), 0x0021},
        {"away 0", User({}, {{"away-state", "0"}}), 0x0020},
        {"deaf and no chat", User({}, {{"deaf", "1"}, {"no-chat", " 2"}}), 0x002C},
        {"deaf 0 or a word", User({}, {{"deaf", "0"}, {"no-chat", "yes"}}), 0x0020},
        {"kick only", User({{"kick-users", "yes"}}), 0x0002},
        {"kick in capitals", User({{"kick-users", "Yes"}}), 0x0020},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetUserFlags(c.user), c.flags) << c.name;
        EXPECT_EQ(ReadUserEntryFields(c.user.Describe()).flags, c.flags) << c.name;
    }
}

TEST(AccessBits, UserEntriesReadFromDescriptionsAsFromTheUser) {
    StringMap quoting = All("no");
    quoting["send-chat"] = "yes";
    quoting["other"] = "x=\"y\" z";
    // Values hold quotes, backslashes, equals signs and a tab, and the keys "nameless" and "icons"
    // begin like keys that are looked up. A reader that split at the wrong character or matched a
    // key by its prefix would return wrong fields.
    const std::vector<UUserlist::CUser> users = {
        User({}),
        User(All("yes"), {{"name", "two words \"quoted\" and \\ 'single'"}, {"icon", "-3"}}),
        User(quoting, {{"name", "=eq=ual"}, {"icon", "128"}, {"away-state", "1"}, {"deaf", "1"}, {"nameless", "n"}}),
        User({{"invisible", "yes"}, {"kick-users", "yes"}}, {{"name", ""}, {"icon", "x"}, {"no-chat", "1"}}),
        User({{"invisible", "Yes"}}, {{"name", "tab\there"}, {"icons", "5"}}),
    };
    for (const UUserlist::CUser& user : users) {
        const std::string description = user.Describe();
        const UserEntryFields fields = ReadUserEntryFields(description);
        EXPECT_EQ(fields.flags, GetUserFlags(user)) << description;
        EXPECT_EQ(fields.name, user.GetAttribute("name")) << description;
        // Both sides go through a number conversion, so an icon of "x" or a missing one must come
        // out the same by either route.
        EXPECT_EQ(fields.icon, StringTo<short>(user.GetAttribute("icon"))) << description;
        EXPECT_EQ(fields.invisible, user.GetPrivilege("invisible") == "yes") << description;
    }
}

}  // namespace
