#include "tcl/TclCommandsNSBlocks.h"

namespace UTclCommandsNS {

void RegisterTreeCommands(UTcl::CInterp&) {}
void RegisterInfoCommand(UTcl::CInterp&) {}

}  // namespace UTclCommandsNS
