/*
 * Fills a fresh Tcl interpreter with the `::vek::` commands by running a fixed table of group
 * registrars, then clears the bindings and slots that earlier scripts left in the shared managers.
 * The clearing runs on both paths, after a complete installation and after one that threw.
 */
#include "tcl/TclCommands.h"

#include "tcl/TclBindManager.h"
#include "tcl/TclCommandsAccounts.h"
#include "tcl/TclCommandsBind.h"
#include "tcl/TclCommandsChat.h"
#include "tcl/TclCommandsCommands.h"
#include "tcl/TclCommandsKernel.h"
#include "tcl/TclCommandsNS.h"
#include "tcl/TclCommandsNews.h"
#include "tcl/TclCommandsTclServ.h"
#include "tcl/TclCommandsUserlist.h"
#include "tcl/TclSlots.h"
#include "tcl/wrap/TclInterp.h"

namespace {

using Registrar = void (*)(UTcl::CInterp&);

// In installation order: when a group throws, the later ones are missing.
const Registrar kGroups[] = {
    &UTclCommandsKernel::Register,
    &UTclCommandsCommands::Register,
    &UTclCommandsUserlist::Register,
    &UTclCommandsChat::Register,
    &UTclCommandsBind::Register,
    &UTclCommandsAccounts::Register,
    &UTclCommandsNews::Register,
    &UTclCommandsNS::Register,
    &UTclCommandsTclServ::Register,
};

// What the scripts of the last interpreter made.
void ClearScriptState() {
    UTclBindManager::UnbindAll();
    UTclSlots::DeleteAllTclSlots();
}

}  // namespace

void InstallTclCommands(UTcl::CInterp& interp) {
    for (const Registrar registrar : kGroups) registrar(interp);
}

void PrepareTclInterp(UTcl::CInterp& interp) { PrepareTclInterpWith(interp, &InstallTclCommands); }

// The installer is a parameter, so the cleanup rule holds for whichever one is passed;
// PrepareTclInterp passes the full command set.
void PrepareTclInterpWith(UTcl::CInterp& interp,
                          const std::function<void(UTcl::CInterp&)>& install) {
    try {
        install(interp);
    } catch (...) {
        // Clear first, since the bare throw leaves the function with the original exception.
        ClearScriptState();
        throw;
    }
    ClearScriptState();
}
