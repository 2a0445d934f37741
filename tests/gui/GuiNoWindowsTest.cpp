#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "gui/FrontendState.h"
#include "gui/MessagingThread.h"
#include "gui/StartThread.h"
#include "gui/WindowPlacements.h"
#include "tests/support/ProgramWindows.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace UGUIWin32;

// A module without the program's dialogs: the window thread fails at the
// first window, and the entry's wait ends at once with its reason instead
// of waiting for windows that never come.
TEST(GuiNoWindowsTest, AFailedWindowThreadEndsTheWaitWithItsError) {
    SetPlacementKeyForTesting("Software\\Quor\\Server tests no windows");
    FrontendState().instance = GetModuleHandleA("kernel32.dll");
    StartOwnedThread(std::make_unique<CMessagingThread>());
    EXPECT_FALSE(WaitForWindows());
    EXPECT_FALSE(FrontendState().windowsReady);
    const std::string& failure = FrontendState().windowsFailure;
    EXPECT_EQ(0u, failure.find("MessagingThread:")) << failure;
    EXPECT_NE(std::string::npos, failure.find(": GetLastError() returned ")) << failure;
    EXPECT_EQ(nullptr, FrontendState().mainWindow);
}

// The whole program over such a thread: the error in a box, and once the
// box is closed the process ends with 1, never waiting for its windows.
TEST(GuiNoWindowsTest, TheProgramShowsTheErrorInABoxAndEndsWithOne) {
    std::string commandLine = "\"" + quortest::ProgramFolder() + "\\gui_no_windows_program.exe\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    CloseHandle(process.hThread);
    const quortest::ProgramWindows windows(process.dwProcessId);
    HWND box = nullptr;
    for (int n = 0; n < 600 && box == nullptr; ++n) {
        box = windows.WithTitle("Quor Server");
        if (box == nullptr && WaitForSingleObject(process.hProcess, 50) != WAIT_TIMEOUT) break;
    }
    ASSERT_NE(nullptr, box);
    char text[512] = {};
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    EXPECT_NE(std::string::npos, std::string(text).find(": GetLastError() returned ")) << text;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 30000));
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(1u, code);
    CloseHandle(process.hProcess);
}

}  // namespace
