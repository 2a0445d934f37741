// The program's composition with one more server kind, "greeting", which
// greets each admitted connection and keeps it open; and two Tcl commands
// that ban and unban an address, for the end-to-end tests of the listeners.
#include <winsock2.h>

#include <tcl.h>

#include "app/ProgramComposition.h"
#include "gui/ProgramEntry.h"
#include "kernel/core/Kernel.h"
#include "kernel/net/ServerManager.h"
#include "services/ACLManager.h"
#include "tcl/wrap/TclInterp.h"
#include "tests/support/GreetingServer.h"

namespace quortest {
namespace {

int BanCommand(ClientData banning, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return TCL_ERROR;
    const std::uint32_t ip = inet_addr(Tcl_GetString(objv[1]));
    if (banning)
        UACLManager::BanIP(ip);
    else
        UACLManager::UnbanIP(ip);
    return TCL_OK;
}

}  // namespace

void ComposeListenerProgram() {
    UProgram::ComposeServer();
    UKernel::CProgramHooks& hooks = UKernel::GetProgramHooks();
    hooks.initManagers.Add([] {
        static quortest::GreetingKind greeting;
        UServerManager::RegisterProtocol("greeting", &greeting);
    });
    hooks.prepareInterp.Add([](UTcl::CInterp& interp) {
        static int ban = 1;
        Tcl_CreateObjCommand(interp.GetInterp(), "testbanip", BanCommand, &ban, nullptr);
        Tcl_CreateObjCommand(interp.GetInterp(), "testunbanip", BanCommand, nullptr, nullptr);
    });
}

}  // namespace quortest

void ComposeProgram() { quortest::ComposeListenerProgram(); }
