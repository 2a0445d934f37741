#pragma once

#include <cstdint>

#include "commands/Command.h"

// Reading and posting news, and the list of banned IPv4 addresses. The news
// service runs Tcl on the kernel thread, so "news" and "post" hold the
// users lock for their privilege test only.
namespace KernelCommands {

// "news": the user's news, written whole.
class CmdReadNews : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "post": the argument string, verbatim, without a subject.
class CmdPostNews : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "banip", "unbanip" and "isipbanned": an address or a host name, resolved
// here.
class CmdBanIP : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdUnbanIP : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdIsIPBanned : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

}  // namespace KernelCommands
