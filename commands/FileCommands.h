#pragma once

#include <cstdint>

#include "commands/Command.h"

namespace UNS {
class CFile;
}

// The commands that read the shared file tree: "ls", "cat" and "getinfo".
// Paths are the user's own, resolved from the user's file root.
namespace NSCommands {

// "ls": the visible entries of a folder, folders marked.
class CmdLS : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "cat": a small file's data, charged to the user's download credits; what
// could not be read is reported and not charged.
class CmdCat : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;

    // Charges size bytes of the data fork, writes what can be read of them,
    // and refunds the rest: all of it when the fork can't be opened, which
    // is thrown.
    static std::int32_t ShowCharged(std::uint32_t userSlotID, UNS::CFile& file, std::uint64_t size,
                                    Output& output);
};

// "getinfo": an item's kind, codes, times, sizes and comment.
class CmdGetInfo : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

}  // namespace NSCommands
