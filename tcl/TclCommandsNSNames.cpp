#include "tcl/TclCommandsNSBlocks.h"

namespace UTclCommandsNS {

void RegisterPredicateCommands(UTcl::CInterp&) {}
void RegisterFormatSizeCommand(UTcl::CInterp&) {}

}  // namespace UTclCommandsNS
