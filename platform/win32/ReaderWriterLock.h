/*
 * Guards shared data with a Windows SRW lock held by scope: constructing a CShared or CExclusive
 * takes it, destroying that object gives it back. Each guard first tries without blocking and
 * notes a lock wait only when that fails, so the count shows contention rather than use. The
 * guards refer to the SRWLOCK itself, so the lock must outlive them.
 */
#pragma once

#include <windows.h>

#include "platform/win32/WaitCounts.h"

// A slim reader-writer lock: readers share it, a writer has it alone. Not
// re-entrant in either mode, so a holder must not take it again.
class CReaderWriterLock {
public:
    CReaderWriterLock() { InitializeSRWLock(&lock_); }
    CReaderWriterLock(const CReaderWriterLock&) = delete;
    CReaderWriterLock& operator=(const CReaderWriterLock&) = delete;

    class CShared {
    public:
        explicit CShared(CReaderWriterLock& lock) : lock_(lock.lock_) {
            // Returning early still leaves the lock held, matching the destructor's release.
            if (TryAcquireSRWLockShared(&lock_)) return;
            UWaitCounts::Note(UWaitCounts::CWaitKind::kLockWait);
            AcquireSRWLockShared(&lock_);
        }
        ~CShared() { ReleaseSRWLockShared(&lock_); }
        CShared(const CShared&) = delete;
        CShared& operator=(const CShared&) = delete;

    private:
        SRWLOCK& lock_;
    };

    class CExclusive {
    public:
        explicit CExclusive(CReaderWriterLock& lock) : lock_(lock.lock_) {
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

private:
    SRWLOCK lock_;
};
