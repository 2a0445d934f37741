#include "kernel/core/BuildNumber.h"

#include <atomic>

namespace UBuildNumber {
namespace {

// One aligned word, read and written whole from any thread.
std::atomic<std::int32_t> latestBuildNumber{0};

}  // namespace

std::int32_t GetBuildNumber() { return kBuildNumber; }

std::int32_t GetLatestBuildNumber() { return latestBuildNumber.load(std::memory_order_relaxed); }

void SetLatestBuildNumber(std::int32_t latest) { latestBuildNumber.store(latest, std::memory_order_relaxed); }

}  // namespace UBuildNumber
