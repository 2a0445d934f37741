/*
 * Tests how the launcher works out its paths and error text, then runs the real executable as a
 * child process. The process tests start it with a temporary folder as its current directory and
 * judge it by its exit code: 0 with a stub server in place, 1 when the server folder is missing.
 * What the stub saw comes back through started.txt, while the failure is read from the message box
 * on screen. The launcher and the stub must both lie beside the test program.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "launcher/Launch.h"
#include "tests/support/TestSupport.h"

namespace {

using ULauncher::MakeLaunchPaths;

TEST(LaunchPaths, AreTheServerFolderAndProgramBelowTheCurrentDirectory) {
    // Only the first current directory needs a separator added; the other two already end in one
    // and must not get a second.
    const struct {
        const char* current;
        const char* folder;
        const char* program;
    } cases[] = {
        {"C:\\Apps", "C:\\Apps\\Quor Server", "C:\\Apps\\Quor Server\\Quor Server.exe"},
        {"C:\\", "C:\\Quor Server", "C:\\Quor Server\\Quor Server.exe"},
        {"C:\\Apps\\", "C:\\Apps\\Quor Server", "C:\\Apps\\Quor Server\\Quor Server.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        const auto paths = MakeLaunchPaths(c.current);
        ASSERT_TRUE(paths.has_value());
        EXPECT_EQ(paths->folder, c.folder);
        EXPECT_EQ(paths->program, c.program);
    }
}

TEST(LaunchPaths, ThatDoNotFitAreNone) {
    EXPECT_FALSE(MakeLaunchPaths("C:\\" + std::string(250, 'a')).has_value());    // the program's path
    EXPECT_FALSE(MakeLaunchPaths("C:\\" + std::string(300, 'a')).has_value());    // the folder itself
    // The 203 characters here, 12 for the folder and 16 for the program make 231, which is under
    // the 260 of MAX_PATH.
    EXPECT_TRUE(MakeLaunchPaths("C:\\" + std::string(200, 'a')).has_value());
}

TEST(LaunchErrorText, IsTheSystemsTextOrNothing) {
    EXPECT_FALSE(ULauncher::LaunchErrorText(ERROR_FILE_NOT_FOUND).empty());
    EXPECT_TRUE(ULauncher::LaunchErrorText(0x2FFFFFFF).empty());
}

// Cuts before the last backslash, so callers add their own separator.
std::string BinFolder() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\'));
}

// The launcher run in folder with arguments; its process handle.
HANDLE StartLauncher(const std::string& folder, const std::string& arguments) {
    // The program path holds spaces, so without the quotes CreateProcessA could split it at the
    // wrong place.
    std::string commandLine = "\"" + BinFolder() + "\\Quor Server Launcher.exe\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                               &startup, &process));
    // Only the thread handle ends here; the process handle passes to the caller, and ExitCodeAfter
    // closes it.
    CloseHandle(process.hThread);
    return process.hProcess;
}

DWORD ExitCodeAfter(HANDLE process) {
    // If the 30 seconds run out, the code read below is STILL_ACTIVE (259), which matches neither
    // expected result.
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

TEST(Launcher, StartsTheServerInItsOwnFolderWithoutArgumentsAndEnds) {
    quortest::TempFolder top;
    const std::string serverFolder = top.Join("Quor Server");
    ASSERT_TRUE(CreateDirectoryA(serverFolder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA((BinFolder() + "\\launcher_stub_server.exe").c_str(),
                          (serverFolder + "\\Quor Server.exe").c_str(), FALSE));
    EXPECT_EQ(ExitCodeAfter(StartLauncher(top.Path(), "--passed on?")), 0u);

    const std::string started = serverFolder + "\\started.txt";
    // The launcher can end before the stub has written its file, hence up to 300 waits of 100 ms.
    // The stub renames the finished file into place, so once it exists it is complete.
    for (int n = 0; n < 300 && GetFileAttributesA(started.c_str()) == INVALID_FILE_ATTRIBUTES; ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(started);
    std::string current, commandLine, show;
    std::getline(in, current);
    std::getline(in, commandLine);
    std::getline(in, show);
    EXPECT_EQ(_stricmp(current.c_str(), serverFolder.c_str()), 0) << current;
    EXPECT_EQ(commandLine.find("passed"), std::string::npos) << commandLine;
    EXPECT_EQ(show, std::to_string(SW_SHOW));
}

// The message box the launcher shows, found by its process.
struct FoundBox {
    DWORD processID;
    HWND window = nullptr;
};

// Returning TRUE goes on to the next window and FALSE stops the search; #32770 is the window class
// of dialogs, message boxes included.
BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
    auto& found = *reinterpret_cast<FoundBox*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    if (owner != found.processID || std::string(className) != "#32770") return TRUE;
    found.window = window;
    return FALSE;
}

TEST(Launcher, AMissingServerFolderShowsTheSystemsTextOnceAndEndsWithOne) {
    quortest::TempFolder top;
    const HANDLE process = StartLauncher(top.Path(), "");
    FoundBox found{GetProcessId(process)};
    for (int n = 0; n < 300 && found.window == nullptr; ++n) {
        EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&found));
        if (found.window == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(found.window, nullptr);
    char text[512] = {};
    GetDlgItemTextA(found.window, 0xFFFF, text, sizeof text);
    const std::string fileNotFound = ULauncher::LaunchErrorText(ERROR_FILE_NOT_FOUND);
    const std::string pathNotFound = ULauncher::LaunchErrorText(ERROR_PATH_NOT_FOUND);
    // A prefix is enough, since the box may show the system's text without its trailing line
    // break.
    EXPECT_TRUE(fileNotFound.find(text) == 0 || pathNotFound.find(text) == 0) << text;
    PostMessageA(found.window, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(ExitCodeAfter(process), 1u);
}

}  // namespace
