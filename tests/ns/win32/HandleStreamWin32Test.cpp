/*
 * Exercises a Win32 file stream against real files in a temporary folder, covering open modes,
 * sharing between handles, positions, resizing, region locks and error reporting. A test typically
 * creates a file with known bytes, opens it through the Open helper, and checks results by
 * seeking, reading back through the stream, or reading the file's raw bytes. Because an open
 * writer shuts out other openings, streams are scoped so that they close before the raw bytes are
 * read. Failures are observed as exception texts and, in places, as log records captured by the
 * fixture's base class.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/LogRecorder.h"
#include "tests/support/StreamText.h"
#include "tests/support/TestSupport.h"
#include "kernel/object/Shared.h"
#include "ns/OpenMode.h"
#include "ns/win32/HandleStreamWin32.h"

namespace {

using ::testing::MatchesRegex;
using quortest::ReadText;
using quortest::ThrownMessage;
using quortest::WriteText;
using UNS::Win32::CHandleStreamWin32;
using u64 = std::uint64_t;
using Stream = CSharedPtr<CHandleStreamWin32>;

// These must stay constexpr: OR-ing two of them gives an int, and the braced Case table may narrow
// that back to uint8_t only because the value is a constant that fits.
constexpr std::uint8_t kIn = UNS::kOpenIn;
constexpr std::uint8_t kOut = UNS::kOpenOut;
constexpr std::uint8_t kApp = UNS::kOpenApp;
constexpr std::uint8_t kBinary = UNS::kOpenBinary;
constexpr std::uint8_t kTrunc = UNS::kOpenTrunc;

// A pattern rather than fixed text, since the source line and the error code vary. MatchesRegex
// must match the whole message, so extra text before or after it fails the test.
const char* const kSystemError = "HandleStreamWin32:\\d+: GetLastError\\(\\) returned \\d+";

// The shared pointer owns the stream, so a call whose result is discarded closes the file again at
// the end of the statement. Tests that only check whether an opening succeeds rely on this.
Stream Open(const std::string& path, std::uint8_t mode) {
    return Stream(CHandleStreamWin32::Open(path, mode));
}

class HandleStreamTest : public quortest::RecordingLogTest {
protected:
    std::string FileWith(const std::string& name, const std::string& bytes) {
        const std::string path = temp_.Join(name);
        quortest::WriteFileBytes(path, bytes);
        return path;
    }

    // GoogleTest builds a new fixture for each test and destroys it after the test body's locals,
    // so streams held there are released before this folder object goes.
    quortest::TempFolder temp_;
};

// Runs each mode combination twice, once on a missing path and once on a ten-byte file. "binary
// only" grants neither reading nor writing, yet opening, seeking and asking for the size still
// work.
TEST_F(HandleStreamTest, OpenModes) {
    struct Case {
        const char* name;
        std::uint8_t mode;
        bool createsMissing;
        bool readable, writable;
        u64 startOfTenBytes;  // the position after opening a 10-byte file
        u64 sizeOfTenBytes;   // and its size
    };
    const Case cases[] = {
        {"in", kIn, false, true, false, 0, 10},
        {"in binary", kIn | kBinary, false, true, false, 0, 10},
        {"out binary", kOut | kBinary, true, false, true, 0, 10},
        {"in out binary", kIn | kOut | kBinary, true, true, true, 0, 10},
        {"app out", kApp | kOut, true, false, true, 10, 10},
        {"app binary out", kApp | kBinary | kOut, true, false, true, 10, 10},
        {"app", kApp, true, false, true, 10, 10},
        {"out trunc", kOut | kTrunc, true, false, true, 0, 0},
        {"app out trunc", kApp | kOut | kTrunc, true, false, true, 0, 0},
        {"binary only", kBinary, false, false, false, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string missing = temp_.Join(std::string("missing ") + c.name);
        if (c.createsMissing) {
            EXPECT_EQ(Open(missing, c.mode)->GetSize(), 0u);
            EXPECT_EQ(quortest::ReadFileBytes(missing), "");
            EXPECT_TRUE(quortest::PathExists(missing));
        } else {
            // Code 2 is the Win32 file-not-found error. The check after it makes sure the refused
            // opening did not create the file as a side effect.
            EXPECT_EQ(ThrownMessage([&] { Open(missing, c.mode); }),
                      "Couldn't open " + missing + ": 2");
            EXPECT_FALSE(quortest::PathExists(missing));
        }

        const std::string path = FileWith(c.name, "0123456789");
        {
            Stream stream = Open(path, c.mode);
            // Seek with origin 1 and offset 0 moves nothing and returns the current position,
            // which is how these tests query it.
            EXPECT_EQ(stream->Seek(1, 0), c.startOfTenBytes);
            EXPECT_EQ(stream->GetSize(), c.sizeOfTenBytes);
            // Append modes start at 10, so without this rewind a read would find nothing and "abc"
            // would land after the digits.
            stream->Seek(0, 0);
            if (c.readable) {
                EXPECT_EQ(ReadText(*stream, 3), "012");
            } else {
                EXPECT_THAT(ThrownMessage([&] { ReadText(*stream, 3); }), MatchesRegex(kSystemError));
            }
            // A successful read has moved the position to 3; going back to 0 makes the write
            // replace the first three bytes.
            stream->Seek(0, 0);
            if (c.writable) {
                EXPECT_EQ(WriteText(*stream, "abc"), 3u);
            } else {
                EXPECT_THAT(ThrownMessage([&] { WriteText(*stream, "abc"); }),
                            MatchesRegex(kSystemError));
            }
        }
        const std::string kept = c.sizeOfTenBytes == 0 ? "" : "0123456789";
        // Writing "abc" at 0 replaces "012" and leaves the other seven digits, unless truncation
        // emptied the file first.
        const std::string written = c.sizeOfTenBytes == 0 ? "abc" : "abc3456789";
        EXPECT_EQ(quortest::ReadFileBytes(path), c.writable ? written : kept);
    }
}

TEST_F(HandleStreamTest, TruncWithoutWriteAccessFailsAndClosesTheFile) {
    const std::string path = FileWith("a", "0123456789");
    // The text is the system-call pattern, not "Couldn't open", so the opening itself succeeded
    // and a later step failed. The handle must then be released on the way out.
    EXPECT_THAT(ThrownMessage([&] { Open(path, kIn | kTrunc); }), MatchesRegex(kSystemError));
    EXPECT_EQ(quortest::ReadFileBytes(path), "0123456789");
    EXPECT_NO_THROW(Open(path, kOut));  // no handle left open
}

// "XY" goes to offset 10, then "ab" goes to offset 0 after the seek. If each write were forced to
// the end, the result would be "0123456789XYab".
TEST_F(HandleStreamTest, AppendPositionsAtTheEndOnce) {
    const std::string path = FileWith("a", "0123456789");
    {
        Stream stream = Open(path, kApp | kOut | kBinary);
        WriteText(*stream, "XY");
        stream->Seek(0, 0);
        WriteText(*stream, "ab");
    }
    EXPECT_EQ(quortest::ReadFileBytes(path), "ab23456789XY");
}

TEST_F(HandleStreamTest, AWriterExcludesEveryOtherOpeningReadersOnlyWriters) {
    const std::string path = FileWith("shared", "data");
    // Finding the prefix at index 0 is a starts-with test; the error number that follows it is
    // left unchecked.
    auto refused = [&](std::uint8_t mode) {
        return ThrownMessage([&] { Open(path, mode); }).rfind("Couldn't open " + path + ": ", 0) ==
               0;
    };
    {
        Stream writer = Open(path, kOut | kBinary);
        EXPECT_TRUE(refused(kOut | kBinary));
        EXPECT_TRUE(refused(kIn | kBinary));
    }
    {
        Stream reader = Open(path, kIn | kBinary);
        Stream secondReader = Open(path, kIn | kBinary);
        EXPECT_EQ(ReadText(*secondReader, 10), "data");
        EXPECT_TRUE(refused(kApp | kOut));
        EXPECT_TRUE(refused(kIn | kOut | kBinary));
    }
    EXPECT_NO_THROW(Open(path, kIn | kOut | kBinary));
}

TEST_F(HandleStreamTest, ReadsAndWritesMoveThePositionAndStopAtTheEnd) {
    Stream stream = Open(FileWith("a", "0123456789"), kIn | kOut | kBinary);
    EXPECT_EQ(ReadText(*stream, 4), "0123");
    EXPECT_EQ(stream->Seek(1, 0), 4u);
    // Asking for 100 bytes with six left gives a short read of those six.
    EXPECT_EQ(ReadText(*stream, 100), "456789");
    EXPECT_EQ(ReadText(*stream, 5), "");  // the end is no error
    EXPECT_EQ(stream->GetSize(), 10u);
    EXPECT_EQ(stream->Seek(1, 0), 10u);  // GetSize leaves the position
}

// A stream over no file at all shows which calls reach the platform.
TEST_F(HandleStreamTest, CountZeroTouchesNothing) {
    CHandleStreamWin32 nothing(nullptr, false);
    u64 count = 0;
    char byte = 0;
    EXPECT_NO_THROW(nothing.Read(count, &byte));
    EXPECT_NO_THROW(nothing.Write(count, &byte));
    EXPECT_EQ(count, 0u);
    count = 1;
    EXPECT_THAT(ThrownMessage([&] { nothing.Read(count, &byte); }), MatchesRegex(kSystemError));
    // The failed read must leave the caller's count as it was.
    EXPECT_EQ(count, 1u);
}

TEST_F(HandleStreamTest, MoreThan32BitsAtOnceIsRefusedBeforeAnyCall) {
    Stream stream = Open(FileWith("a", "0123456789"), kIn | kOut | kBinary);
    char tiny[16] = {};
    // One more than 32 bits can hold: cut down to 32 bits it would become 0 and pass as an empty
    // transfer. The 16-byte buffer is enough because the refusal comes before it is touched.
    u64 count = 0x100000000ULL;
    EXPECT_EQ(quortest::TextOf<std::logic_error>([&] { stream->Read(count, tiny); }),
              "Can't read more than 0xFFFFFFFF bytes at once");
    EXPECT_EQ(quortest::TextOf<std::logic_error>([&] { stream->Write(count, tiny); }),
              "Can't write more than 0xFFFFFFFF bytes at once");
    EXPECT_EQ(count, 0x100000000ULL);
    EXPECT_EQ(stream->Seek(1, 0), 0u);
    EXPECT_EQ(quortest::ReadFileBytes(temp_.Join("a")), "0123456789");
    // The largest count reaches the platform, which checks the whole buffer.
    count = 0xFFFFFFFFULL;
    EXPECT_THAT(ThrownMessage([&] { stream->Read(count, tiny); }), MatchesRegex(kSystemError));
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end. On ten bytes the
// steps run 10, 4, 4+3=7, 7-2=5, 10-1=9, then 10-3=7.
TEST_F(HandleStreamTest, SeekOrigins) {
    Stream stream = Open(FileWith("a", "0123456789"), kIn | kOut | kBinary);
    EXPECT_EQ(stream->Seek(2, 0), 10u);
    EXPECT_EQ(stream->Seek(0, 4), 4u);
    EXPECT_EQ(stream->Seek(1, 3), 7u);
    EXPECT_EQ(stream->Seek(1, -2), 5u);
    EXPECT_EQ(stream->Seek(2, -1), 9u);
    EXPECT_EQ(stream->Seek(7, -3), 7u);  // any other origin counts from the end
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { stream->Seek(0, -1); }), "Couldn't seek");
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { stream->Seek(1, -100); }), "Couldn't seek");
    EXPECT_EQ(stream->Seek(1, 0), 7u);  // a refused seek leaves the position
    const std::vector<quortest::LogRecord> logged = recorder().WithMessage("Couldn't seek");
    // One record for each of the two refused seeks above.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].level, ULog::kLevelDebug);
    EXPECT_THAT(logged[0].source, MatchesRegex("HandleStreamWin32:\\d+"));

    // Seeking past the end is allowed. Writing three bytes at 110 makes the size 113, and the gap
    // from 10 to 109 reads back as 100 zero bytes.
    EXPECT_EQ(stream->Seek(0, 110), 110u);
    EXPECT_EQ(WriteText(*stream, "end"), 3u);
    EXPECT_EQ(stream->GetSize(), 113u);
    stream->Seek(0, 10);
    EXPECT_EQ(ReadText(*stream, 200), std::string(100, '\0') + "end");
}

TEST_F(HandleStreamTest, SetSizeKeepsThePosition) {
    Stream stream = Open(FileWith("a", std::string(1000, 'x')), kIn | kOut | kBinary);
    stream->Seek(0, 500);
    stream->SetSize(0);
    EXPECT_EQ(stream->GetSize(), 0u);
    // The position stays at 500 even though the file is now empty.
    EXPECT_EQ(stream->Seek(1, 0), 500u);
    stream->SetSize(600);
    EXPECT_EQ(stream->GetSize(), 600u);
    EXPECT_EQ(stream->Seek(1, 0), 500u);
    stream->Seek(0, 0);
    // Growing again yields zeros, not the old 'x' bytes, and the read stops at 600.
    EXPECT_EQ(ReadText(*stream, 1000), std::string(600, '\0'));

    Stream reader = Open(FileWith("b", "0123456789"), kIn);
    reader->Seek(0, 4);
    EXPECT_THAT(ThrownMessage([&] { reader->SetSize(2); }), MatchesRegex(kSystemError));
    EXPECT_EQ(reader->GetSize(), 10u);
}

// Both handles are opened for reading because a writer would keep the second one out. The first
// lock covers bytes 2 to 5, so a request for 0 to 2 collides at byte 2 and fails at once instead
// of waiting, while 6 to 9 is free.
TEST_F(HandleStreamTest, ALockExcludesAnotherHandleUntilUnlocked) {
    const std::string path = FileWith("a", "0123456789");
    Stream first = Open(path, kIn);
    Stream second = Open(path, kIn);
    first->LockRegion(2, 4, false);  // exclusive whatever the flag says
    EXPECT_THAT(ThrownMessage([&] { second->LockRegion(0, 3, true); }), MatchesRegex(kSystemError));
    EXPECT_NO_THROW(second->LockRegion(6, 4, false));  // beside it
    EXPECT_THAT(ThrownMessage([&] { first->UnlockRegion(2, 3, false); }),
                MatchesRegex(kSystemError));  // only the exact range unlocks
    first->UnlockRegion(2, 4, false);
    EXPECT_NO_THROW(second->LockRegion(0, 3, true));
}

TEST_F(HandleStreamTest, FlushAndEveryFailureOfTheSystemCalls) {
    Stream stream = Open(temp_.Join("a"), kOut);
    WriteText(*stream, "data");
    EXPECT_NO_THROW(stream->Flush());

    CHandleStreamWin32 nothing(nullptr, false);
    u64 count = 1;
    char byte = 0;
    // The lambdas share count by reference, so a failed Read has to leave it at 1; with 0, the
    // following Write would do nothing and not throw. SetSize reports the seek message because
    // seeking is the first step of it to fail.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { nothing.Flush(); }, kSystemError},
        {[&] { nothing.LockRegion(0, 1, true); }, kSystemError},
        {[&] { nothing.UnlockRegion(0, 1, true); }, kSystemError},
        {[&] { nothing.Read(count, &byte); }, kSystemError},
        {[&] { nothing.Write(count, &byte); }, kSystemError},
        {[&] { nothing.Seek(0, 0); }, "Couldn't seek"},
        {[&] { nothing.GetSize(); }, "Couldn't get file size"},
        {[&] { nothing.SetSize(0); }, "Couldn't seek"},
    };
    for (const auto& c : cases) {
        // Clearing first ties the count below to this one call: each failure must be logged
        // exactly once, with the same text as the exception.
        recorder().Clear();
        const std::string text = ThrownMessage(c.first);
        EXPECT_THAT(text, MatchesRegex(c.second));
        ASSERT_EQ(recorder().WithMessage(text).size(), 1u) << text;
    }
}

}  // namespace
