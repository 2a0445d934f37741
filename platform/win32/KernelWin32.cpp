#include "platform/win32/KernelWin32.h"

#include <stdexcept>
#include <vector>

#include <winsock2.h>
#include <windows.h>

#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"

namespace UKernel {

namespace {

// Set once by InstallKernelSlot; the table owns the slot, and neither it
// nor its waker is ever removed.
CSlot* gKernelSlot = nullptr;
Win32::CTclSlotWaker* gKernelWaker = nullptr;

struct CWakeEvent {
    Tcl_Event header;  // first: Tcl frees the event through it
    Win32::CTclSlotWaker* waker;
};

// Restores Tcl's service mode however the wait ends.
class CServiceMode {
public:
    explicit CServiceMode(int mode) : previous_(Tcl_SetServiceMode(mode)) {}
    ~CServiceMode() { Tcl_SetServiceMode(previous_); }
    CServiceMode(const CServiceMode&) = delete;
    CServiceMode& operator=(const CServiceMode&) = delete;

private:
    const int previous_;
};

}  // namespace

std::int32_t GetClockSeconds() {
    // Milliseconds since the system started: never jumps and never wraps
    // (in 32 bits the seconds last 68 years).
    return static_cast<std::int32_t>(GetTickCount64() / 1000);
}

std::string GetWorkingDirectory() {
    std::vector<char> buffer(261);
    for (;;) {
        const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
        Check<std::runtime_error>(CheckLevel(length == 0), QUOR_WHERE,
                                  "Couldn't get current directory");
        // A longer folder asks for its size, terminator included.
        if (length < buffer.size()) return std::string(buffer.data(), length);
        buffer.resize(length);
    }
}

namespace Win32 {

void Startup(int argc, char** argv) {
    ULog::Log(ULog::kFacilityKernel, ULog::kLevelInfo, "kernel-win32",
              "Current platform: Win32/i586");
    WSADATA data;
    Check<std::runtime_error>(CheckLevel(WSAStartup(0x0002, &data) != 0), QUOR_WHERE,
                              "You don't have WinSocks 2");
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void InstallKernelSlot() {
    // Lives as long as the process, like the slot that points to it.
    static CProcessLifetime<CTclSlotWaker> waker;
    gKernelWaker = waker.Get();
    gKernelSlot = USlotManager::CreateKernelSlot(waker.Get());
}

std::list<CSlotCommand> WaitForKernelMessages() {
    Check<std::logic_error>(CheckLevel(gKernelSlot == nullptr), QUOR_WHERE,
                            kNilValueNotExpected);
    // Also makes Tcl create its notifier window, which remembers alerts.
    CServiceMode serviceAll(TCL_SERVICE_ALL);
    gKernelWaker->Rearm();
    for (;;) {
        // A script's own event loop (update, vwait) may have taken the wake
        // of commands that are still queued: then only serve what is ready.
        Tcl_DoOneEvent(gKernelSlot->IsEmpty() ? 0 : TCL_DONT_WAIT);
        // A Tcl event, or an alert whose commands an earlier pass took: so
        // common under load that it is looked for rather than thrown.
        if (gKernelSlot->IsEmpty()) continue;
        try {
            return gKernelSlot->Pop();
        } catch (const std::out_of_range&) {
        }
    }
}

CTclSlotWaker::CTclSlotWaker() : thread_(Tcl_GetCurrentThread()) {}

CTclSlotWaker::~CTclSlotWaker() = default;

void CTclSlotWaker::Wake() {
    if (!queued_.exchange(true)) {
        auto* event = reinterpret_cast<CWakeEvent*>(ckalloc(sizeof(CWakeEvent)));
        event->header.proc = OnWakeEvent;
        event->header.nextPtr = nullptr;
        event->waker = this;
        Tcl_ThreadQueueEvent(thread_, &event->header, TCL_QUEUE_TAIL);
    }
    Tcl_ThreadAlert(thread_);
}

void CTclSlotWaker::Rearm() {
    // The dropped event's commands are still queued: wake again, now that
    // Tcl knows this thread. A wake still pending just gets a second event.
    if (queued_.exchange(false)) Wake();
}

int CTclSlotWaker::OnWakeEvent(Tcl_Event* event, int) {
    // Cleared before the waiting thread takes its queue, so a later post
    // queues a new event.
    reinterpret_cast<CWakeEvent*>(event)->waker->queued_ = false;
    return 1;
}

}  // namespace Win32
}  // namespace UKernel
