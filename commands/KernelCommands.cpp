#include "commands/KernelCommands.h"

namespace KernelCommands {

// The command classes join here as they are written: create, bind under
// every name, release the creator's reference.
void Register() {}

}  // namespace KernelCommands
