#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "gui/GuiState.h"
#include "gui/LogLineQueue.h"
#include "gui/ShellOpen.h"
#include "gui/StatFieldTexts.h"

namespace UGUIWin32 {

// The values the entry, the window thread, the notification thread and the
// log's writers share; one set a process. The handles are written by the
// window thread before it sets windowsReady and only read after that.
struct CFrontendState {
    HINSTANCE instance = nullptr;
    int showCommand = SW_SHOWDEFAULT;
    HWND mainWindow = nullptr;
    HWND logWindow = nullptr;
    HWND statWindow = nullptr;
    std::atomic<HWND> logControl{nullptr};
    // The statistics window's value controls, by id from 1000.
    HWND valueControls[8] = {};
    // What those controls show; the notification thread's alone.
    CStatFieldTexts statTexts;
    std::atomic<bool> windowsReady{false};
    // The window thread failed before every window existed; its reason.
    std::atomic<bool> windowsFailed{false};
    std::string windowsFailure;
    bool placementsLoaded = false;
    // Under HKEY_CURRENT_USER.
    std::string placementKey = "Software\\Quor\\Server";
    std::atomic<DWORD> windowThreadID{0};
    CGUIStateMachine gui;
    CLogLineQueue logLines;
    // Set by tests only, before the windows exist.
    std::function<void(const CShellOpenRequest&)> shellOpener;
};

CFrontendState& FrontendState();

// Messages the window thread handles for other threads.
constexpr UINT kMsgDrainLogLines = WM_APP + 1;  // to the log window
constexpr UINT kMsgUpdateTitle = WM_APP + 2;    // to the main window

bool OnWindowThread();

}  // namespace UGUIWin32
