/*
 * Captures script event firings for tests: the constructor installs the probe as the
 * UEventBindings implementation and the destructor installs null. Each firing is packed into a
 * Call, appended to a list under a mutex, and only then passed to a replaceable handler, so a
 * firing whose handler throws is still recorded. Handlers run with the mutex released, so they may
 * use Calls or Clear themselves. The mutex doesn't cover the handlers, so set them before other
 * threads fire.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/EventBindings.h"

namespace quortest {

// Stands in for the scripts' binding table while it lives: records every
// firing and answers through the test's handlers. By default every type
// is bound with nothing to do, and no "pub" name is bound.
class BindingsProbe : public UEventBindings::CImplementation {
public:
    struct Call {
        std::string type;
        std::string name;  // empty for ExecType
        UEventBindings::Arguments arguments;
        bool operator==(const Call& other) const {
            return type == other.type && name == other.name && arguments == other.arguments;
        }
    };

    BindingsProbe() { UEventBindings::Install(this); }
    // Installs null, not whatever was installed before, so destroying one probe while another
    // lives leaves neither installed.
    ~BindingsProbe() override { UEventBindings::Install(nullptr); }
    BindingsProbe(const BindingsProbe&) = delete;
    BindingsProbe& operator=(const BindingsProbe&) = delete;

    std::function<std::int32_t(const Call&)> onExec = [](const Call&) -> std::int32_t {
        throw std::runtime_error("not bound");
    };
    std::function<void(const Call&)> onExecType = [](const Call&) {};

    std::int32_t Exec(const std::string& type, const std::string& name,
                      const UEventBindings::Arguments& arguments) override {
        const Call call{type, name, arguments};
        Record(call);
        return onExec(call);
    }
    void ExecType(const std::string& type, const UEventBindings::Arguments& arguments) override {
        const Call call{type, "", arguments};
        Record(call);
        onExecType(call);
    }

    // Returns a copy, so a test can walk it while other threads go on recording.
    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.clear();
    }

private:
    void Record(const Call& call) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(call);
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Brackets keep empty arguments visible: type "pub", name "hi" and arguments "a" and "" print as
// pub/hi([a][]).
inline std::ostream& operator<<(std::ostream& out, const BindingsProbe::Call& call) {
    out << call.type << "/" << call.name << "(";
    for (const std::string& argument : call.arguments) out << "[" << argument << "]";
    return out << ")";
}

}  // namespace quortest
