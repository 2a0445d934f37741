#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "kernel/slots/SlotCommand.h"

// What the kernel's own life cycle needs of the platform: start-up, the
// kernel thread's one blocking wait, a seconds clock, the current folder
// and three constant strings. The platform layer implements it.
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

}  // namespace Win32
}  // namespace UKernel
