/*
 * Checks the text of log lines in two ways: by giving fixed times to the formatter, and by adding
 * rules, logging and reading the target files back. The second group shares one sink and one rule
 * list for the whole process, so its fixture creates the sink once and clears the rules around
 * each test. Those lines carry the current time, so their first 15 characters are checked against
 * the clock or skipped, and exact comparisons start at offset 16.
 */
#include <gtest/gtest.h>

#include <windows.h>


#include <cstdint>
#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include "tests/support/TestSupport.h"
#include "gui/LogImplWin32GUI.h"
#include "kernel/log/Log.h"

namespace {

using UKernel::Win32GUI::LogImpl;

SYSTEMTIME At(WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME time{};
    time.wYear = 2026;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

// With an empty source, the space before it goes too, and the colon follows the level directly.
TEST(LogLineTest, DateTimeFacilityLevelSourceAndMessage) {
    std::string line;
    ASSERT_TRUE(LogImpl::FormatLine(At(1, 5, 9, 3, 7), ULog::kFacilityUser, ULog::kLevelInfo,
                                    "hotline/5500", "hello", line));
    EXPECT_EQ(line, "Jan 05 09:03:07 user.info hotline/5500: hello");
    ASSERT_TRUE(LogImpl::FormatLine(At(12, 31, 23, 59, 58), ULog::kFacilityAccountChange,
                                    ULog::kLevelDebug, "", "no source", line));
    EXPECT_EQ(line, "Dec 31 23:59:58 account-change.debug: no source");
}

// Month 13, day 40 and hour 25 form no real date, which the formatter reports by returning false.
TEST(LogLineTest, UnformattableTimeGivesNoLine) {
    std::string line = "unchanged";
    EXPECT_FALSE(LogImpl::FormatLine(At(13, 40, 25, 61, 61), ULog::kFacilityUser, ULog::kLevelInfo,
                                     "", "x", line));
}

// Everything below writes through the program's one sink.
class LogSinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { UKernel::Win32GUI::CreateLogImpl(); }
    void SetUp() override { ULog::ClearRules(); }
    void TearDown() override { ULog::ClearRules(); }
    quortest::TempFolder folder_;
};

const std::regex kLinePattern(R"([A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d )");

SYSTEMTIME Now() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now;
}

// The stamps ("MMM dd HH:mm:ss") of every second from one reading to another.
std::set<std::string> StampsBetween(SYSTEMTIME from, const SYSTEMTIME& to) {
    // Dropping the milliseconds keeps each step on a whole second. From 10:00:00.900 to
    // 10:00:01.100, steps starting at .900 would pass the end and miss the stamp for :01.
    from.wMilliseconds = 0;
    // Both conversions treat the fields as UTC, so a local time comes back from its tick count
    // unshifted.
    const auto ticks = [](const SYSTEMTIME& time) {
        FILETIME file;
        SystemTimeToFileTime(&time, &file);
        return (std::uint64_t{file.dwHighDateTime} << 32) | file.dwLowDateTime;
    };
    std::set<std::string> stamps;
    // FILETIME counts units of 100 nanoseconds, so 10000000 is one second.
    for (std::uint64_t at = ticks(from); at <= ticks(to); at += 10000000) {
        const FILETIME file{static_cast<DWORD>(at), static_cast<DWORD>(at >> 32)};
        SYSTEMTIME time;
        FileTimeToSystemTime(&file, &time);
        std::string line;
        LogImpl::FormatLine(time, ULog::kFacilityUser, ULog::kLevelInfo, "", "", line);
        stamps.insert(line.substr(0, 15));
    }
    return stamps;
}

TEST_F(LogSinkTest, FileTargetsAreAppendedAndOpenedPerLine) {
    const std::string path = folder_.Join("server.log");
    ULog::AddRule("download", "info", path);
    ULog::AddRule("*", "*", "/dev/null");
    const SYSTEMTIME before = Now();
    ULog::Log(ULog::kFacilityDownload, ULog::kLevelInfo, "ft-peer", "first");
    const SYSTEMTIME after = Now();
    // Not held open between lines: the file can go away and come back.
    const std::string first = quortest::ReadFileBytes(path);
    ASSERT_TRUE(DeleteFileA(path.c_str()));
    ULog::Log(ULog::kFacilityDownload, ULog::kLevelInfo, "ft-peer", "second");
    ULog::Log(ULog::kFacilityDownload, ULog::kLevelInfo, "", "third");
    const std::string rest = quortest::ReadFileBytes(path);

    std::smatch match;
    ASSERT_TRUE(std::regex_search(first, match, kLinePattern));
    EXPECT_EQ(match.position(0), 0);
    // The clock may tick over between the two readings, so the stamp of any second in the range
    // passes.
    EXPECT_EQ(StampsBetween(before, after).count(first.substr(0, 15)), 1u) << first;
    EXPECT_EQ(first.substr(16), "download.info ft-peer: first\r\n");
    const auto secondEnd = rest.find("\r\n");
    ASSERT_NE(secondEnd, std::string::npos);
    EXPECT_EQ(rest.substr(16, secondEnd + 2 - 16), "download.info ft-peer: second\r\n");
    EXPECT_EQ(rest.substr(secondEnd + 2 + 16), "download.info: third\r\n");
}

TEST_F(LogSinkTest, UnopenableFileLosesTheLineQuietlyAndTheNextTargetGetsIt) {
    const std::string missingFolder = folder_.Join("no such folder");
    const std::string good = folder_.Join("good.log");
    // The bad target comes first, so a line in good.log shows that the failure doesn't end
    // delivery to later rules.
    ULog::AddRule("user", "info", missingFolder + "\\x.log");
    ULog::AddRule("user", "info", good);
    EXPECT_NO_THROW(ULog::LogInfo("lost"));
    EXPECT_FALSE(quortest::PathExists(missingFolder));
    const std::string written = quortest::ReadFileBytes(good);
    ASSERT_GT(written.size(), 16u);
    EXPECT_EQ(written.substr(16), "user.info: lost\r\n");
}

// Console targets reach the log window: GuiWindowsTest checks them there.

TEST_F(LogSinkTest, NewlinesInsideAMessageAreStoredAsCRLF) {
    const std::string path = folder_.Join("lines.log");
    ULog::AddRule("user", "info", path);
    ULog::LogInfo("one\ntwo\n");
    ULog::LogInfo("three");
    const std::string written = quortest::ReadFileBytes(path);
    // The two \n in the first message become CRLFs and the line ending adds one more, so the third
    // CRLF ends the first entry.
    const auto second = written.find("\r\n", written.find("\r\n", written.find("\r\n") + 2) + 2);
    ASSERT_NE(std::string::npos, second) << written;
    EXPECT_EQ("user.info: one\r\ntwo\r\n\r\n", written.substr(16, second + 2 - 16));
    EXPECT_EQ("user.info: three\r\n", written.substr(second + 2 + 16));
    // A \r already in front of \n is kept and gets another, so "b\r\n" becomes "b\r\r\n" before
    // the closing CRLF.
    EXPECT_EQ("a\r\n\r\nb\r\r\n\r\n", LogImpl::FileText("a\n\nb\r\n"));
}

}  // namespace
