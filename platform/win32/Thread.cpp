#include "platform/win32/Thread.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include <tcl.h>

#include "kernel/log/Check.h"
#include "kernel/log/Log.h"

namespace {

// The places that this unit's two checks report, fixed so that they stay
// the same whatever this file's layout.
const char* const kStartedTwiceWhere = "CThread:19";
const char* const kNotCreatedWhere = "CThread:22";

// Every thread frees its Tcl data when it ends, which needs Tcl's subsystems
// started. The kernel starts them first thing, but programs without the
// kernel run threads too. Started here, on the creating thread: Tcl fails
// when a thread frees its data after having started Tcl itself.
void StartTcl() {
    static std::once_flag started;
    std::call_once(started, [] { Tcl_FindExecutable(nullptr); });
}

}  // namespace

CThread::CThread() : handle_(INVALID_HANDLE_VALUE) {}

CThread::~CThread() = default;

void CThread::Start() {
    Check<std::logic_error>(CheckLevel(handle_ != INVALID_HANDLE_VALUE), kStartedTwiceWhere,
                            "Attempted to Start() a thread which was already running");
    StartTcl();
    // Stack size 0: the image's own, which the programs link with 1 MiB reserved.
    handle_ = CreateThread(nullptr, 0, &CThread::ThreadProc, this, CREATE_SUSPENDED, &id_);
    if (handle_ == nullptr)
        Raise<std::runtime_error>(kNotCreatedWhere,
                                  SystemErrorText(kNotCreatedWhere, GetLastError()));
    // From here on the new thread owns the object.
    ResumeThread(handle_);
}

unsigned long __stdcall CThread::ThreadProc(void* parameter) {
    auto* thread = static_cast<CThread*>(parameter);
    CloseHandle(thread->handle_);
    try {
        thread->ThreadMain();
    } catch (...) {
    }
    // The object is normally gone now. The runtime frees its own per-thread
    // data when a thread ends.
    ULog::ClearThreadName();
    return 0;
}

void CThread::Sleep(std::uint32_t seconds) {
    // Kept below INFINITE: a product that wraps would sleep far too short.
    const std::uint64_t milliseconds =
        std::min<std::uint64_t>(std::uint64_t{seconds} * 1000, INFINITE - 1);
    ::Sleep(static_cast<DWORD>(milliseconds));
}

void CThread::SleepMilliseconds(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

std::uint32_t CThread::GetCurrentID() { return GetCurrentThreadId(); }
