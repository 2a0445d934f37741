/*
 * Registers the whole ns group block by block and resolves paths for its commands.
 */
#include "tcl/TclCommandsNS.h"

#include "ns/FileRoot.h"
#include "tcl/TclCommandsNSBlocks.h"

namespace UTclCommandsNS {

CSharedPtr<UNS::CItem> ResolveForUser(std::uint32_t slotID, const std::string& path) {
    // The pointer goes straight into its owner, so a command that throws later still lets go of
    // the item.
    return CSharedPtr<UNS::CItem>(UNS::ResolveUserPath(slotID, path));
}

void Register(UTcl::CInterp& interp) {
    RegisterTreeCommands(interp);
    RegisterForkCommands(interp);
    RegisterInfoCommand(interp);
    RegisterPropertyCommands(interp);
    RegisterOperationCommands(interp);
    RegisterTransferCommand(interp);
    RegisterPredicateCommands(interp);
    RegisterQueueCommands(interp);
    RegisterFormatSizeCommand(interp);
}

}  // namespace UTclCommandsNS
