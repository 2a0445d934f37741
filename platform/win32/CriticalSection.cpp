#include "platform/win32/CriticalSection.h"

#include <windows.h>

#include <climits>

#include "platform/win32/WaitCounts.h"

namespace {
// A lock held for a few posts is often free again within this many looks.
constexpr int kSpins = 64;
}  // namespace

CCriticalSection::~CCriticalSection() {
    if (void* const semaphore = semaphore_.load()) CloseHandle(semaphore);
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
    taken_.store(0);
    // Seen after the store above: a waiter that counted itself before it
    // last looked at taken_ is woken, one that counted itself later takes
    // the lock at its next look.
    if (waiters_.load() > 0 && !wakeOnTheWay_.exchange(true))
        ReleaseSemaphore(semaphore_.load(), 1, nullptr);
}

bool CCriticalSection::TryTake() {
    return taken_.load(std::memory_order_relaxed) == 0 && taken_.exchange(1, std::memory_order_acquire) == 0;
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
    waiters_.fetch_add(1);
    while (taken_.exchange(1) != 0) {
        WaitForSingleObject(semaphore, INFINITE);
        wakeOnTheWay_.store(false);
    }
    waiters_.fetch_sub(1);
}

void* CCriticalSection::Semaphore() {
    void* semaphore = semaphore_.load();
    if (semaphore != nullptr) return semaphore;
    void* const made = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    if (made == nullptr) return nullptr;
    if (semaphore_.compare_exchange_strong(semaphore, made)) return made;
    CloseHandle(made);
    return semaphore;
}
