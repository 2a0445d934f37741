#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>

namespace quortest {

// A fresh folder under the Windows temporary folder, removed with all its
// contents when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's Windows path, without a trailing backslash.
    const std::string& Path() const { return path_; }
    // Path() + "\\" + relative.
    std::string Join(const std::string& relative) const;

private:
    std::string path_;
};

// Makes path the current directory for the object's life, then puts the
// one before back.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::string& path);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::string saved_;
};

// Whole file contents as bytes; empty when the file can't be read.
std::string ReadFileBytes(const std::string& path);
// Creates or replaces a file with exactly these bytes.
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The same for a UTF-16 path, whose name may hold characters the 8-bit code
// page lacks (an 8-bit listing shows each as '?').
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
// The same, then the file's time of last write set to written (100 ns
// since 1601, as a FILETIME).
void WriteFileBytesWrittenAt(const std::string& path, const std::string& bytes, std::uint64_t written);
// The time now and a day of 2020, in those units.
std::uint64_t FileTimeNow();
std::uint64_t FileTimeLongAgo();
// 8-bit text of the code page in UTF-16.
std::wstring WideText(const std::string& text);
bool PathExists(const std::string& path);

// A high TCP port on 127.0.0.1 that was free a moment ago, outside the
// system's ephemeral range and never handed out twice by one program.
std::uint16_t FreeTcpPort();

// The folder holding the running test program.
std::string ProgramFolder();

// The message of the E that action throws; anything else passes through.
template <class E, class F>
std::string TextOf(F&& action) {
    try {
        action();
    } catch (const E& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// The text of what action throws, or "<nothing thrown>".
template <class F>
std::string ThrownMessage(F&& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<nothing thrown>";
}

// Polls until done() or the limit passed; returns done().
template <class Done>
bool WaitUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace quortest
