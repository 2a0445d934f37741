/*
 * Each reload empties the one kernel interpreter and refills it in a fixed order, so nothing an
 * earlier run defined carries over into the configured scripts.
 */
#include "kernel/core/ReloadTcl.h"

#include <tcl.h>

#include <exception>

#include "kernel/core/Kernel.h"
#include "kernel/log/Log.h"
#include "tcl/wrap/TclInterp.h"

namespace UKernel {
namespace {

void LogKernel(std::uint8_t level, const std::string& message) {
    ULog::Log(ULog::kFacilityKernel, level, "kernel", message);
}

}  // namespace

CReloadTcl::CReloadTcl() : CReloader("tcl") {}

void CReloadTcl::Reload(const CXMLSimple::Entries& configuration) {
    UTcl::CInterp& interp = GetInterp();
    interp.Reset();
    // Tcl's script library of this build, beside the program.
    interp.SetVar("tcl_library", UTcl::LibraryFolder(), TCL_GLOBAL_ONLY);
    // A failed initialisation is logged and no more: the hooks and scripts below still run.
    try {
        interp.Init();
    } catch (const std::exception& error) {
        LogKernel(ULog::kLevelCrit, std::string("Tcl hasn't been inited: ") + error.what());
    } catch (...) {
        LogKernel(ULog::kLevelCrit, "Tcl hasn't been inited because of an unknown exception");
    }
    // Must precede the scripts, which may call the commands installed here.
    GetProgramHooks().prepareInterp.Run(interp);
    for (const auto& entry : configuration) {
        if (entry.first != "vek-script") continue;
        const auto script = entry.second.find("");
        if (script != entry.second.end()) interp.GlobalEval(script->second);
    }
    // Reached only if no hook or script threw; an exception also skips the scripts after it.
    SetTclReady();
}

}  // namespace UKernel
