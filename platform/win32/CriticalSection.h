#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/platform/CriticalSectionInt.h"

// The platform lock: recursive, and DoEnter waits without limit (it never
// throws section_not_entered). Not a Windows critical section: Wine's hands
// a contended section to the thread it wakes, and the section then stays
// taken by nobody until that thread runs, under load tens of microseconds
// for every take. Here a leaving thread frees the lock and wakes one
// waiter, and whoever comes first takes it meanwhile. A contended wait
// waits on a semaphore, taken at the first contention: an address wait
// under Wine spins on a table shared by the whole process.
class CCriticalSection : public CCriticalSectionInt {
public:
    CCriticalSection() = default;
    // A copy gets its own new, free lock; assignment copies nothing.
    CCriticalSection(const CCriticalSection& other) : CCriticalSectionInt(other) {}
    CCriticalSection& operator=(const CCriticalSection&) { return *this; }
    ~CCriticalSection() override;

    void DoEnter(std::uint32_t milliseconds) override;
    void DoLeave() override;

private:
    bool TryTake();
    void TakeContended();
    void* Semaphore();

    // kTaken, kWakeOnTheWay and the count of waiters above them, in one
    // word: a leaving thread frees the lock and learns whether to wake in
    // one step, and touches nothing of the lock after it, which the next
    // holder may already have destroyed. At most one wake is on the way,
    // so a lock taken and freed many times while a waiter wakes releases
    // the semaphore once.
    std::atomic<std::uint32_t> state_{0};
    std::atomic<std::uint32_t> owner_{0};
    // Touched by the owner alone.
    std::uint32_t recursion_ = 0;
    std::atomic<void*> semaphore_{nullptr};
};
