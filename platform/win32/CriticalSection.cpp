#include "platform/win32/CriticalSection.h"

#include <windows.h>

#include <climits>
#include <vector>

#include "platform/win32/WaitCounts.h"

namespace {

constexpr std::uint32_t kTaken = 1;
constexpr std::uint32_t kWakeOnTheWay = 2;
constexpr std::uint32_t kOneWaiter = 4;
// A lock held for a few posts is often free again within this many looks.
constexpr int kSpins = 64;

// The semaphores of locks that went, for the next lock that needs one. A
// leaving thread may still release one after its lock went (the next
// holder destroyed it): closed, the handle could name any later object; kept
// here, the release is a spurious wake that its next waiter looks past.
class CSemaphorePool {
public:
    void* Take() {
        AcquireSRWLockExclusive(&lock_);
        void* semaphore = nullptr;
        if (!free_.empty()) {
            semaphore = free_.back();
            free_.pop_back();
        }
        ReleaseSRWLockExclusive(&lock_);
        return semaphore != nullptr ? semaphore : CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    }
    void Give(void* semaphore) {
        AcquireSRWLockExclusive(&lock_);
        try {
            free_.push_back(semaphore);
        } catch (...) {
            // Kept open and unlisted: never closed, never reused.
        }
        ReleaseSRWLockExclusive(&lock_);
    }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    std::vector<void*> free_;
};

// Never destroyed: locks of static objects go at exit in any order.
CSemaphorePool& Pool() {
    static CSemaphorePool* const pool = new CSemaphorePool;
    return *pool;
}

}  // namespace

CCriticalSection::~CCriticalSection() {
    if (void* const semaphore = semaphore_.load()) Pool().Give(semaphore);
}

void CCriticalSection::DoEnter(std::uint32_t) {
    const std::uint32_t self = GetCurrentThreadId();
    // Only this thread stores its own ID, so a stale read never shows it.
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++recursion_;
        return;
    }
    if (!TryTake()) {
        UWaitCounts::Note(UWaitCounts::CWaitKind::kLockWait);
        TakeContended();
    }
    owner_.store(self, std::memory_order_relaxed);
    recursion_ = 1;
}

void CCriticalSection::DoLeave() {
    if (--recursion_ != 0) return;
    owner_.store(0, std::memory_order_relaxed);
    std::uint32_t state = state_.load();
    void* semaphore = nullptr;
    bool wake = false;
    do {
        // Read after a waiter counted itself, so set by then.
        semaphore = semaphore_.load();
        wake = state >= kOneWaiter && (state & kWakeOnTheWay) == 0;
    } while (!state_.compare_exchange_weak(state, (state & ~kTaken) | (wake ? kWakeOnTheWay : 0)));
    if (wake) ReleaseSemaphore(semaphore, 1, nullptr);
}

bool CCriticalSection::TryTake() {
    std::uint32_t state = state_.load(std::memory_order_relaxed);
    return (state & kTaken) == 0 &&
           state_.compare_exchange_strong(state, state | kTaken, std::memory_order_acquire,
                                          std::memory_order_relaxed);
}

void CCriticalSection::TakeContended() {
    for (int spin = 0; spin < kSpins; ++spin) {
        YieldProcessor();
        if (TryTake()) return;
    }
    void* const semaphore = Semaphore();
    if (semaphore == nullptr) {
        // No handle to wait on: poll, as slowly as the scheduler allows.
        while (!TryTake()) Sleep(1);
        return;
    }
    std::uint32_t state = state_.fetch_add(kOneWaiter) + kOneWaiter;
    for (;;) {
        // Taken and no longer counted among the waiters in one step.
        if ((state & kTaken) == 0) {
            if (state_.compare_exchange_weak(state, (state | kTaken) - kOneWaiter)) return;
            continue;
        }
        WaitForSingleObject(semaphore, INFINITE);
        state = state_.fetch_and(~kWakeOnTheWay) & ~kWakeOnTheWay;
    }
}

void* CCriticalSection::Semaphore() {
    void* semaphore = semaphore_.load();
    if (semaphore != nullptr) return semaphore;
    void* const taken = Pool().Take();
    if (taken == nullptr) return nullptr;
    if (semaphore_.compare_exchange_strong(semaphore, taken)) return taken;
    Pool().Give(taken);
    return semaphore;
}
