#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ns/transfer/BandwidthThrottleManager.h"
#include "tests/ns/transfer/TransferTestSupport.h"

namespace {

using UBandwidthThrottleManager::CBandwidthThrottle;

constexpr std::uint32_t kUserA = 5;
constexpr std::uint32_t kUserB = 6;

// A throttle on a clock the test turns by hand.
class BandwidthThrottleTest : public ::testing::Test {
protected:
    std::uint64_t Ask(std::uint32_t user, std::uint64_t wanted) {
        return throttle_.GetPermittedBytesCount(user, wanted);
    }
    void NextSecond() { ++now_; }

    std::int32_t now_ = 1000;
    CBandwidthThrottle throttle_{[this] { return now_; }};
};

TEST_F(BandwidthThrottleTest, WithoutLimitsAllIsGrantedAndNothingIsCharged) {
    EXPECT_EQ(Ask(kUserA, 1u << 30), 1u << 30);
    EXPECT_EQ(Ask(kUserA, 1u << 30), 1u << 30);
    // A limit switched on within the second starts it from 0.
    throttle_.SetLimits(1000, 500);
    EXPECT_EQ(Ask(kUserA, 800), 500u);
}

TEST_F(BandwidthThrottleTest, GlobalRateIsSharedWithinOneSecond) {
    throttle_.SetLimits(1000, 0);
    EXPECT_EQ(Ask(kUserA, 600), 600u);
    EXPECT_EQ(Ask(kUserB, 600), 400u);
    EXPECT_EQ(Ask(kUserA, 600), 0u);
    NextSecond();
    EXPECT_EQ(Ask(kUserB, 5000), 1000u);
}

TEST_F(BandwidthThrottleTest, PerUserRateIsTheUsersAcrossAllItsTransfers) {
    throttle_.SetLimits(0, 500);
    EXPECT_EQ(Ask(kUserA, 400), 400u);
    EXPECT_EQ(Ask(kUserB, 400), 400u);
    // A second transfer of the same user draws on the same allowance.
    EXPECT_EQ(Ask(kUserA, 400), 100u);
    EXPECT_EQ(Ask(kUserA, 400), 0u);
    NextSecond();
    EXPECT_EQ(Ask(kUserA, 400), 400u);
}

TEST_F(BandwidthThrottleTest, TheSmallerOfBothRoomsIsGranted) {
    throttle_.SetLimits(1000, 600);
    EXPECT_EQ(Ask(kUserA, 5000), 600u);
    EXPECT_EQ(Ask(kUserB, 5000), 400u);
    EXPECT_EQ(Ask(kUserB, 5000), 0u);
}

TEST_F(BandwidthThrottleTest, NothingWantedIsNothingCharged) {
    EXPECT_EQ(Ask(kUserA, 0), 0u);
    throttle_.SetLimits(1000, 1000);
    EXPECT_EQ(Ask(kUserA, 0), 0u);
    EXPECT_EQ(Ask(kUserA, 1000), 1000u);
}

TEST_F(BandwidthThrottleTest, LimitLoweredBelowWhatTheSecondUsedLeavesNoRoomUntilTheNext) {
    throttle_.SetLimits(1000, 1000);
    EXPECT_EQ(Ask(kUserA, 800), 800u);
    throttle_.SetLimits(500, 500);
    EXPECT_EQ(Ask(kUserA, 100), 0u);
    EXPECT_EQ(Ask(kUserB, 100), 0u);
    // Any change of the clock starts a new second, backwards too.
    now_ -= 5;
    EXPECT_EQ(Ask(kUserA, 800), 500u);
}

TEST(ProcessThrottleTest, LimitsComeFromTheOptions) {
    const auto setOptions = [](const CXML::Attributes& options) {
        quortest::ReloadServerOptions(options);
        UBandwidthThrottleManager::ReadOptions();
    };
    // Without a limit no counter moved, so the first grant is whole
    // whatever second the clock shows.
    setOptions({{"max-rate", "1000"}, {"max-rate-per-user", "fast"}});
    EXPECT_EQ(UBandwidthThrottleManager::GetPermittedBytesCount(kUserA, 5000), 1000u);
    setOptions({});
    EXPECT_EQ(UBandwidthThrottleManager::GetPermittedBytesCount(kUserA, 5000), 5000u);
    setOptions({{"max-rate-per-user", "700"}});
    EXPECT_EQ(UBandwidthThrottleManager::GetPermittedBytesCount(kUserB, 5000), 700u);
    setOptions({});
}

}  // namespace
