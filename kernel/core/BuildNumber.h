#pragma once

// This build's number and the newest one the update check has heard of.
// The update check is the only writer; scripts read both.

#include <cstdint>

namespace UBuildNumber {

constexpr std::int32_t kBuildNumber = 703;

std::int32_t GetBuildNumber();
// 0 until a check has read one; never reset.
std::int32_t GetLatestBuildNumber();
void SetLatestBuildNumber(std::int32_t latest);

}  // namespace UBuildNumber
