#pragma once

#include <atomic>

#include <tcl.h>

#include "kernel/platform/KernelPlatform.h"
#include "kernel/slots/Slot.h"

namespace UKernel {
namespace Win32 {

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
