#include "gui/WinMainHooks.h"

#include "gui/LogImplWin32GUI.h"
#include "kernel/Log.h"
#include "kernel/Options.h"
#include "kernel/ServerManager.h"
#include "services/ACLManager.h"
#include "tcl/TclCommands.h"
#include "tcl/TclInterp.h"

namespace UKernel {
namespace Win32GUI {

// The common start's managers, in their order: statistics, access lists,
// accounts, protocol servers, agreement, commands, chat, news, options, then
// the Tcl slots, idle detection, trackers and the update check. The parts
// not written yet join here as they arrive.
void InitManagers() {
    UACLManager::Init();
    UServerManager::Init();
    UOptionsManager::Init();
}

void PrepareInterp(UTcl::CInterp& interp) { InstallTclCommands(interp); }

void StartFrontend(int, char**) {
    ULog::Log(ULog::kFacilityKernel, ULog::kLevelInfo, "kernel-win32", "Current frontend: gui");
}

CProgramHooks ServerHooks() {
    CProgramHooks hooks;
    hooks.createLogImpl = CreateLogImpl;
    hooks.startFrontend = StartFrontend;
    hooks.initManagers = InitManagers;
    hooks.prepareInterp = PrepareInterp;
    return hooks;
}

}  // namespace Win32GUI
}  // namespace UKernel
