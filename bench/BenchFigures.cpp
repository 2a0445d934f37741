/*
 * Turns steady-clock readings into microseconds or seconds and reduces samples to one median or
 * mean, with 0 for an empty set.
 */
#include "bench/BenchFigures.h"

#include <algorithm>
#include <numeric>

namespace quorbench {

double MicrosecondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    // An even count takes the upper middle value: {1, 2, 3, 4} picks index 2, which is 3.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double Mean(const std::vector<double>& values) {
    if (values.empty()) return 0;
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

}  // namespace quorbench
