#include "commands/NSCommands.h"

namespace NSCommands {

// The command classes join here as they are written: create, bind under
// every name, release the creator's reference.
void Register() {}

}  // namespace NSCommands
