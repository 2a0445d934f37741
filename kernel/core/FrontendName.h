#pragma once

// The name of the one front end this server has: what scripts and the Tcl
// shell's banner report, and what the front end logs at start-up.

namespace UKernel::Win32GUI {

inline constexpr char kFrontendName[] = "gui";

}  // namespace UKernel::Win32GUI
