#pragma once

#include <cstdint>
#include <string>

namespace UTcl {
class CInterp;
}

// The kernel's `::vek::` commands: control (sleep, reload, log, stop),
// the configuration and the platform's facts, and the conversions between
// Tcl lists and the server's word and name=value texts; with those of
// TclCommandsKernelSlots.h the whole group.
namespace UTclCommandsKernel {

void Register(UTcl::CInterp& interp);

}  // namespace UTclCommandsKernel

// The first four bytes of the text as a code, the first byte most
// significant; missing bytes count as blanks. Every command that takes a
// code as text reads it this way.
std::uint32_t StringToFourCharCode(const std::string& text);
