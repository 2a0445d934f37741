#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <regex>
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

TEST(LogLineTest, DateTimeFacilityLevelSourceAndMessage) {
    std::string line;
    ASSERT_TRUE(LogImpl::FormatLine(At(1, 5, 9, 3, 7), ULog::kFacilityUser, ULog::kLevelInfo,
                                    "hotline/5500", "hello", line));
    EXPECT_EQ(line, "Jan 05 09:03:07 user.info hotline/5500: hello");
    ASSERT_TRUE(LogImpl::FormatLine(At(12, 31, 23, 59, 58), ULog::kFacilityAccountChange,
                                    ULog::kLevelDebug, "", "no source", line));
    EXPECT_EQ(line, "Dec 31 23:59:58 account-change.debug: no source");
}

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

TEST_F(LogSinkTest, FileTargetsAreAppendedAndOpenedPerLine) {
    const std::string path = folder_.Join("server.log");
    ULog::AddRule("download", "info", path);
    ULog::AddRule("*", "*", "/dev/null");
    ULog::Log(ULog::kFacilityDownload, ULog::kLevelInfo, "ft-peer", "first");
    // Not held open between lines: the file can go away and come back.
    const std::string first = quortest::ReadFileBytes(path);
    ASSERT_TRUE(DeleteFileA(path.c_str()));
    ULog::Log(ULog::kFacilityDownload, ULog::kLevelInfo, "ft-peer", "second");
    ULog::Log(ULog::kFacilityDownload, ULog::kLevelInfo, "", "third");
    const std::string rest = quortest::ReadFileBytes(path);

    std::smatch match;
    ASSERT_TRUE(std::regex_search(first, match, kLinePattern));
    EXPECT_EQ(match.position(0), 0);
    EXPECT_EQ(first.substr(16), "download.info ft-peer: first\r\n");
    const auto secondEnd = rest.find("\r\n");
    ASSERT_NE(secondEnd, std::string::npos);
    EXPECT_EQ(rest.substr(16, secondEnd + 2 - 16), "download.info ft-peer: second\r\n");
    EXPECT_EQ(rest.substr(secondEnd + 2 + 16), "download.info: third\r\n");
}

TEST_F(LogSinkTest, UnopenableFileLosesTheLineQuietly) {
    ULog::AddRule("*", "*", folder_.Join("no such folder\\x.log"));
    EXPECT_NO_THROW(ULog::LogInfo("lost"));
}

TEST_F(LogSinkTest, ConsoleTargetsGoToStandardErrorNullNowhere) {
    const std::string path = folder_.Join("stderr.txt");
    std::fflush(stderr);
    const int saved = _dup(2);
    ASSERT_NE(saved, -1);
    FILE* capture = std::fopen(path.c_str(), "wb");
    ASSERT_NE(capture, nullptr);
    _dup2(_fileno(capture), 2);

    ULog::AddRule("kernel", "*", "/dev/stdout");
    ULog::AddRule("kernel", "crit", "/dev/stderr");
    ULog::AddRule("kernel", "crit", "/dev/null");
    ULog::Log(ULog::kFacilityKernel, ULog::kLevelCrit, "kernel", "to the window");

    std::fflush(stderr);
    _dup2(saved, 2);
    _close(saved);
    std::fclose(capture);
    const std::string text = quortest::ReadFileBytes(path);
    const std::regex twoLines(
        R"(([A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d kernel\.crit kernel: to the window\r?\n){2})");
    EXPECT_TRUE(std::regex_match(text, twoLines)) << text;
}

}  // namespace
