/*
 * Finds another process's windows by listing the top-level windows afresh for each lookup and
 * telling them apart by title or child control. No handle is cached, so a lookup that gave null
 * can be repeated until the window exists. Commands and closes are posted, so they return before
 * the target has acted on them.
 */
#include "tests/support/ProgramWindows.h"

#include <algorithm>

namespace quortest {

std::vector<HWND> ProgramWindows::TopLevel() const {
    struct Search {
        DWORD processID;
        std::vector<HWND> found;
    } search{processID_, {}};
    // EnumWindows returns only after the last callback, so passing the address of a local is
    // sound.
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == search.processID) search.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND ProgramWindows::WithTitle(const std::string& title) const {
    for (const HWND window : TopLevel())
        if (Title(window) == title) return window;
    return nullptr;
}

HWND ProgramWindows::Main() const {
    for (const HWND window : TopLevel())
        if (GetDlgItem(window, 1011) != nullptr) return window;
    return nullptr;
}

HWND ProgramWindows::Log() const {
    for (const HWND window : TopLevel())
        if (FindWindowExA(window, nullptr, "RichEdit20A", nullptr) != nullptr) return window;
    return nullptr;
}

HWND ProgramWindows::LogControl() const {
    const HWND log = Log();
    // The null check matters: with a null parent, FindWindowExA would search the desktop's
    // children, whichever program owns them.
    return log == nullptr ? nullptr : FindWindowExA(log, nullptr, "RichEdit20A", nullptr);
}

std::string ProgramWindows::Title(HWND window) {
    if (window == nullptr) return "";
    char text[512] = {};
    // Reads a caption across processes without messaging the window; text beyond 511 characters is
    // cut.
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string ProgramWindows::AskedText(HWND window) {
    if (window == nullptr) return "";
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return "";
    // One extra character for the terminator, which WM_GETTEXT counts in the size it is given.
    std::string text(length + 1, '\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]),
                             SMTO_ABORTIFHUNG, 5000, &copied))
        return "";
    // The text may change between the two messages, so the smaller count wins; this also drops the
    // terminator.
    text.resize(std::min<std::size_t>(copied, length));
    return text;
}

void ProgramWindows::Command(HWND window, std::uint16_t id) {
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

void ProgramWindows::Close(HWND window) { PostMessageA(window, WM_CLOSE, 0, 0); }

std::vector<std::string> SplitAnyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        // CR LF counts as one break: "a\r\n\nb" gives "a", "" and "b".
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        lines.push_back(line);
        line.clear();
    }
    // A final break adds no empty line: "a\n" gives just "a".
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace quortest
