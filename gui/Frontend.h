#pragma once

// The front end's part of the kernel's start.
namespace UKernel {
namespace Win32GUI {

// The front end's start hook; the arguments are not used.
void StartFrontend(int argc, char** argv);

}  // namespace Win32GUI
}  // namespace UKernel
