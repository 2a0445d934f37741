#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace UGUIWin32 {

// What the front end asks the shell to open with the verb "open".
struct CShellOpenRequest {
    HWND owner;
    std::string file;
    std::string parameters;
    std::string folder;
    int show;
};

// ShellExecuteA with the verb "open"; its result is not examined.
void ShellOpen(const CShellOpenRequest& request);
// Tests take the requests instead of the shell (no browser opens); an empty
// function gives the shell back.
void SetShellOpenerForTesting(std::function<void(const CShellOpenRequest&)> opener);

// Only these are opened from a link in the log: the lines carry outside
// text, and the control also marks file: and UNC addresses.
bool IsWebAddress(const std::string& text);

}  // namespace UGUIWin32
