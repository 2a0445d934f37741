#pragma once

// What every benchmark hands back, and the few clock helpers they share.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorbench {

using Clock = std::chrono::steady_clock;

double MicrosecondsBetween(Clock::time_point start, Clock::time_point end);
double SecondsSince(Clock::time_point start);

// One measured number of one run, named and with its unit.
struct CFigure {
    std::string name;
    double value;
    std::string unit;
};
using CFigures = std::vector<CFigure>;

// The counts of a run; --quick divides them.
struct CBenchCounts {
    std::size_t roundTrips = 20000;
    std::size_t oneWayPosts = 20000;
    std::size_t fanOutSlots = 100;
    std::size_t fanOutMessages = 5000;
    std::size_t socketMessages = 100000;
    std::size_t socketMessageSize = 64;
    // Messages written per batch by the batched socket variant.
    std::size_t socketBatch = 100;
    // Bytes of each file the transfer benchmarks move; --quick keeps it.
    std::uint64_t transferBytes = 256u << 20;
};

double Median(std::vector<double> values);
double Mean(const std::vector<double>& values);

}  // namespace quorbench
