#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "gui/FrontendState.h"
#include "gui/MessagingThread.h"
#include "gui/StartThread.h"
#include "gui/WindowPlacements.h"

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

}  // namespace
