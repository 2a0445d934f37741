#include "tcl/TclCommands.h"

#include <tcl.h>

#include <exception>
#include <string>

#include "kernel/core/DangerousPath.h"
#include "kernel/core/Kernel.h"
#include "kernel/core/Options.h"
#include "kernel/core/PathBase.h"
#include "kernel/core/Reloader.h"
#include "tcl/wrap/TclInterp.h"
#include "tcl/wrap/TclObject.h"

// The kernel's own commands: stopping, reloading, the configuration, the
// base folder, the server's name and the options.
namespace {

using Arguments = Tcl_Obj* const*;

std::string Argument(int objc, Arguments objv, int index, const std::string& otherwise = "") {
    return index < objc ? Tcl_GetString(objv[index]) : otherwise;
}

// Runs a command body; a C++ exception becomes the command's Tcl error.
template <typename Body>
int Run(Tcl_Interp* tcl, int objc, Arguments objv, int minArguments, int maxArguments,
        const char* usage, Body body) {
    UTcl::CInterp interp(tcl);
    if (objc - 1 < minArguments || objc - 1 > maxArguments) {
        Tcl_WrongNumArgs(tcl, 1, objv, usage);
        return TCL_ERROR;
    }
    try {
        body(interp);
        return TCL_OK;
    } catch (const std::exception& error) {
        Tcl_SetObjResult(tcl, Tcl_NewStringObj(error.what(), -1));
    } catch (...) {
        Tcl_SetObjResult(tcl, Tcl_NewStringObj("Uncaught exception", -1));
    }
    return TCL_ERROR;
}

int Quit(ClientData, Tcl_Interp* tcl, int objc, Arguments objv) {
    return Run(tcl, objc, objv, 0, 1, "?reason?",
               [&](UTcl::CInterp&) { UKernel::Shutdown(Argument(objc, objv, 1), true); });
}

int Die(ClientData, Tcl_Interp* tcl, int objc, Arguments objv) {
    return Run(tcl, objc, objv, 0, 1, "?reason?",
               [&](UTcl::CInterp&) { UKernel::Shutdown(Argument(objc, objv, 1), false); });
}

int Reload(ClientData, Tcl_Interp* tcl, int objc, Arguments objv) {
    return Run(tcl, objc, objv, 0, 1, "?what?",
               [&](UTcl::CInterp&) { UReloadManager::RequestReload(Argument(objc, objv, 1)); });
}

// A list of path and attribute list pairs, in document order.
int Config(ClientData, Tcl_Interp* tcl, int objc, Arguments objv) {
    return Run(tcl, objc, objv, 0, 0, "", [&](UTcl::CInterp& interp) {
        // Held while they are built: an append that throws frees them.
        UTcl::CObject result;
        result.NewList();
        const UTcl::CObjectHolder holdResult(result);
        for (const auto& entry : UReloadManager::GetConfiguration()) {
            UTcl::CObject attributes;
            attributes.NewList();
            const UTcl::CObjectHolder holdAttributes(attributes);
            for (const auto& attribute : entry.second) {
                attributes.AppendElementToList(attribute.first);
                attributes.AppendElementToList(attribute.second);
            }
            result.AppendElementToList(entry.first);
            result.AppendElementToList(attributes);
        }
        interp.SetObjResult(result);
    });
}

int GetPathBase(ClientData, Tcl_Interp* tcl, int objc, Arguments objv) {
    return Run(tcl, objc, objv, 0, 0, "",
               [&](UTcl::CInterp& interp) { interp.SetResult(UPathBase::GetPathBase()); });
}

int GetServerName(ClientData, Tcl_Interp* tcl, int objc, Arguments objv) {
    return Run(tcl, objc, objv, 0, 0, "",
               [&](UTcl::CInterp& interp) { interp.SetResult(UKernel::GetServerName()); });
}

int GetServerDescription(ClientData, Tcl_Interp* tcl, int objc, Arguments objv) {
    return Run(tcl, objc, objv, 0, 0, "",
               [&](UTcl::CInterp& interp) { interp.SetResult(UKernel::GetServerDescription()); });
}

int IsPathDangerous(ClientData, Tcl_Interp* tcl, int objc, Arguments objv) {
    return Run(tcl, objc, objv, 1, 1, "name", [&](UTcl::CInterp& interp) {
        interp.SetResult(UKernel::IsPathDangerous(Argument(objc, objv, 1)) ? "1" : "0");
    });
}

int GetOption(ClientData, Tcl_Interp* tcl, int objc, Arguments objv) {
    return Run(tcl, objc, objv, 1, 2, "name ?default?", [&](UTcl::CInterp& interp) {
        interp.SetResult(
            UOptionsManager::GetOption(Argument(objc, objv, 1), Argument(objc, objv, 2)));
    });
}

int GetBoolOption(ClientData, Tcl_Interp* tcl, int objc, Arguments objv) {
    return Run(tcl, objc, objv, 1, 2, "name ?default?", [&](UTcl::CInterp& interp) {
        int defaultValue = 0;
        if (objc > 2 && Tcl_GetBooleanFromObj(tcl, objv[2], &defaultValue) != TCL_OK)
            interp.ThrowError();
        interp.SetResult(
            UOptionsManager::GetBooleanOption(Argument(objc, objv, 1), defaultValue != 0) ? "1"
                                                                                          : "0");
    });
}

struct Command {
    const char* name;
    Tcl_ObjCmdProc* procedure;
};

const Command kCommands[] = {
    {"::vek::quit", Quit},
    {"::vek::die", Die},
    {"::vek::reload", Reload},
    {"::vek::config", Config},
    {"::vek::getpathbase", GetPathBase},
    {"::vek::getservername", GetServerName},
    {"::vek::getserverdescription", GetServerDescription},
    {"::vek::ispathdangerous", IsPathDangerous},
    {"::vek::getoption", GetOption},
    {"::vek::getbooloption", GetBoolOption},
};

}  // namespace

void InstallTclCommands(UTcl::CInterp& interp) {
    for (const Command& command : kCommands)
        Tcl_CreateObjCommand(interp.GetInterp(), command.name, command.procedure, nullptr, nullptr);
}
