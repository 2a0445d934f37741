#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/core/Kernel.h"

namespace quortest {

// Runs each body on a thread of its own while the calling thread, the
// kernel thread, runs the kernel loop, as in the running server. Bodies
// that have not all ended within the limit are a deadlock: the program
// ends at once, since the waiting threads can't be stopped.
inline void RunWithKernelLoop(const std::vector<std::function<void()>>& bodies,
                              std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::atomic<std::size_t> finished{0};
    std::vector<std::thread> threads;
    for (const std::function<void()>& body : bodies)
        threads.emplace_back([&finished, body] {
            body();
            ++finished;
        });
    std::thread stopper([&] {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (finished < bodies.size()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "deadlock: threads still waiting";
                std::_Exit(2);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        UKernel::Shutdown("", false);
    });
    UKernel::RunMessageLoop();
    for (std::thread& thread : threads) thread.join();
    stopper.join();
}

}  // namespace quortest
