/*
 * Shows log lines in a read-only rich edit control and opens web addresses clicked in it.
 * AppendToLogWindow queues a line from whichever thread logs and posts kMsgDrainLogLines when the
 * queue asks for it; LogDialogProc then calls DrainLogLines, which streams the lines in on the
 * window thread. FlushLogWindow runs the same drain but returns only when it is done. logControl
 * links the two sides: while it is null, new lines are dropped and there is nothing to fit or
 * open.
 */
#include "gui/LogWindow.h"

#include <richedit.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "gui/FrontendState.h"
#include "gui/ShellOpen.h"
#include "gui/WindowPlacements.h"

namespace UGUIWin32 {
namespace {

// 1,073,741,824 characters, far above the clearing threshold, so the control's own limit does not
// cut the log short.
constexpr LPARAM kTextLimit = 1 << 30;
static_assert(sizeof(CHARFORMATA) == 60, "the character format the control is given");

// Called by the control again and again until a call delivers 0 bytes. Reading past the end sets
// only eof and fail, not bad, so the end of the text is reported as success with 0 bytes.
DWORD CALLBACK StreamInCallback(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* delivered) {
    auto& source = *reinterpret_cast<std::istringstream*>(cookie);
    source.read(reinterpret_cast<char*>(buffer), size);
    *delivered = static_cast<LONG>(source.gcount());
    return source.bad() ? static_cast<DWORD>(E_FAIL) : 0;
}

std::size_t TextLength(HWND control) {
    GETTEXTLENGTHEX length{GTL_DEFAULT, CP_ACP};
    const LRESULT result = SendMessageA(control, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    return result < 0 ? 0 : static_cast<std::size_t>(result);
}

void AppendToControl(HWND control, const std::string& line) {
    const std::size_t length = TextLength(control);
    const CLogAppend append = PlanLogAppend(length, line);
    if (append.emptyFirst) {
        SendMessageA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
    } else {
        // An empty selection at the end makes SFF_SELECTION append; without it the line would
        // replace whatever the user has selected.
        SendMessageA(control, EM_SETSEL, length, length);
    }
    std::istringstream source(append.text);
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, &StreamInCallback};
    SendMessageA(control, EM_STREAMIN, SF_TEXT | SFF_SELECTION, reinterpret_cast<LPARAM>(&stream));
}

// Makes the control one pixel larger than the client area on each side, which puts its border out
// of sight: a 400 by 300 client area gives a 402 by 302 control at -1, -1.
void FitControl(HWND window) {
    const HWND control = FrontendState().logControl;
    RECT client;
    if (control == nullptr || !GetClientRect(window, &client)) return;
    MoveWindow(control, -1, -1, client.right + 2, client.bottom + 2, FALSE);
}

std::string TextRange(HWND control, const CHARRANGE& range) {
    // Up to two bytes a character in the local code page.
    std::vector<char> text(static_cast<std::size_t>(range.cpMax - range.cpMin) * 2 + 1, '\0');
    TEXTRANGEA request{range, text.data()};
    SendMessageA(control, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&request));
    return text.data();
}

// A left button press on a marked address; false for the other link events.
bool OpenLink(HWND window, const ENLINK& link) {
    if (link.msg != WM_LBUTTONDOWN || link.chrg.cpMax <= link.chrg.cpMin) return false;
    const HWND control = FrontendState().logControl;
    if (control == nullptr) return true;
    const std::string address = TextRange(control, link.chrg);
    if (IsWebAddress(address)) ShellOpen({window, address, "", "\\", SW_SHOWNORMAL});
    return true;
}

}  // namespace

void AppendToLogWindow(const char* line) {
    CFrontendState& state = FrontendState();
    if (state.logControl.load() == nullptr) return;
    // Only the push that has to tell posts a message. If posting fails the line stays queued and
    // the next push posts again.
    if (state.logLines.Push(line) &&
        !PostMessageA(state.logWindow, kMsgDrainLogLines, 0, 0))
        state.logLines.TellingFailed();
}

void DrainLogLines() {
    CFrontendState& state = FrontendState();
    const HWND control = state.logControl;
    for (const std::string& line : state.logLines.TakeAll())
        if (control != nullptr) AppendToControl(control, line);
}

void FlushLogWindow() {
    const CFrontendState& state = FrontendState();
    if (state.logControl.load() == nullptr) return;
    if (OnWindowThread())
        DrainLogLines();
    else
        SendMessageA(state.logWindow, kMsgDrainLogLines, 0, 0);
}

void CreateLogControl() {
    CFrontendState& state = FrontendState();
    RECT client{};
    GetClientRect(state.logWindow, &client);
    // Loading the library registers the RichEdit20A class, so it comes before the control is
    // created.
    LoadLibraryA("RichEd20.Dll");
    const HWND control = CreateWindowExA(
        0, "RichEdit20A", "",
        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_MAXIMIZE | WS_BORDER |
            WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_SUNKEN | ES_DISABLENOSCROLL | ES_SAVESEL,
        -1, -1, client.right + 2, client.bottom + 2, state.logWindow, nullptr, state.instance,
        nullptr);
    if (control == nullptr) return;
    SendMessageA(control, EM_EXLIMITTEXT, 0, kTextLimit);
    SendMessageA(control, EM_SETOPTIONS, ECOOP_OR, ECO_NOHIDESEL);
    const LRESULT events = SendMessageA(control, EM_GETEVENTMASK, 0, 0);
    SendMessageA(control, EM_SETEVENTMASK, 0, events | ENM_LINK);
    SendMessageA(control, EM_AUTOURLDETECT, 1, 0);
    CHARFORMATA format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_FACE | CFM_SIZE | CFM_BOLD;
    format.dwEffects = 0;
    // In twips, 20 to a point: 180 is 9 points.
    format.yHeight = 180;
    std::strcpy(format.szFaceName, "Lucida Console");
    SendMessageA(control, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
    SendMessageA(control, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    // Stored last, once the control is set up; from here on AppendToLogWindow accepts lines.
    state.logControl = control;
}

INT_PTR CALLBACK LogDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_CLOSE:
            ShowWindow(window, SW_HIDE);
            SaveWindowPlacements();
            return TRUE;
        case WM_WINDOWPOSCHANGED:
            // Returning TRUE keeps the default handling, and with it WM_SIZE, from running, so the
            // control is resized here, and only when the size did change.
            if ((reinterpret_cast<const WINDOWPOS*>(lParam)->flags & SWP_NOSIZE) == 0)
                FitControl(window);
            SaveWindowPlacements();
            return TRUE;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            return header->code == EN_LINK &&
                   OpenLink(window, *reinterpret_cast<const ENLINK*>(lParam));
        }
        case kMsgDrainLogLines:
            DrainLogLines();
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace UGUIWin32
