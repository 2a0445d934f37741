/*
 * Checks UBuildNumber::CChecker against local HTTP services with scripted replies. Each Check
 * fetches a reply, stores its "latest" value as the latest build number and announces a build
 * newer than the running one in the log. That number is static and outlives a test, so TearDown
 * sets it back to 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "directory/UpdateCheck.h"
#include "kernel/core/BuildNumber.h"
#include "tests/directory/HttpResponder.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/NetTestSupport.h"

namespace {

// Winsock must be started before the first socket call; one object at namespace scope covers all
// tests here.
const quortest::WinsockForTests winsock;
constexpr char kNewVersion[] =
    "A new version of Quor Server is available on the Quor Server website at http://www.quorserver.invalid/";

class UpdateCheckTest : public quortest::RecordingLogTest {
protected:
    void TearDown() override {
        UBuildNumber::SetLatestBuildNumber(0);
        RecordingLogTest::TearDown();
    }
    std::size_t Announced() { return recorder().WithMessage(kNewVersion).size(); }
};

// Each Check consumes one reply, measured against build 703. 704 is announced on both of its
// replies, as an earlier announcement is not remembered; 12 is stored although it is older, and
// "x" is stored as 0.
TEST_F(UpdateCheckTest, TheLatestBuildIsStoredAndOnlyANewerOneIsAnnounced) {
    EXPECT_EQ(UBuildNumber::GetBuildNumber(), 703);
    EXPECT_EQ(UBuildNumber::GetLatestBuildNumber(), 0);
    quortest::HttpResponder service({"latest=703", "other=1 latest=704", "latest=704", "latest=12", "latest=x"});
    UBuildNumber::CChecker checker(service.Url("/latest/"));
    const struct {
        std::int32_t latest;
        std::size_t announced;
    } checks[] = {{703, 0}, {704, 1}, {704, 2}, {12, 2}, {0, 2}};
    for (const auto& expected : checks) {
        checker.Check();
        EXPECT_EQ(UBuildNumber::GetLatestBuildNumber(), expected.latest);
        EXPECT_EQ(Announced(), expected.announced);
    }
    ASSERT_EQ(service.Requests().size(), 5u);
    EXPECT_EQ(service.Requests()[0].rfind("GET /latest/ HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(recorder().WithMessage(kNewVersion)[0].level, ULog::kLevelCrit);
}

// The status plays no part: the 404 changes nothing only because its text has no "latest", while
// the 500 does store 705.
TEST_F(UpdateCheckTest, AnErrorPageIsAReplyLikeAnyOther) {
    quortest::HttpResponder service({"Not here", "latest=705"}, SIZE_MAX, {404, 500});
    UBuildNumber::CChecker checker(service.Url("/latest/"));
    checker.Check();
    EXPECT_EQ(UBuildNumber::GetLatestBuildNumber(), 0);
    checker.Check();
    EXPECT_EQ(UBuildNumber::GetLatestBuildNumber(), 705);
}

TEST_F(UpdateCheckTest, AReplyWithoutLatestOrAFailedTransferChangesNothing) {
    // A value other than 0, so that a failed check that wrote 0 would show.
    UBuildNumber::SetLatestBuildNumber(704);
    {
        quortest::HttpResponder service({"", "version=800"});
        UBuildNumber::CChecker checker(service.Url("/latest/"));
        checker.Check();
        checker.Check();
    }
    // Nobody listens there any more.
    quortest::DatagramReceiver unusedPort;
    UBuildNumber::CChecker("http://127.0.0.1:" + std::to_string(unusedPort.port) + "/latest/").Check();
    // One that takes the connection and never answers: the check ends.
    quortest::SilentService silent;
    // Short time limits of its own keep this check from holding up the test run.
    UBuildNumber::CChecker(silent.Url("/latest/"), {1, 2}).Check();
    // The program's own address names no host: nothing leaves the machine.
    UBuildNumber::CChecker().Check();
    EXPECT_EQ(UBuildNumber::GetLatestBuildNumber(), 704);
    EXPECT_EQ(Announced(), 0u);
}

}  // namespace
