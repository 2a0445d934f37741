#pragma once

#include <cstdint>

#include "commands/Command.h"

// The commands that let a user leave and ask about the server's users and
// commands, and an administrator reload the configuration and disconnect
// users. None waits for another thread: a reload is only requested.
namespace KernelCommands {

// "quit": the caller leaves the server.
class CmdQuit : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "reload": asks the kernel thread to reload, everything or the named reloaders.
class CmdReload : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "whois": a user's attributes and transfers.
class CmdGetUserInfo : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "users": the visible users.
class CmdGetUserList : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "kick".
class CmdDisconnect : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdHelp : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "commands": the names registered.
class CmdCommands : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

}  // namespace KernelCommands
