/*
 * Pins the wire format of the values carried in transaction fields, with multi-byte numbers in
 * big-endian order. Values are written through a common Serialize that appends to a buffer; paths
 * and resume data are also read with Unserialize, from a pointer and a 16-bit size. Reading a path
 * skips reserved and trailing bytes, but a path cut short, an incomplete resume head or a wrong
 * magic throws a protocol error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hotline/FieldValues.h"
#include "hotline/ProtocolErrors.h"
#include "tests/hotline/HotlineTestBytes.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace UHotline;
using hltest::Bytes;
using hltest::Hex;
using quortest::TextOf;

std::string Written(const CSerializableHotlineObject& value) {
    std::string out = "prefix";
    value.Serialize(out);
    EXPECT_EQ(out.substr(0, 6), "prefix") << "Serialize must only append";
    return out.substr(6);
}

TEST(FieldValues, WriteTheirBytes) {
    struct Case {
        const char* name;
        // A factory and not the object itself, because a vector copies its initializer list and a
        // unique_ptr can't be copied.
        std::function<std::unique_ptr<CSerializableHotlineObject>()> value;
        std::string bytes;
    };
    using P = std::unique_ptr<CSerializableHotlineObject>;
    // Numbers from 0 to 32767 take two bytes, while 40000 and -1 take four. Encoded strings store
    // 255 minus each byte, so 'a', 0x61, becomes 0x9E. A file entry writes the sum of its third
    // and fourth arguments modulo 2^32, so 0xFFFFFFFF + 2 gives 1. Dates hold the year 1904 and
    // the seconds since it began: Unix time 0 is 2082844800, or 0x7C25B080, and one second before
    // 1904 wraps to FF FF FF FF.
    const std::vector<Case> cases = {
        {"number 0", [] { return P(new CHotlineNumber(std::uint32_t{0})); }, Bytes("00 00")},
        {"number 32767", [] { return P(new CHotlineNumber(std::uint32_t{32767})); }, Bytes("7F FF")},
        {"number 32768", [] { return P(new CHotlineNumber(std::uint32_t{32768})); }, Bytes("00 00 80 00")},
        {"u16 40000", [] { return P(new CHotlineNumber(std::uint16_t{40000})); }, Bytes("00 00 9C 40")},
        {"signed -1", [] { return P(new CHotlineNumber(std::int16_t{-1})); }, Bytes("FF FF FF FF")},
        {"string", [] { return P(new CHotlineString(std::string("a\0b", 3))); }, Bytes("61 00 62")},
        {"empty string", [] { return P(new CHotlineString("")); }, ""},
        {"encoded abc", [] { return P(new CHotlineEncodedString("abc")); }, Bytes("9E 9D 9C")},
        {"empty login", [] { return P(new CHotlineEncodedString("")); }, ""},
        {"folder of 12", [] { return P(new CHotlineFileEntry(0x666C6472, 0, 0, 12, "F")); },
         Bytes("66 6C 64 72 00 00 00 00 00 00 00 0C 00 00 00 00 00 00 00 01 46")},
        {"file", [] { return P(new CHotlineFileEntry(0x54455854, 0x74747874, 0x01020304, 0, "ab")); },
         Bytes("54 45 58 54 74 74 78 74 01 02 03 04 00 00 00 00 00 00 00 02 61 62")},
        {"sizes wrap", [] { return P(new CHotlineFileEntry(0, 0, 0xFFFFFFFF, 2, "")); },
         Bytes("00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00")},
        {"empty path", [] { return P(new CHotlinePath()); }, Bytes("00 00")},
        {"path", [] { return P(new CHotlinePath({"ab", "", "c"})); },
         Bytes("00 03  00 00 02 61 62  00 00 00  00 00 01 63")},
        {"user", [] { return P(new CHotlineUser(1, 0x80, 0x12, "Zoe")); },
         Bytes("00 01 00 80 00 12 00 03 5A 6F 65")},
        {"date 1970", [] { return P(new CHotlineDate(0)); }, Bytes("07 70 00 00 7C 25 B0 80")},
        {"date before 1904", [] { return P(new CHotlineDate(-2082844801)); }, Bytes("07 70 00 00 FF FF FF FF")},
        {"date 1904", [] { return P(new CHotlineDate(-2082844800)); }, Bytes("07 70 00 00 00 00 00 00")},
        {"resume", [] {
             // The resource fork is given first but DATA is written first, so the output doesn't
             // follow the order of the argument.
             return P(new CHotlineResume({{CHotlineResume::kResourceFork, 5}, {CHotlineResume::kDataFork, 100}}));
         },
         Bytes("52 46 4C 54 00 01") + std::string(34, '\0') + Bytes("00 02") +
             Bytes("44 41 54 41 00 00 00 64 00 00 00 00 00 00 00 00") +
             Bytes("4D 41 43 52 00 00 00 05 00 00 00 00 00 00 00 00")},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(Written(*c.value())), Hex(c.bytes)) << c.name;
}

TEST(FieldValues, FileEntryNameLengthIsAFullWord) {
    // 70000 doesn't fit in 16 bits; cut to two bytes, the length would read as 70000 - 65536 =
    // 4464.
    const std::string name(70000, 'n');
    const std::string bytes = Written(CHotlineFileEntry(0, 0, 0, 0, name));
    ASSERT_EQ(bytes.size(), 20 + name.size());
    EXPECT_EQ(ReadBigEndian32(bytes.data() + 16), 70000u);
}

TEST(FieldValues, PathComponentsLongerThan255AreRefusedKeepingWhatWasWritten) {
    EXPECT_EQ(Written(CHotlinePath({std::string(255, 'x')})).substr(0, 5), Bytes("00 01 00 00 FF"));
    std::string out;
    const std::string text = TextOf<std::runtime_error>(
        [&] { CHotlinePath({"a", std::string(256, 'x')}).Serialize(out); });
    EXPECT_EQ(text, "Directory name too long");
    // The count of 2 and the whole component "a" remain, with nothing of the one that threw, so a
    // caller can't take the buffer as unchanged after the exception.
    EXPECT_EQ(Hex(out), "00 02 00 00 01 61");
}

struct PathCase {
    const char* name;
    std::string bytes;
    StringVector components;
};

TEST(FieldValues, PathsReadFromClients) {
    // A path is a two-byte count, then two reserved bytes, a length byte and the name for each
    // component. No bytes, count 0 and count 65535 all give an empty path. Colons and the
    // characters 3F 2A ("?*") are dropped from names, and a component left empty keeps its place
    // in the list.
    const std::vector<PathCase> cases = {
        {"no bytes, as clients send for the root", "", {}},
        {"count 0", Bytes("00 00"), {}},
        {"count 65535, whatever follows", Bytes("FF FF 00"), {}},
        {"one", Bytes("00 01 00 00 03 61 62 63"), {"abc"}},
        {"reserved bytes ignored", Bytes("00 02 12 34 01 61 FF FF 01 62"), {"a", "b"}},
        {"trailing bytes ignored", Bytes("00 01 00 00 01 61 99 99"), {"a"}},
        {"a colon dropped", Bytes("00 01 00 00 03 61 3A 62"), {"ab"}},
        {"nothing valid stays empty", Bytes("00 02 00 00 02 3F 2A 00 00 01 61"), {"", "a"}},
        {"empty component", Bytes("00 01 00 00 00"), {""}},
    };
    for (const PathCase& c : cases) {
        const CHotlinePath path = CHotlinePath::Unserialize(c.bytes.data(), std::uint16_t(c.bytes.size()));
        EXPECT_EQ(path.Components(), c.components) << c.name;
    }
}

TEST(FieldValues, TruncatedPathsAreProtocolErrors) {
    // No bytes at all are valid but one byte isn't, since the count needs two. The other cases end
    // before the components they promise: "name cut" declares 4 characters and has 3.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"one byte", Bytes("00")},
        {"one byte, not zero", Bytes("01")},
        {"count 2, one component", Bytes("00 02 00 00 01 61")},
        {"head cut", Bytes("00 01 00 00")},
        {"name cut", Bytes("00 01 00 00 04 61 62 63")},
    };
    for (const auto& [name, bytes] : cases) {
        // A C++17 lambda can't capture a structured binding by name, so the bytes are copied into
        // b.
        const std::string text = TextOf<object_too_short>(
            [&, b = bytes] { CHotlinePath::Unserialize(b.data(), std::uint16_t(b.size())); });
        EXPECT_EQ(text, "Protocol inconsistency: Object too small for a path") << name;
    }
}

// Matching ignores case and finds the words inside a longer name, but doesn't join neighbouring
// components.
TEST(FieldValues, PathsTestEachComponentForDropBoxesAndUploads) {
    EXPECT_TRUE(CHotlinePath({"Files", "My Drop Box"}).HasDropBox());
    EXPECT_FALSE(CHotlinePath({"drop", "box"}).HasDropBox());
    EXPECT_TRUE(CHotlinePath({"Uploads", "x"}).HasUploadOrDropBox());
    EXPECT_TRUE(CHotlinePath({"drop box"}).HasUploadOrDropBox());
    EXPECT_FALSE(CHotlinePath({"up", "load"}).HasUploadOrDropBox());
    EXPECT_FALSE(CHotlinePath().HasDropBox());
}

// The count is separate from the forks, so a case can promise more entries than it holds. The head
// is 4 + 2 + 34 + 2 = 42 bytes and each entry 4 + 4 + 8 = 16.
std::string ResumeBytes(const char* magic, std::uint16_t version, std::uint16_t count,
                        const std::vector<std::pair<std::string, std::uint32_t>>& forks) {
    std::string bytes = std::string(magic, 4) + ToBytes(version) + std::string(34, '\0') + ToBytes(count);
    for (const auto& [type, offset] : forks) bytes += type + ToBytes(offset) + std::string(8, '\0');
    return bytes;
}

CHotlineResume ReadResume(const std::string& bytes) {
    return CHotlineResume::Unserialize(bytes.data(), std::uint16_t(bytes.size()));
}

TEST(FieldValues, ResumeDataReadFromClients) {
    using Forks = CHotlineResume::Forks;
    constexpr auto kData = CHotlineResume::kDataFork;
    constexpr auto kRsrc = CHotlineResume::kResourceFork;
    struct Case {
        const char* name;
        std::string bytes;
        std::uint16_t version;
        Forks forks;
    };
    // Unlike a path, resume data may hold fewer entries than its count, and the complete ones are
    // kept. 58 bytes are 42 + 16, the head and one entry; cutting at 73 leaves the second entry
    // one byte short, so it is dropped.
    const std::vector<Case> cases = {
        {"no forks", ResumeBytes("RFLT", 1, 0, {}), 1, {}},
        {"any version", ResumeBytes("RFLT", 7, 1, {{"DATA", 9}}), 7, {{kData, 9}}},
        {"both", ResumeBytes("RFLT", 1, 2, {{"DATA", 100}, {"MACR", 5}}), 1, {{kData, 100}, {kRsrc, 5}}},
        {"count 2, 58 bytes", ResumeBytes("RFLT", 1, 2, {{"DATA", 100}}), 1, {{kData, 100}}},
        {"count 2, entry cut", ResumeBytes("RFLT", 1, 2, {{"DATA", 100}, {"MACR", 5}}).substr(0, 73), 1,
         {{kData, 100}}},
        {"later entry wins", ResumeBytes("RFLT", 1, 2, {{"DATA", 1}, {"DATA", 2}}), 1, {{kData, 2}}},
    };
    for (const Case& c : cases) {
        const CHotlineResume resume = ReadResume(c.bytes);
        EXPECT_EQ(resume.Magic(), CHotlineResume::kMagic) << c.name;
        EXPECT_EQ(resume.Version(), c.version) << c.name;
        EXPECT_EQ(resume.GetForks(), c.forks) << c.name;
    }
    // A fork missing from the data reads as offset 0, not as an error.
    EXPECT_EQ(ReadResume(ResumeBytes("RFLT", 1, 1, {{"DATA", 9}})).GetForkOffset(kRsrc), 0u);
}

TEST(FieldValues, MalformedResumeDataIsAProtocolError) {
    // 41 bytes are one less than the fixed head, so even a count of 0 can't be read in full.
    EXPECT_EQ(TextOf<object_too_short>([] { ReadResume(ResumeBytes("RFLT", 1, 0, {}).substr(0, 41)); }),
              "Protocol inconsistency: Object too small for a resume entry");
    EXPECT_EQ(TextOf<wrong_magic>([] { ReadResume(ResumeBytes("RFLX", 1, 0, {})); }),
              "Protocol inconsistency: Wrong magic for resume object");
}

// Bytes survive the round trip when they have the writer's own form: zero reserved bytes, nothing
// trailing and DATA before MACR.
TEST(FieldValues, CanonicalBytesRoundTrip) {
    for (const std::string& bytes : {Bytes("00 00"), Bytes("00 02 00 00 01 61 00 00 02 62 63")}) {
        const CHotlinePath path = CHotlinePath::Unserialize(bytes.data(), std::uint16_t(bytes.size()));
        EXPECT_EQ(Hex(Written(path)), Hex(bytes));
    }
    for (const std::string& bytes : {ResumeBytes("RFLT", 1, 0, {}), ResumeBytes("RFLT", 1, 1, {{"MACR", 3}}),
                                     ResumeBytes("RFLT", 1, 2, {{"DATA", 0xFFFFFFFF}, {"MACR", 0}})}) {
        EXPECT_EQ(Hex(Written(ReadResume(bytes))), Hex(bytes));
    }
}

TEST(FieldValues, UsersCompareEveryMember) {
    // Each inequality below changes a single member, so a comparison that skipped one would fail
    // on its line.
    const CHotlineUser user(1, 2, 3, "n");
    EXPECT_EQ(user, CHotlineUser(1, 2, 3, "n"));
    EXPECT_NE(user, CHotlineUser(9, 2, 3, "n"));
    EXPECT_NE(user, CHotlineUser(1, 9, 3, "n"));
    EXPECT_NE(user, CHotlineUser(1, 2, 9, "n"));
    EXPECT_NE(user, CHotlineUser(1, 2, 3, "m"));
}

}  // namespace
