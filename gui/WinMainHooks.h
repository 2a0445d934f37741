#pragma once

#include "kernel/Kernel.h"

// The program's composition: what the kernel runs of the subsystems above it.
namespace UKernel {
namespace Win32GUI {

// The front end's start hook; the arguments are not used.
void StartFrontend(int argc, char** argv);

// The common start's managers, in their order.
void InitManagers();

// Installs the server's Tcl command set after every reset of the interpreter.
void PrepareInterp(UTcl::CInterp& interp);

// The hooks of the server's own composition.
CProgramHooks ServerHooks();

// The hooks the program's entry hands to the kernel: ServerHooks() in
// "Quor Server.exe", extended in the programs of the end-to-end tests.
CProgramHooks ProgramHooks();

}  // namespace Win32GUI
}  // namespace UKernel
