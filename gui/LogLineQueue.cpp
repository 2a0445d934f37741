/*
 * Holds log lines for the window thread and keeps told_ in step with them, so a burst of lines
 * costs one wake-up.
 */
#include "gui/LogLineQueue.h"

namespace UGUIWin32 {

// At 32768 characters the line is still appended; at 32769 the control is emptied first.
CLogAppend PlanLogAppend(std::size_t length, const std::string& line) {
    if (length > kLogClearThreshold) return {true, line};
    return {false, length == 0 ? line : "\n" + line};
}

bool CLogLineQueue::Push(const std::string& line) {
    CReaderWriterLock::CExclusive hold(lock_);
    lines_.push_back(line);
    const bool tell = !told_;
    told_ = true;
    return tell;
}

void CLogLineQueue::TellingFailed() {
    CReaderWriterLock::CExclusive hold(lock_);
    told_ = false;
}

std::vector<std::string> CLogLineQueue::TakeAll() {
    std::vector<std::string> taken;
    CReaderWriterLock::CExclusive hold(lock_);
    taken.swap(lines_);
    told_ = false;
    return taken;
}

}  // namespace UGUIWin32
