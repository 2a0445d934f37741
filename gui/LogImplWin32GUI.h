#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kernel/log/Log.h"

struct _SYSTEMTIME;

namespace UKernel {
namespace Win32GUI {

// The front end's log sink. "/dev/null" drops the line, "/dev/stdout" and
// "/dev/stderr" go to the log window, any other target is a file the line
// is appended to, opened for each line, or once for the lines given
// together (BeginLines to EndLines). Every newline, inside the message and
// after it, is stored as CR LF. Created once; lives until the
// process ends. Never waits for the window thread: it runs under the log's
// writing lock, which the window thread takes too when it logs.
class LogImpl : public ULog::LogImpl {
public:
    void Write(std::uint8_t facility, std::uint8_t level, const std::string& target,
               const std::string& source, const std::string& message) override;
    void BeginLines() override;
    void EndLines() override;

    // "MMM dd HH:mm:ss facility.level source: message" in the user's locale
    // (" source" left out when empty); false when the date or time cannot be
    // formatted.
    static bool FormatLine(const _SYSTEMTIME& time, std::uint8_t facility, std::uint8_t level,
                           const std::string& source, const std::string& message,
                           std::string& line);
    // A line as a file keeps it: each newline as CR LF, and one at the end.
    static std::string FileText(const std::string& line);

private:
    void HoldForFile(const std::string& target, const std::string& bytes);

    bool inLines_ = false;
    // Each target's bytes held until EndLines, targets in their first order.
    std::vector<std::pair<std::string, std::string>> held_;
};

// The front end's hook right after logging starts: installs the sink.
void CreateLogImpl();

}  // namespace Win32GUI
}  // namespace UKernel
