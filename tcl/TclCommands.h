#pragma once

#include <functional>

namespace UTcl {
class CInterp;
}

// Installs the server's `::vek::` command set, group by group, into an
// interpreter.
void InstallTclCommands(UTcl::CInterp& interp);

// The "tcl" reload's preparation of each fresh interpreter: the command set,
// then no script bindings and no Tcl slots left over, also when the
// installation fails part way (its exception then goes on, and no script
// runs).
void PrepareTclInterp(UTcl::CInterp& interp);
void PrepareTclInterpWith(UTcl::CInterp& interp,
                          const std::function<void(UTcl::CInterp&)>& install);
