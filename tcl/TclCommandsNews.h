#pragma once

namespace UTcl {
class CInterp;
}

// The news commands: scripts read a user's news or a named source and post
// in any user's name; no privilege is tested.
namespace UTclCommandsNews {

void Register(UTcl::CInterp& interp);

}  // namespace UTclCommandsNews
