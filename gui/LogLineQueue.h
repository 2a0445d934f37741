#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32/ReaderWriterLock.h"

namespace UGUIWin32 {

// Above this many characters the log control is emptied before a line goes in.
constexpr std::size_t kLogClearThreshold = 32768;

// How one line goes into a control holding `length` characters: emptied
// first when it holds more than the threshold; a line feed before the line
// unless it is the control's first.
struct CLogAppend {
    bool emptyFirst;
    std::string text;
};
CLogAppend PlanLogAppend(std::size_t length, const std::string& line);

// Lines on their way to the log window. Any thread pushes without waiting
// for the window thread (loggers hold the log's lock, which the window
// thread takes itself); the window thread takes them all, in order, when
// told. Push says when the window thread has to be told: only the first
// line since the last take.
class CLogLineQueue {
public:
    CLogLineQueue() = default;
    CLogLineQueue(const CLogLineQueue&) = delete;
    CLogLineQueue& operator=(const CLogLineQueue&) = delete;

    // True when the window thread must be told (nobody has told it yet).
    bool Push(const std::string& line);
    // Telling failed: the next push tries again.
    void TellingFailed();
    std::vector<std::string> TakeAll();

private:
    CReaderWriterLock lock_;
    std::vector<std::string> lines_;
    bool told_ = false;
};

}  // namespace UGUIWin32
