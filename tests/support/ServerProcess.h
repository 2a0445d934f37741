#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ProgramWindows.h"
#include "tests/support/TestSupport.h"

namespace quortest {

// "Quor Server.exe" running in a temporary base folder of its own. The
// configuration routes every message to the file "server.log" there; what
// the server writes to its log window before the configuration is read is
// read from the window's log control while the program runs (its standard
// output and error go to "output.log").
class ServerProcess {
public:
    // elements: the children of the root element `vek`, besides the log rule.
    explicit ServerProcess(const std::string& elements);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    void Start();
    // True once the process ended within the time; its exit status then.
    bool WaitForExit(std::uint32_t milliseconds);
    std::uint32_t ExitCode() const;

    // The lines of the log file and of the log window: every line the
    // window showed while the program ran, also after it has ended.
    std::vector<std::string> LogLines() const;
    std::vector<std::string> WindowLines() const;
    // Waits until a log file line ends with text; false after the time.
    bool WaitForLogLine(const std::string& text, std::uint32_t milliseconds) const;
    // Waits until count listeners logged "Waiting for requests". A start
    // under Wine on a loaded machine has been seen to take 25 s, so the
    // default waits long: it only costs time when the start failed.
    bool WaitForListening(std::size_t count, std::uint32_t milliseconds = kStartMilliseconds) const;
    static constexpr std::uint32_t kStartMilliseconds = 120000;

    const TempFolder& Folder() const { return folder_; }

    // The program's windows (after Start).
    ProgramWindows Windows() const { return ProgramWindows(processID_); }
    std::uint32_t ProcessID() const { return processID_; }
    // Waits until the main window's title is `title`; false after the time.
    bool WaitForTitle(const std::string& title, std::uint32_t milliseconds) const;

private:
    // Keeps what the log control shows, while the program runs.
    void WatchLogWindow();
    void ReadLogWindow() const;

    TempFolder folder_;
    void* process_ = nullptr;
    std::uint32_t processID_ = 0;
    std::uint32_t exitCode_ = 0;
    std::atomic<bool> stopWatching_{false};
    std::thread watcher_;
    mutable std::mutex windowMutex_;
    // What the control held before it was emptied, and what it holds now.
    mutable std::string windowEarlier_;
    mutable std::string windowText_;
};

// The messages of "MMM dd HH:mm:ss facility.level source: message" lines,
// in order; lines of another form are left out.
std::vector<std::string> Messages(const std::vector<std::string>& lines);
// True when the texts appear in this order among the messages (each one
// the whole message, or its beginning when it ends in "...").
bool InOrder(const std::vector<std::string>& messages, const std::vector<std::string>& texts);
std::size_t CountOf(const std::vector<std::string>& messages, const std::string& text);

// The threads a process has now; 0 when the system can't tell.
std::size_t ThreadCountOf(std::uint32_t processID);

}  // namespace quortest
