#pragma once

namespace UTcl {
class CInterp;
}

// The kernel's `::vek::` commands: stopping, reloading, the configuration,
// the base folder, the server's name and the options.
namespace UTclCommandsKernel {

void Register(UTcl::CInterp& interp);

}  // namespace UTclCommandsKernel
