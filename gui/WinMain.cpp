#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

#include "gui/ProgramEntry.h"
#include "kernel/core/Kernel.h"

namespace {

// The log window is the process's standard error until the window exists.
void AppendToLogWindow(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    ComposeProgram();
    char* argv[] = {GetCommandLineA(), nullptr};
    try {
        // Ends the process itself once the server has stopped.
        UKernel::Main(1, argv);
    } catch (const std::exception& error) {
        AppendToLogWindow(std::string("--- ") + error.what() + " ---");
    } catch (...) {
        AppendToLogWindow("--- An unexpected error occured ---");
    }
    AppendToLogWindow("--- Server killed ---");
    // Without windows to keep open there is nothing left to wait for.
    return 1;
}
