#pragma once

#include <windows.h>

#include <string>

namespace UGUIWin32 {

// One line to the log window, from any thread; never waits for the window
// thread. Dropped while the log control does not exist.
void AppendToLogWindow(const char* line);

// The window thread's half: every queued line into the control, in order.
void DrainLogLines();
// Waits until the window thread has put in every line queued so far. Only
// for callers that hold no lock the window thread may take (not the log's).
void FlushLogWindow();

// Creates the rich edit control inside the log window; no control when the
// library or the control is missing.
void CreateLogControl();

INT_PTR CALLBACK LogDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace UGUIWin32
