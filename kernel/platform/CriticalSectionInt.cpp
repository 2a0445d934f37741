/*
 * Adds a count of users and a warning about long waits to a platform lock. CLocker enters on
 * construction and leaves once, on Unlock or destruction. Enter tries DoEnter in timed steps, logs
 * when all have timed out, then calls it a last time.
 */
#include "kernel/platform/CriticalSectionInt.h"

#include <string>

#include "kernel/log/Log.h"

namespace {
constexpr std::uint32_t kWaitStepMilliseconds = 1000;
// With steps of 1000 this allows five timed tries before the warning.
constexpr std::uint32_t kWarnAfterMilliseconds = 5000;
}  // namespace

CCriticalSectionInt::CLocker::CLocker(CCriticalSectionInt* section, const char* file,
                                      std::int32_t line)
    : section_(section), file_(file), line_(line), locked_(true) {
    section_->Enter(file_, line_);
}

CCriticalSectionInt::CLocker::~CLocker() { Unlock(); }

void CCriticalSectionInt::CLocker::Unlock() {
    // Makes the destructor do nothing after an explicit Unlock, so one Enter never gets two
    // Leaves.
    if (!locked_) return;
    locked_ = false;
    section_->Leave(file_, line_);
}

CCriticalSectionInt::~CCriticalSectionInt() {
    if (users_.load() != 0)
        ULog::LogUser(ULog::kLevelDebug, "CCriticalSectionInt",
                      "Destructor called while users MAY be still waiting");
}

void CCriticalSectionInt::Enter(const char* file, std::int32_t line) {
    // Counted before the wait, so waiting threads are users too: one holder and one waiter give 2.
    ++users_;
    try {
        for (std::uint32_t waited = 0; waited < kWarnAfterMilliseconds;
             waited += kWaitStepMilliseconds) {
            try {
                DoEnter(kWaitStepMilliseconds);
                return;
            } catch (const section_not_entered&) {
            }
        }
        ULog::Log(ULog::kFacilityKernel, ULog::kLevelDebug, "kernel",
                  std::string("Warning: some thread [") + (file ? file : "") + ":" +
                      std::to_string(line) +
                      "] is waiting for a shared resource for more than 5 seconds and has not "
                      "been able to get it. This may be normal if the server is under heavy "
                      "load or a lengthy operation is in progress, but this may indicates a "
                      "server problem, for example a miswritten Tcl script. Refer to the "
                      "documentation for more information about this.");
        ULog::Log(ULog::kFacilityKernel, ULog::kLevelDebug, "kernel",
                  "Owner count of that shared resource is currently set to: " +
                      std::to_string(users_.load()));
        DoEnter(0);
    } catch (...) {
        // Not entered: this caller is no user of the lock.
        --users_;
        // Passed on so that CLocker's constructor fails; its destructor then never runs and no
        // unmatched Leave follows.
        throw;
    }
}

void CCriticalSectionInt::Leave(const char* file, std::int32_t line) {
    // The count drops only after the lock is released, so a holder is still counted while it
    // leaves.
    DoLeave();
    --users_;
}
