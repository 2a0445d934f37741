#include "tcl/TclCommandsNSBlocks.h"

namespace UTclCommandsNS {

void RegisterTransferCommand(UTcl::CInterp&) {}

}  // namespace UTclCommandsNS
