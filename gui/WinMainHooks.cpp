#include "gui/WinMainHooks.h"

#include "gui/LogImplWin32GUI.h"
#include "kernel/Log.h"
#include "kernel/Options.h"
#include "tcl/TclCommands.h"
#include "tcl/TclInterp.h"

namespace UKernel {
namespace Win32GUI {
namespace {

// The common start's managers, in their order. The users' services, the
// protocol servers, the text commands, the Tcl slots, idle detection and the
// directory registration add their Init calls here as they arrive.
void InitManagers() { UOptionsManager::Init(); }

void PrepareInterp(UTcl::CInterp& interp) { InstallTclCommands(interp); }

}  // namespace

void StartFrontend(int, char**) {
    ULog::Log(ULog::kFacilityKernel, ULog::kLevelInfo, "kernel-win32", "Current frontend: gui");
}

CProgramHooks ProgramHooks() {
    CProgramHooks hooks;
    hooks.createLogImpl = CreateLogImpl;
    hooks.startFrontend = StartFrontend;
    hooks.initManagers = InitManagers;
    hooks.prepareInterp = PrepareInterp;
    return hooks;
}

}  // namespace Win32GUI
}  // namespace UKernel
