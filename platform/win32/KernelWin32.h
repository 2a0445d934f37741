#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include <tcl.h>

#include "kernel/Slot.h"

namespace UKernel {

inline constexpr char kPathSeparator[] = "\\";
inline constexpr char kPlatformName[] = "Win32/i586";
inline constexpr char kLineEnd[] = "\r\n";

// Whole seconds of a monotonic clock; only differences mean anything.
std::int32_t GetClockSeconds();
// std::runtime_error "Couldn't get current directory".
std::string GetWorkingDirectory();

namespace Win32 {

// Winsock 2 and the process error mode; std::runtime_error "You don't have
// WinSocks 2" when Winsock cannot start. The arguments are not used.
void Startup(int argc, char** argv);
// Creates slot 0 with a waker that alerts the calling thread's Tcl wait.
void InstallKernelSlot();
// Serves Tcl events (timers, channels, idle callbacks) until the kernel
// slot holds at least one command, then returns the whole queue, oldest
// first. Kernel thread only.
std::list<CSlotCommand> WaitForKernelMessages();

// Interrupts the Tcl event wait of the thread that made it: queues one
// Tcl event to that thread (wakes collapse while it is pending) and alerts
// it. The event ends the wait also where Tcl's notifier has no window of
// its own (no display), where an alert alone would not.
class CTclSlotWaker : public CSlot::CSlotWaker {
public:
    CTclSlotWaker();
    ~CTclSlotWaker() override;
    void Wake() override;
    // On the owning thread before it waits: queues again a wake event that
    // Tcl may have dropped because the thread had no notifier yet.
    void Rearm();

private:
    static int OnWakeEvent(Tcl_Event* event, int flags);

    const Tcl_ThreadId thread_;
    std::atomic<bool> queued_{false};
};

}  // namespace Win32
}  // namespace UKernel
