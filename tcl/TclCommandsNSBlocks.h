#pragma once

// What the ns group's source files share: the registrar of each block of
// the group (called in the group's order) and the group's conventions.

#include <cstdint>
#include <string>

#include "kernel/object/Shared.h"
#include "ns/Item.h"

namespace UTcl {
class CInterp;
}

namespace UTclCommandsNS {

// The group's name in the places of its logged checks.
inline constexpr char kPlace[] = "UTclCommandsNS";

// getroot, ls
void RegisterTreeCommands(UTcl::CInterp& interp);
// readdatafork, readresfork, writedatafork, writeresfork
void RegisterForkCommands(UTcl::CInterp& interp);
// getinfo
void RegisterInfoCommand(UTcl::CInterp& interp);
// getcomments ... getctime
void RegisterPropertyCommands(UTcl::CInterp& interp);
// rm, rename, mv, cp, ln, mkdir
void RegisterOperationCommands(UTcl::CInterp& interp);
// transferfile
void RegisterTransferCommand(UTcl::CInterp& interp);
// isupload, isdropbox, ispartial, isinvisible
void RegisterPredicateCommands(UTcl::CInterp& interp);
// appendtoqueue ... setratio
void RegisterQueueCommands(UTcl::CInterp& interp);
// formatsize
void RegisterFormatSizeCommand(UTcl::CInterp& interp);

// The item a path names for the user, resolved through the namespace only
// (no name leaves the user's root); held until the pointer goes.
CSharedPtr<UNS::CItem> ResolveForUser(std::uint32_t slotID, const std::string& path);

}  // namespace UTclCommandsNS
