#pragma once

#include <cstdint>
#include <functional>

#include "services/ChatManager.h"

namespace UTcl {
class CInterp;
}

// The `::vek::chat::` commands: scripts create chats, invite, add and
// remove users, read and set subjects and speak as any user. They check
// no privilege: the chat service's own checks decide.
namespace UTclCommandsChat {

void Register(UTcl::CInterp& interp);

// What `::vek::chat::create` answers: the new chat's ID, or 0, the public
// chat, when the chat service has no free ID left (no chat is made then).
// Other refusals pass through.
std::uint32_t CreateChatOrPublic(
    std::uint32_t founder,
    const std::function<std::uint32_t(std::uint32_t)>& create = &UChatManager::CreateChat);

}  // namespace UTclCommandsChat
