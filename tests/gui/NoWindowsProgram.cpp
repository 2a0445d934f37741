// The program's entry over a composition that hands the window thread a
// module without the program's dialogs, so its windows can't be made.

#include <windows.h>

#include "gui/FrontendState.h"
#include "gui/ProgramEntry.h"

void ComposeProgram() { UGUIWin32::FrontendState().instance = GetModuleHandleA("kernel32.dll"); }
