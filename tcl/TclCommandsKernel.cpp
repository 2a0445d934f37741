#include "tcl/TclCommandsKernel.h"

#include <string>
#include <vector>

#include "kernel/core/DangerousPath.h"
#include "kernel/core/Kernel.h"
#include "kernel/core/Options.h"
#include "kernel/core/PathBase.h"
#include "kernel/core/Reloader.h"
#include "tcl/wrap/TclCommand.h"
#include "tcl/wrap/TclInterp.h"
#include "tcl/wrap/TclObject.h"

namespace UTclCommandsKernel {
namespace {

using UTcl::CCommand;

// These commands also refuse words beyond their usage.
void CheckArgRange(UTcl::CInterp& interp, int min, int max, int objc, Tcl_Obj* const objv[],
                   const char* usage) {
    interp.CheckArgCount(min, objc, 1, objv, usage);
    if (objc - 1 > max) interp.WrongNumArgs(1, objv, usage);
}

std::string Argument(int objc, Tcl_Obj* const objv[], int index,
                     const std::string& otherwise = "") {
    return index < objc ? UTcl::CObject(objv[index]).GetString() : otherwise;
}

class CmdReload : public CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        CheckArgRange(Interp(), 0, 1, objc, objv, "?what?");
        UReloadManager::RequestReload(Argument(objc, objv, 1));
    }
};

class CmdQuit : public CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        CheckArgRange(Interp(), 0, 1, objc, objv, "?reason?");
        UKernel::Shutdown(Argument(objc, objv, 1), true);
    }
};

class CmdDie : public CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        CheckArgRange(Interp(), 0, 1, objc, objv, "?reason?");
        UKernel::Shutdown(Argument(objc, objv, 1), false);
    }
};

class CmdGetPathBase : public CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        CheckArgRange(Interp(), 0, 0, objc, objv, "");
        Interp().SetResult(UPathBase::GetPathBase());
    }
};

// A list of path and attribute list pairs, in document order.
class CmdConfig : public CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        CheckArgRange(Interp(), 0, 0, objc, objv, "");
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
        Interp().SetObjResult(result);
    }
};

class CmdGetServerName : public CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        CheckArgRange(Interp(), 0, 0, objc, objv, "");
        Interp().SetResult(UKernel::GetServerName());
    }
};

class CmdGetServerDescription : public CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        CheckArgRange(Interp(), 0, 0, objc, objv, "");
        Interp().SetResult(UKernel::GetServerDescription());
    }
};

class CmdGetOption : public CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        CheckArgRange(Interp(), 1, 2, objc, objv, "name ?default?");
        Interp().SetResult(
            UOptionsManager::GetOption(Argument(objc, objv, 1), Argument(objc, objv, 2)));
    }
};

class CmdGetBoolOption : public CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        CheckArgRange(Interp(), 1, 2, objc, objv, "name ?default?");
        int defaultValue = 0;
        if (objc > 2 &&
            Tcl_GetBooleanFromObj(Interp().GetInterp(), objv[2], &defaultValue) != TCL_OK)
            Interp().ThrowError();
        const bool value =
            UOptionsManager::GetBooleanOption(Argument(objc, objv, 1), defaultValue != 0);
        Interp().SetResult(value ? "1" : "0");
    }
};

class CmdIsPathDangerous : public CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        CheckArgRange(Interp(), 1, 1, objc, objv, "name");
        Interp().SetResult(UKernel::IsPathDangerous(Argument(objc, objv, 1)) ? "1" : "0");
    }
};

}  // namespace

void Register(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdReload>(interp, "::vek::reload");
    UTcl::CreateCommand<CmdQuit>(interp, "::vek::quit");
    UTcl::CreateCommand<CmdDie>(interp, "::vek::die");
    UTcl::CreateCommand<CmdGetPathBase>(interp, "::vek::getpathbase");
    UTcl::CreateCommand<CmdConfig>(interp, "::vek::config");
    UTcl::CreateCommand<CmdGetServerName>(interp, "::vek::getservername");
    UTcl::CreateCommand<CmdGetServerDescription>(interp, "::vek::getserverdescription");
    UTcl::CreateCommand<CmdGetOption>(interp, "::vek::getoption");
    UTcl::CreateCommand<CmdGetBoolOption>(interp, "::vek::getbooloption");
    UTcl::CreateCommand<CmdIsPathDangerous>(interp, "::vek::ispathdangerous");
}

}  // namespace UTclCommandsKernel
