#include <windows.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "gui/FrontendState.h"
#include "gui/LogWindow.h"
#include "gui/MainWindow.h"
#include "gui/MessagingThread.h"
#include "gui/ProgramEntry.h"
#include "gui/StartThread.h"
#include "kernel/core/Kernel.h"

namespace {

// A window thread that failed before its windows existed: its reason, and
// the process ends.
[[noreturn]] void ReportNoWindows() {
    // Also where no one sees the box: a service manager's or a test's log.
    std::fprintf(stderr, "%s\n", UGUIWin32::FrontendState().windowsFailure.c_str());
    std::fflush(stderr);
    MessageBoxA(nullptr, UGUIWin32::FrontendState().windowsFailure.c_str(), "Quor Server",
                MB_OK | MB_ICONHAND | MB_SETFOREGROUND);
    ExitProcess(1);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    UGUIWin32::CFrontendState& state = UGUIWin32::FrontendState();
    state.instance = instance;
    state.showCommand = showCommand;
    ComposeProgram();
    UGUIWin32::StartOwnedThread(std::make_unique<UGUIWin32::CMessagingThread>());
    // The kernel starts only once every window exists.
    if (!UGUIWin32::WaitForWindows()) ReportNoWindows();

    // The one argument is the whole command line; the null after it is the
    // C convention.
    char* argv[] = {GetCommandLineA(), nullptr};
    try {
        // Ends the process itself once the server has stopped.
        UKernel::Main(1, argv);
    } catch (const std::exception& error) {
        UGUIWin32::AppendToLogWindow((std::string("--- ") + error.what() + " ---").c_str());
    } catch (...) {
        UGUIWin32::AppendToLogWindow("--- An unexpected error occured ---");
    }
    UGUIWin32::AppendToLogWindow("--- Server killed ---");
    // In the window before the title says Dead.
    UGUIWin32::FlushLogWindow();
    state.gui.OnKernelEnded();
    UGUIWin32::UpdateTitle();
    // The windows stay; closing the main window ends the process.
    for (;;) Sleep(INFINITE);
}
