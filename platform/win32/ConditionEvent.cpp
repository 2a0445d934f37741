#include "platform/win32/ConditionEvent.h"

#include <windows.h>

#include <chrono>

#include "platform/win32/WaitCounts.h"

struct CConditionEvent::CState {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    bool signalled = false;
    std::uint32_t waiters = 0;
    // Releases that pulses still owe to threads that were waiting then. A
    // thread may take one only when the count of such pulses moved since
    // it began to wait.
    std::uint32_t owedPulses = 0;
    std::uint64_t pulses = 0;
};

namespace {

class CExclusive {
public:
    explicit CExclusive(SRWLOCK& lock) : lock_(lock) {
        if (TryAcquireSRWLockExclusive(&lock_)) return;
        UWaitCounts::Note(UWaitCounts::CWaitKind::kLockWait);
        AcquireSRWLockExclusive(&lock_);
    }
    ~CExclusive() { ReleaseSRWLockExclusive(&lock_); }
    CExclusive(const CExclusive&) = delete;
    CExclusive& operator=(const CExclusive&) = delete;

private:
    SRWLOCK& lock_;
};

using Clock = std::chrono::steady_clock;

// Whole milliseconds left until deadline, rounded up (0: none); a wait
// without limit stays one.
DWORD Remaining(std::uint32_t milliseconds, Clock::time_point deadline) {
    if (milliseconds == INFINITE) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<DWORD>(left.count());
}

}  // namespace

void CConditionEvent::WakeOne(CState& state) {
    UWaitCounts::Note(UWaitCounts::CWaitKind::kConditionWake);
    WakeConditionVariable(&state.changed);
}

void CConditionEvent::WakeAll(CState& state) {
    UWaitCounts::Note(UWaitCounts::CWaitKind::kConditionWake);
    WakeAllConditionVariable(&state.changed);
}

CConditionEvent::CConditionEvent() : state_(std::make_unique<CState>()) {}

CConditionEvent::~CConditionEvent() = default;

void CConditionEvent::Set() {
    // Woken under the lock: a waiter may free the event as soon as its wait
    // returns, and it cannot return before the lock is released.
    CExclusive hold(state_->lock);
    state_->signalled = true;
    // A waiter woken for a pulse leaves the signal to the others.
    if (state_->owedPulses != 0)
        WakeAll(*state_);
    else if (state_->waiters != 0)
        WakeOne(*state_);
}

void CConditionEvent::Reset() {
    CExclusive hold(state_->lock);
    state_->signalled = false;
}

void CConditionEvent::Pulse() {
    CExclusive hold(state_->lock);
    state_->signalled = false;
    if (state_->waiters <= state_->owedPulses) return;
    ++state_->owedPulses;
    ++state_->pulses;
    WakeAll(*state_);
}

void CConditionEvent::Wait(std::uint32_t milliseconds) {
    CState& state = *state_;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    CExclusive hold(state.lock);
    const std::uint64_t pulsesBefore = state.pulses;
    ++state.waiters;
    for (;;) {
        // A pulse owed to this thread first: the signal stays for another.
        if (state.owedPulses != 0 && state.pulses != pulsesBefore) {
            --state.owedPulses;
            break;
        }
        if (state.signalled) {
            state.signalled = false;
            break;
        }
        const DWORD remaining = Remaining(milliseconds, deadline);
        if (remaining == 0) break;
        // A time-out, a spurious wake or a wake for another waiter: the loop
        // looks again.
        UWaitCounts::Note(UWaitCounts::CWaitKind::kConditionWait);
        SleepConditionVariableSRW(&state.changed, &state.lock, remaining, 0);
    }
    --state.waiters;
}
