#pragma once

#include <cstdint>
#include <string>

#include "commands/Command.h"

namespace UTcl {
class CInterp;
}

// The `::vek::cmd::` commands: scripts bind their procedures as text
// commands, unbind and list names, and run command lines for a user,
// getting back what the command wrote and its code.
namespace UTclCommandsCommands {

void Register(UTcl::CInterp& interp);

// A text command answered by a Tcl procedure, called with the user's slot
// ID and the line as typed; it answers {}, {code} or {code format ?arg...?}.
// The procedure runs on the kernel thread only: another thread hands the
// call over and waits, holding neither the registry nor the users lock.
class CTclCommand : public Cmd::CCommand {
public:
    explicit CTclCommand(const std::string& procedure);

    std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) override;

private:
    const std::string procedure_;
};

}  // namespace UTclCommandsCommands
