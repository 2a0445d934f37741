#include "platform/win32/Thread.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <stdexcept>

#include <tcl.h>

#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "platform/win32/ThreadPark.h"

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

// A COM apartment that a body entered and never left; the implicit
// multithreaded one is the process's, not this thread's.
bool InComApartment() {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    return CoGetApartmentType(&type, &qualifier) == S_OK && qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA;
}

// What a body leaves on its operating-system thread, which runs the next
// thread object as if it were new. Tcl's data goes in the body's own frame.
void ForgetBody() {
    ULog::ClearThreadName();
    constexpr int kMostComEntries = 1024;
    for (int left = kMostComEntries; left > 0 && InComApartment(); --left) CoUninitialize();
    errno = 0;
    SetLastError(0);
}

void RunBody(CThreadInt& thread) {
    // What the thread that started this one handed on (a listener's line
    // for the connection this body serves).
    ULog::WriteHanded();
    try {
        thread.ThreadMain();
    } catch (...) {
    }
    // The object is normally gone now.
    ForgetBody();
}

}  // namespace

CThread::CThread() : handle_(INVALID_HANDLE_VALUE) {}

CThread::~CThread() = default;

void CThread::Start() {
    Check<std::logic_error>(CheckLevel(handle_ != INVALID_HANDLE_VALUE), kStartedTwiceWhere,
                            "Attempted to Start() a thread which was already running");
    StartTcl();
    if (CThreadPark::CSeat* seat = CThreadPark::Instance().Take()) {
        handle_ = seat->Handle();
        id_ = seat->ID();
        // From here on the parked thread owns the object.
        CThreadPark::Hand(*seat, this);
        return;
    }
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
    CThreadPark::CSeat seat(thread->handle_, static_cast<std::uint32_t>(thread->id_));
    CThreadPark& park = CThreadPark::Instance();
    CThreadInt* next = thread;
    do RunBody(*next);
    while ((next = park.Park(seat)) != nullptr);
    // The runtime frees its own per-thread data when the thread ends.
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
