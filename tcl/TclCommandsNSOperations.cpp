#include "tcl/TclCommandsNSBlocks.h"

namespace UTclCommandsNS {

void RegisterOperationCommands(UTcl::CInterp&) {}

}  // namespace UTclCommandsNS
