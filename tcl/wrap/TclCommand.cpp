#include "tcl/wrap/TclCommand.h"

#include <exception>

#include "kernel/log/Check.h"
#include "kernel/log/Log.h"

namespace UTcl {

namespace {

const char* const kPlace = "CTclCommand";
const char* const kUnknownException = "Unknown exception caugth in UTcl::CCommand::MainProc()";

// One "namespace export" script per namespace level of a full name: for
// "::vek::chat::create" one from vek for "chat::create", which Tcl refuses
// (a pattern may not name a namespace), and one from vek::chat for
// "create", so the command ends up exported where it directly lives.
std::vector<std::string> ExportScripts(const std::string& name) {
    std::vector<std::string> scripts;
    if (name.size() <= 2 || name.compare(0, 2, "::") != 0) return scripts;
    for (auto found = name.find("::", 2); found != std::string::npos && found + 2 < name.size();
         found = name.find("::", found + 2)) {
        scripts.push_back("namespace eval " + name.substr(2, found - 2) + " { namespace export " +
                          name.substr(found + 2) + " }");
    }
    return scripts;
}

}  // namespace

CCommand::CCommand(CInterp& interp, const std::string& name) : interp_(interp) {
    // Built first: nothing may throw once Tcl holds this object.
    const std::vector<std::string> exports = ExportScripts(name);
    token_ = Tcl_CreateObjCommand(interp_.GetInterp(), name.c_str(), &StaticMainProc, this,
                                  &StaticDeleteProc);
    for (const std::string& text : exports) {
        // Run in the current scope; a refused export changes nothing, and
        // Tcl frees the script afterwards.
        Tcl_EvalObjEx(interp_.GetInterp(), Tcl_NewStringObj(text.c_str(), -1), 0);
    }
}

CCommand::~CCommand() {
    if (!token_) return;
    // Tcl calls the delete callback, which then finds no token.
    const Tcl_Command token = token_;
    token_ = nullptr;
    Tcl_DeleteCommandFromToken(interp_.GetInterp(), token);
}

int CCommand::MainProc(Tcl_Interp* caller, int objc, Tcl_Obj* const objv[]) {
    // Another interpreter is only noted: the result goes to our own.
    if (caller != interp_.GetInterp()) ULog::LogUser(ULog::kLevelDebug, QUOR_WHERE_AS(kPlace), "1");
    try {
        Run(objc, objv);
        return TCL_OK;
    } catch (const CInterp::tcl_error&) {
        // The result already holds Tcl's message.
    } catch (const std::exception& error) {
        interp_.SetResult(error.what());
    } catch (...) {
        interp_.SetResult(kUnknownException);
    }
    return TCL_ERROR;
}

void CCommand::DeleteProc() {
    if (!token_) return;
    token_ = nullptr;
    // Tcl owned this object since its construction.
    const std::unique_ptr<CCommand> self(this);
}

int CCommand::StaticMainProc(ClientData command, Tcl_Interp* caller, int objc,
                             Tcl_Obj* const objv[]) {
    return static_cast<CCommand*>(command)->MainProc(caller, objc, objv);
}

void CCommand::StaticDeleteProc(ClientData command) {
    static_cast<CCommand*>(command)->DeleteProc();
}

std::vector<CObject> ObjvToVector(int objc, Tcl_Obj* const objv[]) {
    return std::vector<CObject>(objv, objv + objc);
}

}  // namespace UTcl
