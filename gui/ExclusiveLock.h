#pragma once

#include <windows.h>

namespace UGUIWin32 {

// A slim lock for the front end's small shared values: nothing waits while
// holding it.
class CExclusiveLock {
public:
    CExclusiveLock() { InitializeSRWLock(&lock_); }
    CExclusiveLock(const CExclusiveLock&) = delete;
    CExclusiveLock& operator=(const CExclusiveLock&) = delete;

    class CHold {
    public:
        explicit CHold(CExclusiveLock& lock) : lock_(lock.lock_) { AcquireSRWLockExclusive(&lock_); }
        ~CHold() { ReleaseSRWLockExclusive(&lock_); }
        CHold(const CHold&) = delete;
        CHold& operator=(const CHold&) = delete;

    private:
        SRWLOCK& lock_;
    };

private:
    SRWLOCK lock_;
};

}  // namespace UGUIWin32
