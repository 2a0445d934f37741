#pragma once

namespace UTcl {
class CInterp;
}

// The user list commands: scripts list users, read their attributes and
// privileges, broadcast, disconnect, ban or make a user quit, change a
// name, protocol or icon, and run a body under the users lock.
namespace UTclCommandsUserlist {

void Register(UTcl::CInterp& interp);

}  // namespace UTclCommandsUserlist
