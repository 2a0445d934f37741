#include <windows.h>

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

constexpr DWORD kReadyPoll = 50;

// The kernel starts only once every window exists. A window thread that
// failed first is reported and ends the process.
void WaitForWindows() {
    UGUIWin32::CFrontendState& state = UGUIWin32::FrontendState();
    while (!state.windowsReady) {
        if (state.windowsFailed) {
            MessageBoxA(nullptr, state.windowsFailure.c_str(), "Quor Server",
                        MB_OK | MB_ICONHAND | MB_SETFOREGROUND);
            ExitProcess(1);
        }
        Sleep(kReadyPoll);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    UGUIWin32::CFrontendState& state = UGUIWin32::FrontendState();
    state.instance = instance;
    state.showCommand = showCommand;
    ComposeProgram();
    UGUIWin32::StartOwnedThread(std::make_unique<UGUIWin32::CMessagingThread>());
    WaitForWindows();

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
