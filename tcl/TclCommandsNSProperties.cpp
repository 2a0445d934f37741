#include "tcl/TclCommandsNSBlocks.h"

namespace UTclCommandsNS {

void RegisterPropertyCommands(UTcl::CInterp&) {}

}  // namespace UTclCommandsNS
