#pragma once

// A thread that owns one slot and serves it as the server's threads do:
// sleep on its CEventSlotWaker, pop the whole queue, handle each command.

#include <cstdint>
#include <functional>
#include <thread>

#include "kernel/slots/Slot.h"

namespace quorbench {

// Ends an owner's loop; local to the benchmark.
constexpr std::uint32_t kMsgBenchDone = MakeFourCharCode("bdon");

class CSlotOwnerThread {
public:
    // Runs on the owner thread for every command but kMsgBenchDone.
    using Handler = std::function<void(CSlotCommand& command)>;

    // Returns once the slot exists.
    CSlotOwnerThread(std::uint32_t type, Handler handler);
    CSlotOwnerThread(const CSlotOwnerThread&) = delete;
    CSlotOwnerThread& operator=(const CSlotOwnerThread&) = delete;
    // Stops the owner first when nobody did.
    ~CSlotOwnerThread();

    std::uint32_t GetSlotID() const { return slotID_; }
    // Waits until the owner met kMsgBenchDone (sent by whoever stops it).
    void Join();
    // After Join: how often the owner woke, and how many of those wakes
    // found the queue empty.
    std::uint64_t GetWakes() const { return wakes_; }
    std::uint64_t GetEmptyWakes() const { return emptyWakes_; }

private:
    void Serve(std::uint32_t type, std::function<void(std::uint32_t)> created);
    // False once kMsgBenchDone came.
    bool HandleAll(std::list<CSlotCommand>& commands);

    Handler handler_;
    std::uint32_t slotID_ = USlotManager::kNoSlotID;
    std::uint64_t wakes_ = 0;
    std::uint64_t emptyWakes_ = 0;
    std::thread thread_;
};

}  // namespace quorbench
