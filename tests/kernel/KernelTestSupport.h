#pragma once

#include <tcl.h>

#include "kernel/core/Kernel.h"
#include "kernel/slots/Slot.h"
#include "platform/win32/KernelWin32.h"
#include "tcl/wrap/TclInterp.h"

namespace quortest {

// Makes the calling (main) thread the kernel thread, with the kernel slot
// and an interpreter, as the kernel's start leaves them.
inline void BecomeKernelThread() {
    // Tcl needs its executable named before its first interpreter.
    static const bool named = (Tcl_FindExecutable(nullptr), true);
    (void)named;
    if (USlotManager::GetSlots().count(USlotManager::kKernelSlotID) == 0)
        UKernel::Win32::InstallKernelSlot();
    UKernel::RecordKernelThreadID();
    if (UKernel::GetInterp().GetInterp() == nullptr) UKernel::GetInterp().Create();
}

}  // namespace quortest
