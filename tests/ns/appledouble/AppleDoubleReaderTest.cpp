/*
 * Checks how an AppleDouble side file is parsed and what a reader does to it over its lifetime.
 * Tables of hand-built files pair bytes with either the expected entries or the expected error,
 * and a loop opens a reader on each. The lifetime tests count references to the stream and compare
 * its bytes after release, because a writable reader stores its table when it is destroyed and a
 * read-only one must not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ns/appledouble/AppleDoubleReader.h"
#include "tests/ns/appledouble/SideFileTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using namespace adtest;
using UNS::AppleDoubleEntry;
using UNS::CAppleDoubleReader;

// An entry reduced to the numbers the tests compare. The equality and output operators below let
// whole vectors of these be compared and printed when a test fails.
struct Room {
    u32 id, offset, length, room;
};

struct AcceptedCase {
    const char* name;
    std::string bytes;
    // The largest 64-bit value stands for a file that is not live, meaning shorter than the 26
    // bytes of a header.
    u64 dataStart;
    std::vector<Room> entries;  // ascending id
};

std::vector<Room> RoomsOf(const CAppleDoubleReader& reader) {
    std::vector<Room> rooms;
    for (const auto& [id, e] : reader.Entries()) rooms.push_back({e.id, e.offset, e.length, e.room});
    return rooms;
}

bool operator==(const Room& a, const Room& b) {
    return a.id == b.id && a.offset == b.offset && a.length == b.length && a.room == b.room;
}
std::ostream& operator<<(std::ostream& out, const Room& r) {
    return out << "{" << r.id << ", " << r.offset << ", " << r.length << ", room " << r.room << "}";
}

std::vector<AcceptedCase> AcceptedFiles() {
    // Two descriptors end at 26 + 2 * 12 = 50, one at 38. An entry's room runs to the next
    // non-empty entry or the end of the file: in the gap row, 5 bytes at 50 with the next entry at
    // 90 have a room of 40. Zero-length entries are moved to the data start, so an offset of 70 is
    // reported as 80 where the first real data lies at 80.
    const u64 two = 26 + 24;  // end of two descriptors
    return {
        {"empty file is not live", "", ~u64{0}, {}},
        {"25 bytes are not live", std::string(25, '\x7F'), ~u64{0}, {}},
        {"header alone, count 0", SideFile({}), 26, {}},
        {"plain version 2", SideFile({}, 0, 2), 26, {}},
        {"new layout of 146 bytes", SideFile({}, 146), 26, {}},
        {"one entry to the end, slack counted in its room",
         SideFile({{2, 38, 10}}, 100), 38, {{2, 38, 10, 62}}},
        {"touching entries, listed against offset order",
         SideFile({{9, two + 4, 16}, {4, two, 4}}, two + 20), two,
         {{4, two, 4, 4}, {9, two + 4, 16, 16}}},
        {"entry ending exactly at the end", SideFile({{2, 38, 62}}, 100), 38, {{2, 38, 62, 62}}},
        {"zero-length entries take the data start",
         SideFile({{4, 70, 0}, {9, 70, 0}, {2, 80, 20}}, 100), 80,
         {{2, 80, 20, 20}, {4, 80, 0, 0}, {9, 80, 0, 0}}},
        {"only zero-length entries: data start is the descriptors' end",
         SideFile({{4, 90, 0}}, 100), 38, {{4, 38, 0, 0}}},
        {"zero-length entry at the very end", SideFile({{4, 100, 0}}, 100), 38, {{4, 38, 0, 0}}},
        {"ids above 255 are kept", SideFile({{0x102, 38, 2}}, 40), 38, {{0x102, 38, 2, 2}}},
        {"gap between entries belongs to the first",
         SideFile({{2, 90, 10}, {4, two, 5}}, 100), two,
         {{2, 90, 10, 10}, {4, two, 5, 90 - two}}},
    };
}

TEST(AppleDoubleParse, AcceptedLayouts) {
    for (const AcceptedCase& c : AcceptedFiles()) {
        SCOPED_TRACE(c.name);
        Held<CMemoryStream> stream(new CMemoryStream(c.bytes));
        Held<CAppleDoubleReader> reader(new CAppleDoubleReader(stream.get(), true));
        EXPECT_EQ(reader->DataStart(), c.dataStart);
        EXPECT_EQ(reader->FileLength(), c.bytes.size());
        EXPECT_EQ(RoomsOf(*reader), c.entries);
        EXPECT_EQ(stream->data, c.bytes);
        EXPECT_FALSE(stream->readPastEnd);
        // A writable reader would turn a file this short into a new layout of 146 bytes, so there
        // is no table to compare.
        if (c.bytes.size() < 26) continue;

        // What a writable reader writes back decodes to the same table.
        Held<CMemoryStream> copy(new CMemoryStream(c.bytes));
        { Held<CAppleDoubleReader> writer(new CAppleDoubleReader(copy.get(), false)); }
        // The writer above is already released, so its write-back is in the copy. Tables are
        // compared and not bytes, since descriptors may come back in another order and zero-length
        // entries with another offset.
        Held<CAppleDoubleReader> reread(new CAppleDoubleReader(copy.get(), true));
        EXPECT_EQ(RoomsOf(*reread), c.entries);
        EXPECT_EQ(copy->data.size(), c.bytes.size());
    }
}

TEST(AppleDoubleParse, IndexNumbersDescriptorsInFileOrder) {
    Held<CMemoryStream> stream(new CMemoryStream(SideFile({{9, 62, 16}, {2, 78, 2}}, 80)));
    Held<CAppleDoubleReader> reader(new CAppleDoubleReader(stream.get(), true));
    // The index follows the position in the file, counted from 0, and not the id: 9 is listed
    // first although the table sorts 2 before it.
    EXPECT_EQ(reader->Entries().at(9).index, 0);
    EXPECT_EQ(reader->Entries().at(2).index, 1);
}

struct RefusedCase {
    const char* name;
    std::string bytes;
    std::string message;
    // Tells a layout the reader rejects from a stream that ends too early.
    bool formatError;  // format_inconsistent, else a plain read failure
    // Rows with 100 claim more bytes than they have. The size check then passes, and the read of
    // one particular field comes up short.
    u64 claimedSize = CMemoryStream::kNoLimit;
};

// Many rows sit right at a limit: three descriptors need 62 bytes and the file has 50, offset 37
// lies one byte inside a descriptor area ending at 38, and 38 + 63 passes the end of 100 by one.
// The length 0xFFFFFFDA plus 38 is exactly 2^32, which a 32-bit sum would wrap to 0 and accept.
std::vector<RefusedCase> RefusedFiles() {
    // Messages count descriptors from 1 in file order. In the overlap row this is id 9, which
    // covers 50 to 55 and so runs into id 4 at 55.
    const std::string chunk2 = "Chunk #2";
    return {
        {"AppleSingle magic", SideFile({}, 0, 1, 0x00051600), "Magic not found", true},
        {"version 0", SideFile({}, 0, 0), "Version not supported", true},
        {"version 2 as 0x00020000", SideFile({}, 0, 0x00020000), "Version not supported", true},
        {"version 3", SideFile({}, 0, 3), "Version not supported", true},
        {"count 3 in 50 bytes", SideFile({{2, 62, 0}, {4, 62, 0}}, 50).replace(25, 1, "\x03"),
         "File too small to hold all entries", true},
        {"ids 2 and 258", SideFile({{2, 50, 1}, {258, 51, 1}}, 60),
         chunk2 + " has non-unique id 258", true},
        {"zero-length entry at offset 0", SideFile({{2, 50, 1}, {4, 0, 0}}, 60),
         chunk2 + " has an inconsistent offset", true},
        {"offset inside the descriptors", SideFile({{2, 37, 1}}, 60),
         "Chunk #1 has an inconsistent offset", true},
        {"zero-length entry beyond the end", SideFile({{2, 50, 1}, {4, 61, 0}}, 60),
         chunk2 + " has an inconsistent length", true},
        {"one byte past the end", SideFile({{2, 38, 63}}, 100),
         "Chunk #1 has an inconsistent length", true},
        {"offset and length reach 2^32", SideFile({{2, 38, 0xFFFFFFDA}}, 100),
         "Chunk #1 has an inconsistent length", true},
        {"two non-empty entries at one offset", SideFile({{2, 50, 1}, {4, 50, 2}}, 60),
         chunk2 + " begins where another non-0-sized entry begins", true},
        {"overlap names the lower offset", SideFile({{4, 55, 5}, {9, 50, 6}}, 60),
         chunk2 + " overlaps with next chunk", true},
        {"short magic", std::string(3, '\0'), "Couldn't read magic", false, 100},
        {"short version", SideFile({}).substr(0, 6), "Couldn't read version", false, 100},
        {"short count", SideFile({}).substr(0, 25), "Couldn't read number of entries", false, 100},
        {"short id", SideFile({{2, 50, 1}}).substr(0, 28), "Couldn't read entry id", false, 100},
        {"short offset", SideFile({{2, 50, 1}}).substr(0, 32), "Couldn't read offset", false, 100},
        {"short length", SideFile({{2, 50, 1}}).substr(0, 36), "Couldn't read length", false, 100},
    };
}

TEST(AppleDoubleParse, RefusedLayoutsWithTheirMessages) {
    quortest::LogRecorder& log = quortest::RecordAllLogs();
    for (const RefusedCase& c : RefusedFiles()) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the count of matching lines below belongs to this file
        // alone.
        log.Clear();
        Held<CMemoryStream> stream(new CMemoryStream(c.bytes));
        stream->claimedSize = c.claimedSize;
        bool formatError = false;
        std::string message = "<nothing thrown>";
        try {
            // Opened as writable on purpose: a constructor that throws never gets its destructor
            // run, so no write-back may reach the refused file.
            Held<CAppleDoubleReader> reader(new CAppleDoubleReader(stream.get(), false));
        } catch (const CAppleDoubleReader::format_inconsistent& error) {
            formatError = true;
            message = error.what();
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(formatError, c.formatError);
        EXPECT_EQ(stream->data, c.bytes) << "a refused file is left untouched";
        EXPECT_EQ(stream->GetRefCount(), 1) << "no reference taken";
        // A refusal is logged once, at debug level, with the same text as the exception.
        const auto logged = log.WithMessage(c.message);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].level, ULog::kLevelDebug);
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(logged[0].source.rfind("AppleDoubleReader:", 0), 0u) << logged[0].source;
    }
    ULog::ClearRules();
}

TEST(AppleDoubleParse, TooLongLastEntryIsRefused) {
    // 2^32 bytes from the last entry to the end: a size only a claim can give.
    Held<CMemoryStream> stream(new CMemoryStream(SideFile({{2, 38, 1}}, 39)));
    // The stored length is just 1; it is the room up to the end of the file that reaches 2^32 and
    // no longer fits 32 bits. One byte less, below, is the largest room accepted.
    stream->claimedSize = 38 + (u64{1} << 32);
    EXPECT_EQ(ThrownMessage([&] { Held<CAppleDoubleReader>(new CAppleDoubleReader(stream.get(), true)); }),
              "Chunk #1 too long for AppleSingle/AppleDouble (more than 2^32 bytes)");
    stream->claimedSize = 38 + 0xFFFFFFFFull;
    Held<CAppleDoubleReader> reader(new CAppleDoubleReader(stream.get(), true));
    EXPECT_EQ(reader->Entries().at(2).room, 0xFFFFFFFFu);
}

TEST(AppleDoubleReaderLife, HoldsTheStreamUntilDestroyed) {
    Held<CMemoryStream> stream(new CMemoryStream(SideFile({}, 146)));
    auto* reader = new CAppleDoubleReader(stream.get(), true);
    // One reference is the test's own and one the reader's; releasing the reader gives its
    // reference back.
    EXPECT_EQ(stream->GetRefCount(), 2);
    reader->Release();
    EXPECT_EQ(stream->GetRefCount(), 1);
}

TEST(AppleDoubleReaderLife, ReadOnlyReaderWritesNothingBack) {
    const std::string bytes = SideFile({{9, 62, 16}, {2, 78, 2}}, 80);
    Held<CMemoryStream> stream(new CMemoryStream(bytes));
    { Held<CAppleDoubleReader> reader(new CAppleDoubleReader(stream.get(), true)); }
    EXPECT_EQ(stream->data, bytes);
    Held<CMemoryStream> empty(new CMemoryStream());
    { Held<CAppleDoubleReader> reader(new CAppleDoubleReader(empty.get(), true)); }
    EXPECT_EQ(empty->data, "");
}

TEST(AppleDoubleReaderLife, WritableReaderOnAnEmptyFileLeavesTheNewLayout) {
    Held<CMemoryStream> stream(new CMemoryStream());
    { Held<CAppleDoubleReader> reader(new CAppleDoubleReader(stream.get(), false)); }
    // Opening and releasing is enough to create the file, without any entry being set.
    EXPECT_EQ(stream->data, SideFile({}, 146));
}

TEST(AppleDoubleReaderLife, WriteBackKeepsVersionTwoAndSortsDescriptors) {
    std::string bytes = SideFile({{9, 62, 16}, {2, 78, 2}}, 80, 2);
    Held<CMemoryStream> stream(new CMemoryStream(bytes));
    { Held<CAppleDoubleReader> reader(new CAppleDoubleReader(stream.get(), false)); }
    // The descriptors are written by ascending id, so 2 now precedes 9. Offsets, file size and
    // version number stay the same.
    EXPECT_EQ(stream->data, SideFile({{2, 78, 2}, {9, 62, 16}}, 80, 2));
}

TEST(AppleDoubleReaderLife, WriteBackFailureInTheDestructorIsDropped) {
    Held<CMemoryStream> stream(new CMemoryStream(SideFile({{2, 38, 2}}, 40)));
    auto* reader = new CAppleDoubleReader(stream.get(), false);
    // Set after construction, so the write-back on release is what fails. An exception leaving a
    // destructor would normally end the program, so the reader has to swallow it and still let go
    // of the stream.
    stream->failWritesFrom = 0;
    EXPECT_NO_THROW(reader->Release());
    EXPECT_EQ(stream->GetRefCount(), 1);
}

}  // namespace
