/*
 * Runs the server as a child process in a temporary folder and lets a test wait for and read what
 * it logs. The constructor writes the configuration and Start launches the program, then starts a
 * watcher thread that copies the log window's text until the process ends. That text is shared
 * with WindowLines under windowMutex_, while the log file is simply read again at each poll. The
 * free functions below strip the line heads and compare messages.
 */
#include "tests/support/ServerProcess.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace quortest {
namespace {

const char* const kLogFile = "server.log";
const char* const kOutputFile = "output.log";
// Milliseconds between two reads of the log window.
constexpr DWORD kWatchPeriod = 20;

// Takes LF and CRLF ends alike, and a final line end adds no empty line: "a\r\nb\n" gives "a" and
// "b".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A text ending in "..." is compared without the dots as a prefix, so "Waiting..." matches
// "Waiting for requests"; "..." alone matches every message.
bool Matches(const std::string& message, const std::string& text) {
    const std::string ellipsis = "...";
    if (text.size() >= ellipsis.size() &&
        text.compare(text.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0)
        return message.compare(0, text.size() - ellipsis.size(), text, 0,
                               text.size() - ellipsis.size()) == 0;
    return message == text;
}

}  // namespace

// The elements go into the XML unescaped, so the caller must pass well-formed markup.
ServerProcess::ServerProcess(const std::string& elements) {
    WriteFileBytes(folder_.Join("Configuration.xml"),
                   "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<vek>\n"
                   "<log facility=\"*\" level=\"*\" target=\"" +
                       folder_.Join(kLogFile) + "\"/>\n" + elements + "\n</vek>\n");
}

// The order matters: the process is ended first, the watcher joined next, and the handle closed
// last because the watcher waits on it. folder_ is removed after this body, when the server no
// longer holds its files open.
ServerProcess::~ServerProcess() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, 5000);
    }
    stopWatching_ = true;
    if (watcher_.joinable()) watcher_.join();
    CloseHandle(process_);
}

// Call it once per object: assigning to watcher_ while it is joinable would end the test program.
void ServerProcess::Start() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Sharing lets ReadFileBytes open the file while the server still writes to it.
    HANDLE output = CreateFileA(folder_.Join(kOutputFile).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create the output file");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;
    const std::string program = ProgramFolder() + "\\Quor Server.exe";
    // Quoted because the program's name holds a blank.
    std::string commandLine = "\"" + program + "\"";
    PROCESS_INFORMATION started{};
    // Handle inheritance must be on for the child to get the output handle. Its current directory
    // is the folder holding Configuration.xml.
    const BOOL ok = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                   nullptr, folder_.Path().c_str(), &startup, &started);
    // The child has its own copy by now; this one is closed whether or not the start succeeded.
    CloseHandle(output);
    if (!ok) throw std::runtime_error("cannot start " + program);
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    processID_ = started.dwProcessId;
    // Started last, since the thread uses process_ and processID_.
    watcher_ = std::thread([this] { WatchLogWindow(); });
}

void ServerProcess::WatchLogWindow() {
    while (!stopWatching_) {
        ReadLogWindow();
        // The wait on the process doubles as the pause, so the loop ends as soon as the program
        // does.
        if (WaitForSingleObject(process_, kWatchPeriod) != WAIT_TIMEOUT) break;
    }
}

void ServerProcess::ReadLogWindow() const {
    const HWND control = Windows().LogControl();
    if (control == nullptr) return;
    const std::string text = ProgramWindows::AskedText(control);
    std::lock_guard<std::mutex> hold(windowMutex_);
    // Emptied meanwhile (past its limit): keep what it held.
    if (text.compare(0, windowText_.size(), windowText_) != 0) {
        // Keeps the last line before the emptying apart from the next text saved.
        if (!windowEarlier_.empty() && !windowText_.empty()) windowEarlier_ += "\n";
        windowEarlier_ += windowText_;
    }
    windowText_ = text;
}

bool ServerProcess::WaitForTitle(const std::string& title, std::uint32_t milliseconds) const {
    const DWORD start = GetTickCount();
    for (;;) {
        if (ProgramWindows::Title(Windows().Main()) == title) return true;
        // Unsigned subtraction stays right when the tick count wraps: from 4294967290 to 10 gives
        // 16. The title is checked before the time, so even a limit of 0 looks once.
        if (GetTickCount() - start > milliseconds) return false;
        Sleep(20);
    }
}

// Stores the exit status only when the process has ended; until then ExitCode gives 0.
bool ServerProcess::WaitForExit(std::uint32_t milliseconds) {
    if (WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    exitCode_ = code;
    return true;
}

std::uint32_t ServerProcess::ExitCode() const { return exitCode_; }

std::vector<std::string> ServerProcess::LogLines() const {
    return SplitLines(ReadFileBytes(folder_.Join(kLogFile)));
}

std::vector<std::string> ServerProcess::WindowLines() const {
    // Fetches lines newer than the watcher's last read. It must run before the lock below, because
    // ReadLogWindow takes the same non-recursive mutex.
    if (process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ReadLogWindow();
    std::lock_guard<std::mutex> hold(windowMutex_);
    std::vector<std::string> lines = SplitAnyLines(windowEarlier_);
    for (const std::string& line : SplitAnyLines(windowText_)) lines.push_back(line);
    return lines;
}

// Compares line ends, because each message follows a time and a facility. The whole file is read
// again at each round.
bool ServerProcess::WaitForLogLine(const std::string& text, std::uint32_t milliseconds) const {
    const DWORD start = GetTickCount();
    for (;;) {
        for (const std::string& line : LogLines())
            if (line.size() >= text.size() &&
                line.compare(line.size() - text.size(), text.size(), text) == 0)
                return true;
        if (GetTickCount() - start > milliseconds) return false;
        Sleep(50);
    }
}

bool ServerProcess::WaitForListening(std::size_t count, std::uint32_t milliseconds) const {
    const DWORD start = GetTickCount();
    for (;;) {
        // Checked before the process state, so a program that logged enough lines and then ended
        // still counts.
        if (CountOf(Messages(LogLines()), "Waiting for requests") >= count) return true;
        // A program that ended listens no more.
        const bool ended = process_ == nullptr || WaitForSingleObject(process_, 0) != WAIT_TIMEOUT;
        if (ended || GetTickCount() - start > milliseconds) {
            // What the program wrote before its log existed, for the failure's report.
            std::fprintf(stderr, "server %s after %lu ms; its output: %s\n", ended ? "ended" : "not listening",
                         static_cast<unsigned long>(GetTickCount() - start),
                         ReadFileBytes(folder_.Join(kOutputFile)).c_str());
            return false;
        }
        Sleep(50);
    }
}

std::vector<std::string> Messages(const std::vector<std::string>& lines) {
    // Group 2 is the message, group 1 the optional source: "Jan 03 12:00:00 net.info srv: Ready"
    // gives "Ready". Static, so the pattern is compiled once.
    static const std::regex line(
        "^[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
        "[a-z0-9-]+\\.[a-z]+( [^ ]+)?: (.*)$");
    std::vector<std::string> messages;
    std::smatch parts;
    for (const std::string& text : lines)
        if (std::regex_match(text, parts, line)) messages.push_back(parts[2].str());
    return messages;
}

// Each text takes the first match after the one before, and other messages between are skipped.
// Taking the earliest match leaves the most messages for the remaining texts. No texts at all
// gives true.
bool InOrder(const std::vector<std::string>& messages, const std::vector<std::string>& texts) {
    auto next = messages.begin();
    for (const std::string& text : texts) {
        while (next != messages.end() && !Matches(*next, text)) ++next;
        if (next == messages.end()) return false;
        // Steps past the match, so one message can't serve two equal texts.
        ++next;
    }
    return true;
}

std::size_t CountOf(const std::vector<std::string>& messages, const std::string& text) {
    std::size_t count = 0;
    for (const std::string& message : messages)
        if (Matches(message, text)) ++count;
    return count;
}

std::size_t ThreadCountOf(std::uint32_t processID) {
    // A thread snapshot covers the whole system whatever process ID is passed, hence the owner
    // check in the loop.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    std::size_t count = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == processID) ++count;
    CloseHandle(snapshot);
    return count;
}

}  // namespace quortest
