#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quortest {

// The windows of another program, found by its process id (tests run side
// by side, so never by title alone), and what a user does to them.
class ProgramWindows {
public:
    explicit ProgramWindows(std::uint32_t processID) : processID_(processID) {}

    // Its top-level windows; the first whose title is `title`, or null.
    std::vector<HWND> TopLevel() const;
    HWND WithTitle(const std::string& title) const;
    // The main window: the one holding control 1011; the log window: the
    // one holding a rich edit control.
    HWND Main() const;
    HWND Log() const;
    HWND LogControl() const;
    HWND Statistics() const { return WithTitle("Statistics"); }

    // A top-level window's title, a control's text (empty for null).
    static std::string Title(HWND window);
    // Asked of the window itself: works for any control of another program.
    static std::string AskedText(HWND window);
    static void Command(HWND window, std::uint16_t id);
    static void Close(HWND window);

private:
    std::uint32_t processID_;
};

// Lines of a text whose lines end in CR LF, LF or CR.
std::vector<std::string> SplitAnyLines(const std::string& text);

}  // namespace quortest
