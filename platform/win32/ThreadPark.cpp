#include "platform/win32/ThreadPark.h"

#include <windows.h>

#include <algorithm>

#include "kernel/object/ProcessLifetime.h"

// Parked threads wait on an event of their own rather than on an address:
// Wine keeps every address waiter in one small table that each wait and
// wake on the server's hot paths walks, and idle threads must not lengthen it.

CThreadPark::CSeat::~CSeat() {
    if (wake_ != nullptr) CloseHandle(wake_);
}

CThreadPark& CThreadPark::Instance() {
    // Never destroyed: parked threads may still wait on it while the process ends.
    static CProcessLifetime<CThreadPark> park;
    return *park;
}

CThreadPark::CSeat* CThreadPark::Take() {
    CReaderWriterLock::CExclusive hold(lock_);
    if (parked_.empty()) return nullptr;
    CSeat* seat = parked_.back();
    parked_.pop_back();
    return seat;
}

void CThreadPark::Hand(CSeat& seat, CThread* thread) {
    seat.handed_ = thread;
    // The event's set and wait order the object's fields before its new thread reads them.
    SetEvent(seat.wake_);
}

CThread* CThreadPark::Park(CSeat& seat) {
    if (seat.wake_ == nullptr) {
        seat.wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (seat.wake_ == nullptr) return nullptr;
    }
    DWORD idle = 0;
    {
        CReaderWriterLock::CExclusive hold(lock_);
        if (parked_.size() >= limits_.mostParked) return nullptr;
        seat.handed_ = nullptr;
        parked_.push_back(&seat);
        idle = static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(limits_.idleTime.count(), INFINITE - 1));
    }
    if (WaitForSingleObject(seat.wake_, idle) != WAIT_OBJECT_0) {
        {
            CReaderWriterLock::CExclusive hold(lock_);
            if (Leave(seat)) return nullptr;
        }
        // Taken as the time ran out: its object and its event are on the way,
        // and the event must not be left set for the next park.
        WaitForSingleObject(seat.wake_, INFINITE);
    }
    return seat.handed_;
}

bool CThreadPark::Leave(CSeat& seat) {
    const auto found = std::find(parked_.begin(), parked_.end(), &seat);
    if (found == parked_.end()) return false;
    parked_.erase(found);
    return true;
}

std::size_t CThreadPark::ParkedCount() {
    CReaderWriterLock::CExclusive hold(lock_);
    return parked_.size();
}

bool CThreadPark::IsParked(std::uint32_t threadID) {
    CReaderWriterLock::CExclusive hold(lock_);
    return std::any_of(parked_.begin(), parked_.end(), [&](const CSeat* seat) { return seat->id_ == threadID; });
}

CThreadPark::CLimits CThreadPark::Limits() {
    CReaderWriterLock::CExclusive hold(lock_);
    return limits_;
}

void CThreadPark::SetLimits(const CLimits& limits) {
    CReaderWriterLock::CExclusive hold(lock_);
    limits_ = limits;
}
