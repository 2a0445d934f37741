#pragma once

#include "kernel/Kernel.h"

// The program's composition: what the kernel runs of the subsystems above it.
namespace UKernel {
namespace Win32GUI {

// The front end's start hook; the arguments are not used.
void StartFrontend(int argc, char** argv);

// The hooks of "Quor Server.exe", in the order the kernel's start needs them.
CProgramHooks ProgramHooks();

}  // namespace Win32GUI
}  // namespace UKernel
