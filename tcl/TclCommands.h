#pragma once

namespace UTcl {
class CInterp;
}

// Installs the server's `::vek::` command set, group by group, into an
// interpreter; the "tcl" reload calls it on each fresh interpreter.
void InstallTclCommands(UTcl::CInterp& interp);
