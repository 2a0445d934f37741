/*
 * Exercises chunked shifting and copying, string writes and a window stream that exposes one range
 * of another stream. Each test fills an in-memory stream with known bytes, makes a call, then
 * compares the bytes left behind and the recorded reads, writes, locks or flushes. Short transfers
 * are forced through the memory stream's readLimit and writeLimit, which stay set until a test
 * changes them. The window tests share a fixture whose source is larger than the window on both
 * sides.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/stream/Stream.h"
#include "tests/support/MemoryStream.h"
#include "tests/support/TestSupport.h"

namespace {

using ::testing::ElementsAre;
using u64 = std::uint64_t;

using quortest::CMemoryStream;
using quortest::Held;

// Bytes that differ from their neighbours, so a misplaced byte shows.
std::string Pattern(size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    unsigned value = seed;
    for (char& c : bytes) {
        // Unsigned arithmetic wraps by definition, so a seed gives the same bytes on every run and
        // tests can call this again instead of keeping a copy.
        value = value * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat after a short
        // period.
        c = static_cast<char>(value >> 16);
    }
    return bytes;
}

using quortest::ThrownMessage;

TEST(StreamShift, ZeroDistanceReadsAndWritesNothing) {
    Held<CMemoryStream> stream(new CMemoryStream(Pattern(1000)));
    stream->ShiftStream(10, 0);
    EXPECT_TRUE(stream->reads.empty());
    EXPECT_TRUE(stream->writes.empty());
}

// The target lies behind the source, so the move must run from the end. Starting at the front
// would overwrite the next 1000 bytes before they were read.
TEST(StreamShift, MovesChunksFromTheEndAndKeepsTheBytes) {
    const std::string head = Pattern(7, 2), body = Pattern(100000, 3);
    const u64 distance = 1000;  // smaller than a chunk: source and target overlap
    Held<CMemoryStream> stream(new CMemoryStream(head + body));
    // The shift moves what fits below size minus distance, so the stream is first grown by the
    // distance. Without this the last 1000 bytes of the body would be lost.
    stream->SetSize(head.size() + body.size() + distance);
    stream->reads.clear();

    stream->ShiftStream(head.size(), distance);

    // The end is 100007, so the chunks start at 59047, 18087 and 7, and the last one holds the
    // remaining 100000 - 81920 = 18080 bytes.
    const u64 end = head.size() + body.size();
    EXPECT_THAT(stream->reads,
                ElementsAre(CMemoryStream::Access{end - 40960, 40960},
                            CMemoryStream::Access{end - 81920, 40960},
                            CMemoryStream::Access{head.size(), 18080}));
    EXPECT_THAT(stream->Counts(stream->writes), ElementsAre(40960, 40960, 18080));
    EXPECT_EQ(stream->data.substr(0, head.size()), head);
    // The gap is not cleared: offsets 7 to 1006 still hold the first 1000 bytes of the old body,
    // and the caller is expected to fill them.
    EXPECT_EQ(stream->data.substr(head.size(), distance), body.substr(0, distance));
    EXPECT_EQ(stream->data.substr(head.size() + distance), body);
}

TEST(StreamShift, NothingToMoveAtOrPastTheEnd) {
    Held<CMemoryStream> stream(new CMemoryStream(Pattern(100)));
    stream->ShiftStream(100, 5);
    // 95 + 5 is exactly the size, so no byte has a place to go. In the next call 10 plus the
    // largest distance would wrap to 9 and look like a position inside the stream.
    stream->ShiftStream(95, 5);
    stream->ShiftStream(10, std::numeric_limits<u64>::max());  // no wrap round
    EXPECT_TRUE(stream->reads.empty());
}

TEST(StreamShift, ShortReadAndShortWriteFail) {
    Held<CMemoryStream> stream(new CMemoryStream(Pattern(50000)));
    stream->readLimit = 100;
    EXPECT_EQ(ThrownMessage([&] { stream->ShiftStream(0, 10); }),
              "ShiftStream(): Couldn't read buffer, uh-oh");
    // The read limit is lifted again because a chunk is read before it is written, and the read
    // error would otherwise hide the write error.
    stream->readLimit = std::numeric_limits<u64>::max();
    stream->writeLimit = 100;
    EXPECT_EQ(ThrownMessage([&] { stream->ShiftStream(0, 10); }),
              "ShiftStream(): Couldn't write buffer, triple uh-oh");
}

TEST(StreamCopy, CopiesInChunksBetweenStreams) {
    const std::string bytes = Pattern(100010);
    Held<CMemoryStream> source(new CMemoryStream(bytes));
    Held<CMemoryStream> target(new CMemoryStream(std::string(20, 'x')));

    // The arguments are destination offset, source offset and count. Bytes 10 to 100009 of the
    // source land at offset 5, so 5 of the 20 old characters survive.
    target->CopyFromStream(source.get(), 5, 10, 100000);

    EXPECT_THAT(source->Counts(source->reads), ElementsAre(40960, 40960, 18080));
    EXPECT_THAT(target->Counts(target->writes), ElementsAre(40960, 40960, 18080));
    EXPECT_EQ(target->data, std::string(5, 'x') + bytes.substr(10));
}

TEST(StreamCopy, ShortSourceFailsAfterTheWholeChunks) {
    Held<CMemoryStream> source(new CMemoryStream(Pattern(90000)));
    Held<CMemoryStream> target(new CMemoryStream());
    // 90000 bytes hold two whole chunks and 8080 more, while the third read wants 18080. The
    // incomplete chunk is dropped, but the two chunks already written stay in the target.
    EXPECT_EQ(ThrownMessage([&] { target->CopyFromStream(source.get(), 0, 0, 100000); }),
              "CopyFromStream(): Couldn't read buffer, uh-oh");
    EXPECT_THAT(target->Counts(target->writes), ElementsAre(40960, 40960));
    target->writeLimit = 10;
    EXPECT_EQ(ThrownMessage([&] { target->CopyFromStream(source.get(), 0, 0, 100); }),
              "CopyFromStream(): Couldn't write buffer, uh-oh");
    EXPECT_THROW(target->CopyFromStream(nullptr, 0, 0, 1), std::logic_error);
}

// Copying inside one stream works like memmove, whichever way the ranges
// overlap.
TEST(StreamCopy, CopyWithinOneStreamDoesNotCorrupt) {
    struct Case {
        u64 destination, source, count;
    };
    // The first case needs a copy from the back, the second one from the front. The third has
    // separate ranges whose target ends exactly at 110000, and the last copies a range onto
    // itself.
    for (const Case& c : {Case{1000, 0, 100000}, Case{0, 1000, 100000}, Case{60000, 100, 50000},
                          Case{7, 7, 500}}) {
        SCOPED_TRACE(testing::Message() << c.destination << " <- " << c.source);
        const std::string bytes = Pattern(110000);
        Held<CMemoryStream> stream(new CMemoryStream(bytes));
        std::string expected = bytes;
        // The expected bytes come from a second, untouched string, so overlap cannot affect them.
        std::memmove(&expected[c.destination], &bytes[c.source], c.count);

        stream->CopyFromStream(stream.get(), c.destination, c.source, c.count);

        EXPECT_TRUE(stream->data == expected);
    }
}

TEST(StreamString, CopyFromStringWritesPiecesOfAChunk) {
    Held<CMemoryStream> stream(new CMemoryStream());
    const std::string bytes = Pattern(40961);
    // One byte more than a chunk gives a second write of a single byte at 3 + 40960 = 40963.
    stream->CopyFromString(bytes, 3);
    EXPECT_THAT(stream->writes, ElementsAre(CMemoryStream::Access{3, 40960},
                                            CMemoryStream::Access{40963, 1}));
    EXPECT_EQ(stream->data.substr(3), bytes);

    stream->writes.clear();
    // An empty string writes nothing but still moves the position to the given offset.
    stream->CopyFromString("", 17);
    EXPECT_TRUE(stream->writes.empty());
    EXPECT_EQ(stream->position, 17u);

    stream->writeLimit = 1;
    EXPECT_EQ(ThrownMessage([&] { stream->CopyFromString("ab", 0); }),
              "CopyFromStream(): Couldn't write buffer, uh-oh");
}

TEST(StreamString, AppendStringWritesAtTheEnd) {
    Held<CMemoryStream> stream(new CMemoryStream("0123456789"));
    stream->AppendString("abc");
    EXPECT_EQ(stream->data, "0123456789abc");
    EXPECT_EQ(stream->writes.size(), 1u);
    stream->writeLimit = 2;
    EXPECT_EQ(ThrownMessage([&] { stream->AppendString("xyz"); }), "Couldn't append string");
}

// Sets a window on bytes 100 to 199 of a 300-byte source. The 100 bytes on either side reveal any
// access that strays outside.
class WindowTest : public ::testing::Test {
protected:
    WindowTest()
        : bytes(Pattern(300)),
          source(new CMemoryStream(bytes)),
          window(new UNS::CVirtualInputStream(source.get(), 100, 100)) {}

    // Read() takes the count by reference and lowers it to what was delivered, so the buffer is
    // cut to that length. At the window's end this gives an empty string.
    std::string ReadWindow(u64 count) {
        std::string buffer(count, '\0');
        window->Read(count, &buffer[0]);
        buffer.resize(count);
        return buffer;
    }

    // The order of these members matters: each is built from the one before it, and destruction
    // runs the other way, window first.
    const std::string bytes;
    Held<CMemoryStream> source;
    Held<UNS::CVirtualInputStream> window;
};

TEST_F(WindowTest, ReadsOnlyItsRange) {
    EXPECT_EQ(window->GetSize(), 100u);
    EXPECT_EQ(ReadWindow(150), bytes.substr(100, 100));
    EXPECT_EQ(ReadWindow(10), "");
    EXPECT_EQ(window->Seek(0, 10), 10u);
    EXPECT_EQ(ReadWindow(5), bytes.substr(110, 5));
    // The read of 5 bytes from offset 10 left the position at 15, so seeking 5 from the current
    // position gives 20.
    EXPECT_EQ(window->Seek(1, 5), 20u);
    EXPECT_EQ(window->Seek(2, 0), 100u);
}

TEST_F(WindowTest, PositionIsClampedToTheWindow) {
    struct Case {
        int whence;
        std::int64_t offset;
        u64 expected;
    };
    const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (const Case& c : {Case{0, -50, 0}, Case{1, -1000, 0}, Case{2, -101, 0}, Case{0, kMin, 0},
                          Case{2, 50, 100}, Case{0, 150, 100}, Case{1, kMax, 100}}) {
        SCOPED_TRACE(testing::Message() << c.whence << " " << c.offset);
        // Relative seeks depend on the current position, so each case starts at 40. Adding the
        // largest offset to 40 would overflow a signed 64-bit integer, yet the result must be the
        // window's end, 100.
        window->Seek(0, 40);
        EXPECT_EQ(window->Seek(c.whence, c.offset), c.expected);
        EXPECT_EQ(ReadWindow(1000), bytes.substr(100 + c.expected, 100 - c.expected));
    }
}

TEST_F(WindowTest, WritesStayInsideTheWindow) {
    window->Seek(0, -20);  // clamped to the window's start
    u64 count = 3;
    window->Write(count, "abc");
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(source->data.substr(100, 3), "abc");

    // Five bytes before the end is offset 95, or 195 in the source. Of the ten bytes offered five
    // fit, and the count reports that.
    window->Seek(2, -5);
    count = 10;
    window->Write(count, "0123456789");
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(source->data.substr(195, 5), "01234");
    EXPECT_EQ(source->data.substr(200), bytes.substr(200));
    EXPECT_EQ(source->data.substr(0, 100), bytes.substr(0, 100));
    EXPECT_EQ(source->data.size(), bytes.size());

    // The position is at the end and the window cannot grow, so the append comes up short and
    // throws.
    EXPECT_EQ(ThrownMessage([&] { window->AppendString("x"); }), "Couldn't append string");
}

TEST_F(WindowTest, LocksOnlyInsideTheWindow) {
    window->LockRegion(90, 10, true);
    window->UnlockRegion(0, 100, false);
    EXPECT_THAT(source->locks, ElementsAre(std::make_tuple(u64(190), u64(10), true)));
    EXPECT_THAT(source->unlocks, ElementsAre(std::make_tuple(u64(100), u64(100), false)));
    // 90 + 20 passes the end plainly. The other two sums wrap round to 1, so a check that merely
    // added offset and length would let them through.
    const u64 huge = std::numeric_limits<u64>::max();
    for (auto region : {std::make_pair(u64(90), u64(20)), std::make_pair(huge, u64(2)),
                        std::make_pair(u64(2), huge)}) {
        EXPECT_EQ(ThrownMessage([&] { window->LockRegion(region.first, region.second, false); }),
                  "LockRegion() called out of bounds");
        EXPECT_EQ(ThrownMessage([&] { window->UnlockRegion(region.first, region.second, false); }),
                  "LockRegion() called out of bounds");
    }
    // The counts are unchanged, so refused regions never reached the source.
    EXPECT_EQ(source->locks.size(), 1u);
    EXPECT_EQ(source->unlocks.size(), 1u);
}

TEST_F(WindowTest, SetSizeIsRefusedAndFlushReachesTheSource) {
    EXPECT_THROW(
        {
            try {
                window->SetSize(10);
            } catch (const std::logic_error& error) {
                EXPECT_STREQ(error.what(), "Can't set size on a virtual stream");
                // Rethrown so that the surrounding EXPECT_THROW still sees the exception after its
                // text has been checked.
                throw;
            }
        },
        std::logic_error);
    EXPECT_EQ(source->data.size(), 300u);
    window->Flush();
    EXPECT_EQ(source->flushes, 1);
}

// The source's other holder finds its position as it left it, so a window
// can be copied into its own source.
TEST_F(WindowTest, LeavesTheSourcePositionAlone) {
    source->Seek(0, 7);
    ReadWindow(20);
    window->Seek(0, 50);
    EXPECT_EQ(source->position, 7u);

    // Here the source is both the target and, through the window, the origin. Reading the window
    // must not disturb the position at which the copy writes.
    source->CopyFromStream(window.get(), 0, 0, 50);
    EXPECT_EQ(source->data.substr(0, 50), bytes.substr(100, 50));
}

TEST(WindowLife, HoldsOneReferenceToItsSource) {
    Held<CMemoryStream> source(new CMemoryStream("abc"));
    // A plain pointer, because the test drops the window's single reference itself. Once Release()
    // has returned 0 the window is gone and its reference to the source with it.
    auto* window = new UNS::CVirtualInputStream(source.get(), 0, 3);
    EXPECT_EQ(source->GetRefCount(), 2);
    EXPECT_EQ(window->Release(), 0);
    EXPECT_EQ(source->GetRefCount(), 1);
}

}  // namespace
