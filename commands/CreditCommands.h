#pragma once

#include <cstdint>

#include "commands/Command.h"

// The administrator's commands on a connected user's download credits,
// each one call of the credits service under the users lock.
namespace NSCommands {

// "refund": downloaded bytes given back.
class CmdRefund : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "givecredits": uploaded bytes added.
class CmdGiveCredit : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "setratio": the ratio, and with it the quota on or off.
class CmdSetRatio : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

}  // namespace NSCommands
