/*
 * Starts the server program from its own folder beneath the current directory. Launch has both
 * paths built first, passes them to the shell and, when the shell refuses, shows the system's text
 * for the code. Failures before the shell call only return false, with no message box.
 */
#include "launcher/Launch.h"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstring>

namespace ULauncher {
namespace {

constexpr char kServerFolder[] = "Quor Server";
constexpr char kServerProgram[] = "Quor Server.exe";

// PathAppendA's rule: exactly one backslash between the parts; false when
// the result would not fit.
bool Append(char (&path)[MAX_PATH], const char* part) { return PathAppendA(path, part) != FALSE; }

// ShellExecuteA's result is a fake instance handle: 32 or less is an error code.
bool Started(HINSTANCE result) { return reinterpret_cast<INT_PTR>(result) > 32; }

}  // namespace

std::optional<CLaunchPaths> MakeLaunchPaths(const std::string& currentDirectory) {
    char folder[MAX_PATH];
    // The terminating zero needs a byte too: 259 characters is the longest directory that fits the
    // 260-byte array.
    if (currentDirectory.size() >= MAX_PATH) return std::nullopt;
    std::strcpy(folder, currentDirectory.c_str());
    if (!Append(folder, kServerFolder)) return std::nullopt;
    char program[MAX_PATH];
    std::strcpy(program, folder);
    if (!Append(program, kServerProgram)) return std::nullopt;
    return CLaunchPaths{folder, program};
}

std::string LaunchErrorText(std::uint32_t code) {
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores its own buffer's address in text,
    // hence the cast of &text; the caller must release it with LocalFree.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return {};
    std::string copy(text, length);
    LocalFree(text);
    return copy;
}

bool Launch() {
    char current[MAX_PATH];
    const DWORD length = GetCurrentDirectoryA(MAX_PATH, current);
    // For a longer directory the call returns the size needed, not a copied length.
    if (length == 0 || length >= MAX_PATH) return false;
    const auto paths = MakeLaunchPaths(current);
    if (!paths) return false;
    // The program starts with its own folder as working directory, not the launcher's.
    const HINSTANCE result =
        ShellExecuteA(nullptr, "open", paths->program.c_str(), nullptr, paths->folder.c_str(), SW_SHOW);
    if (Started(result)) return true;
    ShowLaunchError(static_cast<std::uint32_t>(reinterpret_cast<INT_PTR>(result)));
    return false;
}

void ShowLaunchError(std::uint32_t code) {
    const std::string text = LaunchErrorText(code);
    if (text.empty()) return;
    MessageBoxA(nullptr, text.c_str(), nullptr, MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
}

}  // namespace ULauncher
