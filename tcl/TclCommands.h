#pragma once

namespace UTcl {
class CInterp;
}

// Installs the server's `::vek::` command set into an interpreter.
void InstallTclCommands(UTcl::CInterp& interp);
