#pragma once

#include <cstdint>

#include "commands/Command.h"

// The commands that change the shared file tree, each a front to one
// operation of the namespace under the users lock. New names keep to the
// namespace's rules: one plain entry, never "..", a drive, a hidden or link
// name; the root folder itself is never deleted.
namespace NSCommands {

// "rm".
class CmdDelete : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

class CmdRename : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "mv".
class CmdMove : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "cp".
class CmdCopy : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "ln": a shortcut to the item in the destination folder.
class CmdLink : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "mkdir": like the namespace, silent when the folder can't be made.
class CmdCreateFolder : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "comment": shows an item's comment, or sets it where it can be stored.
class CmdComment : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

// "put": a one-line text file, written under its partial name, credited
// as an upload, then given its name.
class CmdPut : public Cmd::CSystemCommand {
public:
    using Cmd::CSystemCommand::CSystemCommand;
    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;
};

}  // namespace NSCommands
