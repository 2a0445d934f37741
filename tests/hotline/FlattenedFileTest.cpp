// The flattened file's bytes as tables: the header and INFO fork a writer
// makes, the fork headers, the sizes a resumed download sends and
// announces, the piece sizes, the checks on an upload's first bytes and
// the name a completed upload takes.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "hotline/FlattenedFile.h"
#include "tests/hotline/HotlineTestBytes.h"

namespace {

using namespace UHotline;
using hltest::Bytes;
using hltest::Hex;

// One row pairs a FlattenedInfo with the whole head it should give, as hex text whose spaces are
// there for reading; label names the row when it fails.
struct HeadCase {
    const char* label;
    FlattenedInfo info;
    const char* hex;
};

// Both rows can be checked by hand. The INFO size is 74 bytes plus name and comment, so the empty
// row gives 0x4A and "a.txt" with "hi" gives 74 + 5 + 2 = 81 = 0x51. The info's fourth value moves
// both dates: 86400 is 0x15180, and 7C25B080 + 15180 = 7C270200.
const HeadCase kHeadCases[] = {
    {"nothing known", {0x3F3F3F3F, 0x3F3F3F3F, 0, 0, "", ""},
     "46494C50 0001 00000000000000000000000000000000 0003"
     "494E464F 00000000 00000000 0000004A"
     "414D4143 3F3F3F3F 3F3F3F3F 00000000 00000100"
     "0000000000000000000000000000000000000000000000000000000000000000"
     "0770 0000 7C25B080 0770 0000 7C25B080"
     "0000 0000 0000"},
    {"text file", {0x54455854, 0x74747874, 0, 86400, "a.txt", "hi"},
     "46494C50 0001 00000000000000000000000000000000 0003"
     "494E464F 00000000 00000000 00000051"
     "414D4143 54455854 74747874 00000000 00000100"
     "0000000000000000000000000000000000000000000000000000000000000000"
     "0770 0000 7C25B080 0770 0000 7C270200"
     "0000 0005 612E747874 0002 6869"},
};

TEST(FlattenedFileTest, HeadHoldsTheFilpHeaderAndTheInfoFork) {
    // The expected text goes through Bytes and Hex too, so both sides are spaced alike and a
    // failure prints readable hex instead of raw bytes.
    for (const HeadCase& c : kHeadCases)
        EXPECT_EQ(Hex(FlattenedHead(c.info)), Hex(Bytes(c.hex))) << c.label;
}

// Both strings are over what a 16-bit length can hold: a plain narrowing would write 70000 as 4464
// and 65536 as 0, while the text behind it kept its full size.
TEST(FlattenedFileTest, NameAndCommentAreCutTo65535BytesAndInfoSizeFollows) {
    FlattenedInfo info;
    info.name = std::string(70000, 'n');
    info.comment = std::string(65536, 'c');
    const std::string head = FlattenedHead(info);
    // Asserted, since the offsets below rest on this size and substr throws when it starts past
    // the end.
    ASSERT_EQ(head.size(), 24u + 16 + 74 + 65535 + 65535);
    EXPECT_EQ(Hex(head.substr(36, 4)), Hex(Bytes("00020048")));  // 74 + 2 * 65535
    EXPECT_EQ(Hex(head.substr(24 + 16 + 70, 2)), "FF FF");
    EXPECT_EQ(Hex(head.substr(24 + 16 + 72 + 65535, 2)), "FF FF");
}

TEST(FlattenedFileTest, ForkHeaders) {
    EXPECT_EQ(Hex(ForkHeader(kDataFork, 0x01020304)), Hex(Bytes("44415441 00000000 00000000 01020304")));
    EXPECT_EQ(Hex(ForkHeader(kResourceFork, 0)), Hex(Bytes("4D414352 00000000 00000000 00000000")));
    EXPECT_EQ(Hex(ForkHeaderPrefix(kDataFork)), Hex(Bytes("44415441 00000000 00000000")));
}

TEST(FlattenedFileTest, TotalSizeCountsHeadForkHeadersAndForkBytes) {
    FlattenedInfo info;
    info.name = "a.txt";
    info.comment = "hi";
    const std::string head = FlattenedHead(info);
    // 24 + 16 + 74 + 5 + 2, then DATA's 12 + 4 and MACR's 16 header bytes.
    EXPECT_EQ(FlattenedTotalSize(head, 0, 0), 153u);
    // The head is 121 bytes and the fork headers add 32, so 121 + 32 + 1000 + 20 = 1173.
    EXPECT_EQ(FlattenedTotalSize(head, 1000, 20), 1173u);
    EXPECT_EQ(FlattenedTotalSize(head, 0xFFFFFFFF, 0), 152u);  // modulo 2^32
}

TEST(FlattenedFileTest, ChunkSizes) {
    // The rows fit a tenth of the rest, held between 262144 and 2097152 and cut to the rest
    // itself: 2621450 gives 262145, just over the floor, and 20971520 reaches the cap exactly.
    const struct {
        std::uint64_t rest, piece;
    } cases[] = {{0, 0},
                 {1000, 1000},
                 {262144, 262144},
                 {1000000, 262144},
                 {2621450, 262145},
                 {5000000, 500000},
                 {20971520, 2097152},
                 {4000000000u, 2097152}};
    for (const auto& c : cases) EXPECT_EQ(ChunkSize(c.rest), c.piece) << c.rest;
}

// A resumed download announces what it sends: each fork from its own
// offset, an offset at or past a fork's end sending none of it.
TEST(FlattenedFileTest, BytesToSendOfAResumedDownload) {
    using Forks = CHotlineResume::Forks;
    // Sizes are unsigned, so an offset beyond the fork has to be caught before subtracting: 100 -
    // 120 would wrap to a huge number. With both offsets the sum is 60 + 30 = 90.
    const struct {
        const char* label;
        std::uint64_t data, resource;
        Forks resume;
        std::uint64_t bytes;
    } cases[] = {
        {"no resume", 100, 50, {}, 150},
        {"data offset", 100, 50, {{kDataFork, 40}}, 110},
        {"resource offset", 100, 50, {{kResourceFork, 20}}, 130},
        {"both offsets", 100, 50, {{kDataFork, 40}, {kResourceFork, 20}}, 90},
        {"data fork complete", 100, 50, {{kDataFork, 100}}, 50},
        {"both complete", 100, 50, {{kDataFork, 100}, {kResourceFork, 50}}, 0},
        {"data offset past its fork", 100, 50, {{kDataFork, 120}}, 50},
        {"resource offset past its fork", 100, 50, {{kResourceFork, 60}}, 100},
        {"other fork types", 100, 50, {{0x494E464F, 30}}, 150},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BytesToSend(c.data, c.resource, CHotlineResume(c.resume)), c.bytes) << c.label;
}

// Builds 40 bytes: the 24-byte file header and the 16-byte header of the first fork, with no fork
// body behind it. The parameter types matter, since ToBytes writes two bytes for forks and four
// for infoSize.
std::string Start(const char* magic, const char* firstFork, std::uint32_t infoSize, std::uint16_t forks = 3) {
    return std::string(magic, 4) + Bytes("0001") + std::string(16, '\0') + UHotline::ToBytes(forks) +
           std::string(firstFork, 4) + std::string(8, '\0') + UHotline::ToBytes(infoSize);
}

TEST(FlattenedFileTest, StartOfAnUploadIsChecked) {
    const struct {
        const char* label;
        std::string bytes;
        const char* failure;
    } cases[] = {
        {"wrong magic", Start("FILE", "INFO", 74), "Wrong magic for upload file"},
        {"first fork is data", Start("FILP", "DATA", 74), "First chunk is not info chunk"},
        {"info too small", Start("FILP", "INFO", 67), "Info chunk is too small"},
    };
    for (const auto& c : cases) {
        try {
            ReadFlattenedStart(c.bytes.data());
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // rows run.
            ADD_FAILURE() << c.label;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.failure) << c.label;
        }
    }
    // 68 is accepted, one above the row that fails. The count 2 differs from the default 3, so it
    // must come from the bytes.
    const FlattenedStart start = ReadFlattenedStart(Start("FILP", "INFO", 68, 2).data());
    EXPECT_EQ(start.forkCount, 2);
    EXPECT_EQ(start.infoSize, 68u);
}

TEST(FlattenedFileTest, ForkHeaderIsRead) {
    const ForkHead head = ReadForkHeader(Bytes("4D414352 00000001 00000002 00012345").data());
    EXPECT_EQ(head.type, kResourceFork);
    EXPECT_EQ(head.size, 0x12345u);
}

// Only a ".ilc" that ends the name is the partial suffix.
TEST(FlattenedFileTest, CompletedUploadNameStripsExactlyTheSuffix) {
    // The suffix matches in either case and comes off once, so "a.ilc.ilc" keeps one. A bare
    // ".ilc" stays whole, as stripping it would leave an empty name.
    const struct {
        const char* partial;
        const char* completed;
    } cases[] = {
        {"report.txt.ilc", "report.txt"}, {"Report.ILC", "Report"},     {"a.ilc.ilc", "a.ilc"},
        {"x.ilc.txt", "x.ilc.txt"},       {"notes.ilcx", "notes.ilcx"}, {".ilc", ".ilc"},
        {"a.ilc", "a"},                   {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(CompletedUploadName(c.partial), c.completed) << c.partial;
}

}  // namespace
