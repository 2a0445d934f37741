#pragma once

namespace UTcl {
class CInterp;
}

// The `::vek::chat::` commands: scripts create chats, invite, add and
// remove users, read and set subjects and speak as any user. They check
// no privilege: the chat service's own checks decide.
namespace UTclCommandsChat {

void Register(UTcl::CInterp& interp);

}  // namespace UTclCommandsChat
