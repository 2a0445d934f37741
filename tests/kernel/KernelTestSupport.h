#pragma once

#include <tcl.h>

#include <stdexcept>

#include "kernel/core/Kernel.h"
#include "kernel/core/Reloader.h"
#include "kernel/slots/Slot.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/StringUtils.h"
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

// The reload requests that reached the kernel slot, each taken as served
// (the other messages queued there are dropped).
inline StringVector TakeReloadRequests() {
    StringVector patterns;
    try {
        for (const CSlotCommand& command : USlotManager::PopMessages(USlotManager::kKernelSlotID))
            if (command.message.msg == kMsgReload) {
                patterns.push_back(command.message.data);
                UReloadManager::TakeRequest(command.message.data);
            }
    } catch (const std::out_of_range&) {  // nothing queued
    }
    return patterns;
}

}  // namespace quortest
