#pragma once

// What the transfer tests share: statistics that keep each name's value and
// the lowest it ever reached, and the server options set at once.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "kernel/core/Options.h"
#include "ns/transfer/TransferStatistics.h"

namespace quortest {

// Installed while the object lives, the stand-in after.
class FakeTransferStatistics : public UNS::CTransferStatistics {
public:
    FakeTransferStatistics() { UNS::InstallTransferStatistics(this); }
    ~FakeTransferStatistics() override { UNS::InstallTransferStatistics(nullptr); }
    FakeTransferStatistics(const FakeTransferStatistics&) = delete;
    FakeTransferStatistics& operator=(const FakeTransferStatistics&) = delete;

    void Increment(const std::string& name, std::int32_t amount) override { Change(name, amount); }
    void Decrement(const std::string& name, std::int32_t amount) override { Change(name, -amount); }

    std::int32_t Value(const std::string& name) const { return Read(values_, name); }
    std::int32_t Lowest(const std::string& name) const { return Read(lowest_, name); }

private:
    void Change(const std::string& name, std::int32_t amount) {
        std::lock_guard<std::mutex> guard(mutex_);
        const std::int32_t value = values_[name] += amount;
        std::int32_t& lowest = lowest_[name];
        if (value < lowest) lowest = value;
    }
    std::int32_t Read(const std::map<std::string, std::int32_t>& table, const std::string& name) const {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto found = table.find(name);
        return found != table.end() ? found->second : 0;
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::int32_t> values_;
    std::map<std::string, std::int32_t> lowest_;
};

// Replaces every server option by these; the managers read them through
// their options readers afterwards.
inline void ReloadServerOptions(const CXML::Attributes& options) {
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-options", options);
    UOptionsManager::Reload(configuration);
}

}  // namespace quortest
