/*
 * Runs the main window: its title, its menu and buttons, and the way out. Window messages come in
 * through MainDialogProc, which hands commands to OnCommand and closing to RequestQuit. SetState
 * and SetTitleName store a value in the shared CGUIStateMachine and then call UpdateTitle, which
 * has the window thread rebuild the whole title from what is stored at that moment. Storing before
 * drawing is what keeps the title current.
 */
#include "gui/MainWindow.h"

#include "gui/FrontendState.h"
#include "gui/ResourceIds.h"
#include "gui/ShellOpen.h"
#include "gui/WindowPlacements.h"
#include "kernel/core/Kernel.h"
#include "kernel/core/PathBase.h"
#include "kernel/core/Reloader.h"

namespace UGUIWin32 {

const char* const kCommunityWebsite = "https://quor.example.org/community/";
const char* const kUserDocumentation = "Documentation\\Quor Server User Documentation.html";
const char* const kWebInterfaceCaption = "Web interface not yet available";
const char* const kWebInterfaceText =
    "Quor Server Vantrel does not currently supports the web interface to administer the server.\n"
    "\n"
    "The feature will be added in a future release, before the final version ships.\n"
    "\n"
    "In the meantime, we suggest you use the \"Edit Configuration File\" above to edit the "
    "configuration file directly,\n"
    "you can obtain help on doing so by looking the user documentation which you can find in the "
    "Help menu.";

namespace {

// MessagingThread.cpp arms this timer with a plain 1, so the two must change together.
constexpr UINT_PTR kStartupTimer = 1;

void ApplyTitle() {
    CFrontendState& state = FrontendState();
    SetWindowTextA(state.mainWindow, state.gui.Title().c_str());
}

void ToggleWindow(HWND window) {
    ShowWindow(window, IsWindowVisible(window) ? SW_HIDE : SW_SHOW);
    SaveWindowPlacements();
}

// The check marks are worked out afresh each time the menu opens, since the log window can also be
// hidden by closing it.
void CheckMenuItems(HWND window) {
    const HMENU menu = GetMenu(window);
    if (menu == nullptr) return;
    const CFrontendState& state = FrontendState();
    const auto check = [menu](UINT item, HWND shown) {
        CheckMenuItem(menu, item, MF_BYCOMMAND | (IsWindowVisible(shown) ? MF_CHECKED : MF_UNCHECKED));
    };
    check(IDM_LOG_WINDOW, state.logWindow);
    check(IDM_STAT_WINDOW, state.statWindow);
}

void OnCommand(HWND window, WORD id, WORD code) {
    // Menu items and button clicks both arrive with code 0. These three ids act on that code only,
    // so other notifications do not start them; the ids in the second switch are taken with
    // whatever code comes.
    if (code == 0) {
        switch (id) {
            case IDC_ADMINISTER_WITH_WEB:
                MessageBoxA(window, kWebInterfaceText, kWebInterfaceCaption,
                            MB_OK | MB_ICONHAND | MB_SETFOREGROUND);
                return;
            case IDC_RELOAD: Reload(); return;
            case IDC_EDIT_CONFIGURATION: EditConfiguration(); return;
        }
    }
    const CFrontendState& state = FrontendState();
    switch (id) {
        case IDM_EXIT: RequestQuit(); break;
        case IDM_LOG_WINDOW: ToggleWindow(state.logWindow); break;
        case IDM_STAT_WINDOW: ToggleWindow(state.statWindow); break;
        case IDM_COMMUNITY_WEBSITE: ShellOpen({window, kCommunityWebsite, "", "\\", SW_SHOW}); break;
        case IDM_EDIT_CONFIGURATION: EditConfiguration(); break;
        case IDM_RELOAD: Reload(); break;
        case IDM_USER_DOCUMENTATION:
            ShellOpen({window, kUserDocumentation, "", UPathBase::GetPathBase(), SW_SHOW});
            break;
    }
}

}  // namespace

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (FrontendState().gui.OnStartupTick()) UpdateTitle();
            // SetTimer repeats until killed; this leaves one tick, whether or not it changed the
            // state.
            KillTimer(window, kStartupTimer);
            return TRUE;
        case WM_INITDIALOG:
            return TRUE;
        case WM_CLOSE:
            RequestQuit();
            return TRUE;
        case WM_ENTERMENULOOP:
            CheckMenuItems(window);
            return TRUE;
        case WM_COMMAND:
            OnCommand(window, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_WINDOWPOSCHANGED:
            SaveWindowPlacements();
            return TRUE;
        case kMsgUpdateTitle:
            ApplyTitle();
            return TRUE;
        default:
            return FALSE;
    }
}

// Must run on the window thread: PostQuitMessage reaches only the calling thread's message loop.
// The new state is stored before the title is rebuilt, so the title already shows it while the
// kernel shuts down.
void RequestQuit() {
    CFrontendState& state = FrontendState();
    const bool kernelRuns = state.gui.OnQuitRequest();
    UpdateTitle();
    if (const HMENU menu = GetSystemMenu(state.mainWindow, FALSE))
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    if (kernelRuns)
        UKernel::Shutdown("", true);
    else
        PostQuitMessage(0);
    state.gui.SetQuitRequested();
}

void SetState(EGUIState state) {
    FrontendState().gui.SetState(state);
    UpdateTitle();
}

void SetTitleName(const std::string& name) {
    FrontendState().gui.SetTitleName(name);
    UpdateTitle();
}

// SendMessageA waits for the window thread, which takes the state machine's lock in Title(). A
// caller must therefore not hold that lock; SetState and SetTitleName have let go of it by the
// time they come here. Before the main window exists nothing is drawn, and the stored values stay
// for a later call.
void UpdateTitle() {
    const CFrontendState& state = FrontendState();
    if (state.mainWindow == nullptr) return;
    if (OnWindowThread())
        ApplyTitle();
    else
        SendMessageA(state.mainWindow, kMsgUpdateTitle, 0, 0);
}

void Reload() { UReloadManager::RequestReloadAll(); }

void EditConfiguration() {
    ShellOpen({FrontendState().mainWindow, "notepad.exe", "Configuration.xml",
               UPathBase::GetPathBase(), SW_SHOW});
}

}  // namespace UGUIWin32
