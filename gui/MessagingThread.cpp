/*
 * Runs the window thread from creating the windows to ending the process. Run records the thread's
 * id and calls CreateWindowsAndRun, which builds everything, sets windowsReady and stays in
 * MessageLoop. Meanwhile the entry polls in WaitForWindows; the atomic flags windowsReady and
 * windowsFailed answer it, and the window handles or the failure text are stored before the
 * matching flag goes up.
 */
#include "gui/MessagingThread.h"

#include <windows.h>

#include <cstdlib>
#include <exception>

#include "gui/FrontendState.h"
#include "gui/LogWindow.h"
#include "gui/MainWindow.h"
#include "gui/ResourceIds.h"
#include "gui/StartThread.h"
#include "gui/StatWindow.h"
#include "gui/WindowPlacements.h"
#include "kernel/log/Check.h"

namespace UGUIWin32 {
namespace {

constexpr UINT kStartupTimerPeriod = 1000;
constexpr DWORD kReadyPoll = 50;

template <class Handle>
Handle Checked(Handle handle, const std::string& where) {
    if (handle == nullptr) Raise<std::runtime_error>(where, SystemErrorText(where, GetLastError()));
    return handle;
}

HWND CreateDialogWindow(int id, HWND owner, DLGPROC procedure) {
    return CreateDialogParamA(FrontendState().instance, MAKEINTRESOURCEA(id), owner, procedure, 0);
}

void SetIcons() {
    CFrontendState& state = FrontendState();
    const HANDLE icon = LoadImageA(state.instance, MAKEINTRESOURCEA(IDI_PROGRAM), IMAGE_ICON, 0, 0,
                                   LR_DEFAULTSIZE | LR_SHARED);
    if (icon == nullptr) return;
    SendMessageA(state.mainWindow, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageA(state.logWindow, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void CreateWindows() {
    CFrontendState& state = FrontendState();
    // The main window comes first because it owns the other two.
    state.mainWindow = Checked(CreateDialogWindow(IDD_MAIN, nullptr, &MainDialogProc), QUOR_WHERE);
    state.logWindow = Checked(CreateDialogWindow(IDD_LOG, state.mainWindow, &LogDialogProc), QUOR_WHERE);
    SetIcons();
    state.statWindow =
        Checked(CreateDialogWindow(IDD_STATISTICS, state.mainWindow, &StatDialogProc), QUOR_WHERE);
    // The first field's id is the base: with ids from 1000, control 1003 goes into slot 3.
    for (const CStatField& field : kStatFields)
        state.valueControls[field.id - IDC_STAT_USERS_CURRENT] =
            Checked(GetDlgItem(state.statWindow, field.id), QUOR_WHERE);
    CreateLogControl();
}

}  // namespace

void CMessagingThread::Run() {
    CFrontendState& state = FrontendState();
    // Set before the windows exist, so code run while they are created already finds itself on the
    // window thread.
    state.windowThreadID = GetCurrentThreadId();
    try {
        CreateWindowsAndRun();
    } catch (const std::exception& error) {
        // The entry waits for the windows: tell it why they never come.
        state.windowsFailure = error.what();
        // Raised after the text is stored, so whoever sees the flag can read the reason.
        state.windowsFailed = true;
        throw;
    } catch (...) {
        state.windowsFailure = "The windows could not be created";
        state.windowsFailed = true;
        throw;
    }
}

void CreateWindowsAndRun() {
    CFrontendState& state = FrontendState();
    CreateWindows();
    LoadWindowPlacements();
    StartOwnedThread(std::make_unique<CNotifyThread>());
    state.windowsReady = true;
    // Timer 1 is the id MainDialogProc kills; its tick after 1000 ms moves Starting Up to Running.
    SetTimer(state.mainWindow, 1, kStartupTimerPeriod, nullptr);
    MessageLoop();
}

bool WaitForWindows() {
    const CFrontendState& state = FrontendState();
    while (!state.windowsReady) {
        if (state.windowsFailed) return false;
        Sleep(kReadyPoll);
    }
    return true;
}

void MessageLoop() {
    const HWND main = FrontendState().mainWindow;
    MSG message;
    // 0 means WM_QUIT and -1 an error; both end the loop.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        // A message the main dialog took, such as a Tab key, has been handled already and must not
        // be dispatched twice.
        if (IsDialogMessageA(main, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    std::exit(-1);
}

}  // namespace UGUIWin32
