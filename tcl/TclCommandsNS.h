#pragma once

namespace UTcl {
class CInterp;
}

// The ns group: scripts see and change the shared file tree as one user
// sees it, use both forks of a file as channels, and pass their own
// transfers through the queue, the throttle and the credits.
namespace UTclCommandsNS {

// The 41 commands, 32 in ::vek::ns:: and 9 in ::vek::.
void Register(UTcl::CInterp& interp);

}  // namespace UTclCommandsNS
