// The benchmark's build of the program: the same composition as the shipped
// one, counting its waits and wakes into the file QUOR_WAIT_COUNTS names
// (a Windows path). The shipped program reads nothing of the kind.
#include <cstdlib>

#include "app/ProgramComposition.h"
#include "gui/ProgramEntry.h"
#include "platform/win32/WaitCounts.h"

void ComposeProgram() {
    if (const char* path = std::getenv("QUOR_WAIT_COUNTS")) UWaitCounts::CountInto(path);
    UProgram::ComposeServer();
}
