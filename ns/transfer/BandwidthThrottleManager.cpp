#include "ns/transfer/BandwidthThrottleManager.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "kernel/core/Options.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/KernelPlatform.h"
#include "kernel/text/StringUtils.h"

namespace UBandwidthThrottleManager {

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// What a limit leaves of what was used; never below 0.
std::uint64_t Room(std::uint64_t limit, std::uint64_t used) {
    if (limit == 0) return kUnlimited;
    return used < limit ? limit - used : 0;
}

std::uint64_t ReadRate(const char* option) {
    return StringTo<std::uint64_t>(UOptionsManager::GetOption(option, std::string()));
}

}  // namespace

CBandwidthThrottle::CBandwidthThrottle(Clock clock) : clock_(std::move(clock)) {}

void CBandwidthThrottle::SetLimits(std::uint64_t maxRate, std::uint64_t maxRatePerUser) {
    CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
    maxRate_ = maxRate;
    maxRatePerUser_ = maxRatePerUser;
}

std::uint64_t CBandwidthThrottle::GetPermittedBytesCount(std::uint32_t userSlotID, std::uint64_t wanted) {
    CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
    StartSecondIfChanged();
    if (wanted == 0) return 0;
    std::uint64_t& usedByUser = usedPerUser_[userSlotID];
    const std::uint64_t granted =
        std::min({wanted, Room(maxRate_, usedThisSecond_), Room(maxRatePerUser_, usedByUser)});
    // A counter without a limit stays put, so a limit switched on within a
    // second starts that second from 0.
    if (maxRate_ != 0) usedThisSecond_ += granted;
    if (maxRatePerUser_ != 0) usedByUser += granted;
    return granted;
}

void CBandwidthThrottle::StartSecondIfChanged() {
    const std::int32_t now = clock_();
    if (now == currentSecond_) return;
    currentSecond_ = now;
    usedThisSecond_ = 0;
    usedPerUser_.clear();
}

CBandwidthThrottle& GetThrottle() {
    // Never destroyed: transfer threads may still ask at exit.
    static CProcessLifetime<CBandwidthThrottle> throttle(&UKernel::GetClockSeconds);
    return *throttle;
}

void ReadOptions() {
    // Asked before the throttle's lock is taken: an options hook may wait
    // for the kernel thread, which may itself be waiting for that lock.
    const std::uint64_t maxRate = ReadRate(kMaxRateOption);
    const std::uint64_t maxRatePerUser = ReadRate(kMaxRatePerUserOption);
    GetThrottle().SetLimits(maxRate, maxRatePerUser);
}

std::uint64_t GetPermittedBytesCount(std::uint32_t userSlotID, std::uint64_t wanted) {
    return GetThrottle().GetPermittedBytesCount(userSlotID, wanted);
}

}  // namespace UBandwidthThrottleManager
