/*
 * Passes statistic changes to one installed receiver; Forward holds the null test and the catch
 * for both directions, so each caller supplies only the change.
 */
#include "ns/transfer/TransferStatistics.h"

#include <atomic>

namespace UNS {

namespace {

// Null until the statistics install themselves.
std::atomic<CTransferStatistics*> installed{nullptr};

template <class Change>
void Forward(Change change) {
    CTransferStatistics* const statistics = installed.load();
    if (statistics == nullptr) return;
    try {
        change(*statistics);
    } catch (...) {
    }
}

}  // namespace

void InstallTransferStatistics(CTransferStatistics* statistics) { installed.store(statistics); }

void IncrementTransferStatistic(const std::string& name, std::int32_t amount) {
    // Capturing by reference is enough, as Forward runs the lambda before it returns.
    Forward([&](CTransferStatistics& statistics) { statistics.Increment(name, amount); });
}

void DecrementTransferStatistic(const std::string& name, std::int32_t amount) {
    Forward([&](CTransferStatistics& statistics) { statistics.Decrement(name, amount); });
}

}  // namespace UNS
