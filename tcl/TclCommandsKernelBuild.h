#pragma once

// The kernel group's last four commands: the reply game, the build numbers
// and the native form of a configured path.

#include "tcl/TclCommandsKernelBody.h"

namespace UTclCommandsKernel {

// Created last by the kernel group, in this order.
void RegisterBuildCommands(UTcl::CInterp& interp);

// The reply for a name, case-insensitively; the default reply for a stranger.
std::string HotOrNotReply(std::string who);

}  // namespace UTclCommandsKernel
