#include "tcl/TclCommandsNSBlocks.h"

namespace UTclCommandsNS {

void RegisterForkCommands(UTcl::CInterp&) {}

}  // namespace UTclCommandsNS
