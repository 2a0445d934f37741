#pragma once

#include "tcl/wrap/TclInterp.h"

namespace quortest {

// One initialised interpreter for the whole test program: Tcl objects need
// Tcl's subsystems, and Tcl_Init costs a read of the script library.
inline UTcl::CInterp& SharedInterp() {
    static UTcl::CInterp* const interp = [] {
        auto* created = new UTcl::CInterp();
        created->Create();
        created->Init();
        return created;
    }();
    return *interp;
}

}  // namespace quortest
