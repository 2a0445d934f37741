#pragma once

#include <functional>
#include <utility>
#include <vector>

// Where a higher part plugs into a lower one: hooks are only ever appended,
// and run in the order they were added, so a second subscriber can never
// silently replace the first. Filled during start-up, before the threads
// that run the hooks exist.
template <class... Args>
class CHookList {
public:
    using Hook = std::function<void(Args...)>;

    void Add(Hook hook) {
        if (hook) hooks_.push_back(std::move(hook));
    }
    // Stops at the first hook that throws, with its exception.
    void Run(Args... args) const {
        for (const Hook& hook : hooks_) hook(args...);
    }
    // Every hook runs; what they throw is dropped.
    void RunIgnoringErrors(Args... args) const {
        for (const Hook& hook : hooks_) {
            try {
                hook(args...);
            } catch (...) {
            }
        }
    }

private:
    std::vector<Hook> hooks_;
};
