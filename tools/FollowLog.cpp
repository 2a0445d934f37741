// "follow-log.exe": starts "Quor Server.exe" in the current folder and
// writes its log to this console as it comes, from the first start-up
// line on, with what the server writes to its own output between the
// lines, until the server ends; Ctrl-C asks the server to quit, as its
// main window's close does. For scripts/run.sh, which may have no desktop
// to show the log window on.
//   follow-log.exe <server program> [<log file the configuration names>]
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/ProgramWindows.h"
#include "tools/LogFollow.h"

namespace {

constexpr DWORD kPollMilliseconds = 100;
// Room for a burst of the server's output between two polls.
constexpr DWORD kOutputPipeBytes = 1 << 16;

// The bytes a file gained past offset; from its start when it shrank.
std::string Gained(const std::string& path, std::uint64_t& offset) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    std::string bytes;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size)) {
        if (static_cast<std::uint64_t>(size.QuadPart) < offset) offset = 0;
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(offset);
        char buffer[65536];
        DWORD read = 0;
        if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN))
            while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    }
    CloseHandle(file);
    offset += bytes.size();
    return bytes;
}

std::uint64_t SizeOf(const std::string& path) {
    std::uint64_t size = 0;
    Gained(path, size);
    return size;
}

// What waits in a pipe, without blocking.
std::string Waiting(HANDLE pipe) {
    std::string bytes;
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        std::string chunk(available, '\0');
        DWORD read = 0;
        if (!ReadFile(pipe, &chunk[0], available, &read, nullptr)) break;
        bytes.append(chunk, 0, read);
    }
    return bytes;
}

void Show(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// For the console's handler, which runs on a thread of its own and takes
// no context.
std::atomic<DWORD> serverProcessID{0};

BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    const HWND main = quortest::ProgramWindows(serverProcessID).Main();
    if (main != nullptr) quortest::ProgramWindows::Close(main);
    return TRUE;
}

class CHandle {
public:
    explicit CHandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~CHandle() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE Get() const { return handle_; }
    HANDLE* Put() { return &handle_; }

private:
    HANDLE handle_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: follow-log.exe <server program> [<log file>]\n");
        return 2;
    }
    // Lines end in a line feed, as the terminal's own do.
    _setmode(_fileno(stdout), _O_BINARY);
    const std::string program = argv[1];
    const std::string logFile = argc > 2 ? argv[2] : "";
    std::uint64_t offset = logFile.empty() ? 0 : SizeOf(logFile);

    // The server's own output comes through here, so that its lines and
    // the log's reach the console whole.
    CHandle outputRead, outputWrite;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(outputRead.Put(), outputWrite.Put(), &inheritable, kOutputPipeBytes)) return 1;
    SetHandleInformation(outputRead.Get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = outputWrite.Get();
    startup.hStdError = outputWrite.Get();
    PROCESS_INFORMATION started{};
    std::string commandLine = "\"" + program + "\"";
    // Its own process group: Ctrl-C reaches it as the quit request alone.
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr,
                        nullptr, &startup, &started)) {
        std::fprintf(stderr, "follow-log: cannot start %s (error %lu)\n", program.c_str(), GetLastError());
        return 1;
    }
    CloseHandle(started.hThread);
    const CHandle process(started.hProcess);
    serverProcessID = started.dwProcessId;
    SetConsoleCtrlHandler(&OnControl, TRUE);

    const quortest::ProgramWindows windows(started.dwProcessId);
    CLogFollow follow;
    CLines output;
    for (bool ended = false; !ended;) {
        ended = WaitForSingleObject(process.Get(), kPollMilliseconds) != WAIT_TIMEOUT;
        const std::string gained = logFile.empty() ? std::string() : Gained(logFile, offset);
        // The window's lines are the start-up's, before the configuration
        // that makes the server write to its output: they go first when
        // one poll finds both.
        if (!follow.FollowsFile()) Show(follow.TakeWindow(quortest::ProgramWindows::AskedText(windows.LogControl())));
        Show(output.Take(Waiting(outputRead.Get())));
        Show(follow.TakeFile(gained));
    }
    const std::string rest = output.Rest();
    if (!rest.empty()) Show({rest});
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    return static_cast<int>(code);
}
