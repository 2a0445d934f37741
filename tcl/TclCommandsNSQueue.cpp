#include "tcl/TclCommandsNSBlocks.h"

namespace UTclCommandsNS {

void RegisterQueueCommands(UTcl::CInterp&) {}

}  // namespace UTclCommandsNS
