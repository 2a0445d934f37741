#pragma once

// The bandwidth throttle: caps the bytes that file transfers send per
// second, for the whole server ("max-rate") and for each user
// ("max-rate-per-user"). A sender asks before each chunk; the grant is
// charged at once and the caller waits and asks again on 0. It never blocks.
// Any thread.

#include <cstdint>
#include <functional>
#include <map>

#include "platform/win32/CriticalSection.h"

namespace UBandwidthThrottleManager {

inline constexpr char kMaxRateOption[] = "max-rate";
inline constexpr char kMaxRatePerUserOption[] = "max-rate-per-user";

// The counters of one second and the limits, under one lock.
class CBandwidthThrottle {
public:
    // Whole seconds; any change of the value starts a new second.
    using Clock = std::function<std::int32_t()>;

    explicit CBandwidthThrottle(Clock clock);

    // Bytes per second; 0 = no limit. What this second has used stays.
    void SetLimits(std::uint64_t maxRate, std::uint64_t maxRatePerUser);
    // At most wanted; already charged. The key is the user's slot ID, so all
    // transfers of one user draw on one per-user allowance.
    std::uint64_t GetPermittedBytesCount(std::uint32_t userSlotID, std::uint64_t wanted);

private:
    // With the lock held.
    void StartSecondIfChanged();

    const Clock clock_;
    CCriticalSection lock_;
    std::uint64_t maxRate_ = 0;
    std::uint64_t maxRatePerUser_ = 0;
    std::int32_t currentSecond_ = 0;
    std::uint64_t usedThisSecond_ = 0;
    // Only the users that asked within the current second.
    std::map<std::uint32_t, std::uint64_t> usedPerUser_;
};

// The process's throttle, on the platform's seconds clock.
CBandwidthThrottle& GetThrottle();

// Reads both limits (decimal; empty or not a number: 0), asked with no
// throttle lock held. An options reader.
void ReadOptions();
std::uint64_t GetPermittedBytesCount(std::uint32_t userSlotID, std::uint64_t wanted);

}  // namespace UBandwidthThrottleManager
