#pragma once

#include <cstdint>

#include "commands/Command.h"

// The commands that manage the stored accounts. Each successful change is
// one line on the facility "account-change"; no password, typed or stored,
// reaches a log line. No account stronger than the caller's (holding a
// privilege the caller lacks) is changed, renamed or deleted. They hold no
// lock: opening an account may run its scripts on the kernel thread.
namespace KernelCommands {

class CmdCreateAccount : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdDeleteAccount : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdRenameAccount : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "readaccount": the attributes and privileges, never the password.
class CmdReadAccount : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "setaccountpriv", "setaccountattr", "mergeaccountpriv" and
// "mergeaccountattr": a map typed after the login replaces or joins one
// section of the account.
class CmdSetAccountPrivileges : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdSetAccountAttributes : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdMergeAccountPrivileges : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdMergeAccountAttributes : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "checkpass".
class CmdCheckPassword : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "setpass": only for passwords stored as MD5 digests.
class CmdSetPassword : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

}  // namespace KernelCommands
