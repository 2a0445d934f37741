#pragma once

#include "platform/win32/Thread.h"

namespace UGUIWin32 {

// The window thread: creates every window, then runs the message loop
// until the process ends.
class CMessagingThread : public CThread {
public:
    void Run() override;
};

// Creates the windows in order, loads their placements, starts the
// notification thread, says the windows are ready, arms the start-up timer
// and runs the loop. A window or control that cannot be made leaves with a
// run-time error and the windows never become ready.
void CreateWindowsAndRun();
// Ends the process with status -1 once the quit message arrives.
[[noreturn]] void MessageLoop();

// The entry's wait for the windows: true once they are ready, false as soon
// as the window thread has failed (never an endless wait for it).
bool WaitForWindows();

}  // namespace UGUIWin32
