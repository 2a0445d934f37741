/*
 * Runs a thread object's work in a frame that stops exceptions, then disposes of the object.
 * ThreadMain calls Run, logs a failure, frees the thread's Tcl data and ends with OnThreadEnd.
 */
#include "kernel/platform/ThreadInt.h"

#include <exception>
#include <string>

#include <tcl.h>

#include "kernel/log/Log.h"
#include "kernel/platform/Platform.h"

CThreadInt::~CThreadInt() {
    if (running_.load())
        ULog::LogUser(ULog::kLevelDebug, "CThread", "A thread has terminated while still running");
}

void CThreadInt::Unexpected() {
    ULog::LogUser(ULog::kLevelDebug, std::to_string(UPlatform::GetCurrentThreadID()),
                  "CThread::Unexpected() called");
}

void CThreadInt::ThreadMain() {
    running_ = true;
    try {
        Run();
        running_ = false;
    } catch (const std::exception& e) {
        // Cleared on every way out of Run, because the destructor reports a flag still set.
        running_ = false;
        try {
            ULog::LogMessage(ULog::kLevelDebug, e.what());
            Unexpected();
        } catch (...) {
        }
    } catch (...) {
        running_ = false;
        try {
            Unexpected();
        } catch (...) {
        }
    }
    try {
        Tcl_FinalizeThread();
    } catch (...) {
    }
    // Must stay last: the base version deletes this object.
    OnThreadEnd();
}

void CThreadInt::OnThreadEnd() { delete this; }
