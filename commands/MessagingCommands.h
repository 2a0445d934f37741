#pragma once

#include <cstdint>

#include "commands/Command.h"

// The commands through which a user talks to others: private messages and
// chat lines, the broadcast, the chat rooms, and one's own name and icon.
// The chat services fire the scripts' bindings, which wait for the kernel
// thread, so these commands never call them holding UUserlist::gLock: the
// privilege is tested under the lock, the chat is called after it.
namespace KernelCommands {

// "msg": to a user by slot ID, or into a chat for a target "#<chat ID>".
class CmdMsg : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdBcast : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "say" and "me": the public chat, plainly or as an emote.
class CmdSay : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdMe : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "chat": a new chat with the caller in it, and an invitation into it.
class CmdChat : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdInvite : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdJoin : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "leave".
class CmdPart : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdSubject : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "name" and "nick".
class CmdNick : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdIcon : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

}  // namespace KernelCommands
