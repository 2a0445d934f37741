/*
 * Turns each log call into one dated line and sends it by target: dropped, queued for the log
 * window, or appended to a file. Between BeginLines and EndLines the file lines gather in held_,
 * and EndLines writes each file's bytes in one go; lines for the window are queued at once even
 * then. inLines_ and held_ have no lock of their own and rely on the log's writing lock.
 */
#include "gui/LogImplWin32GUI.h"
#include "gui/LogWindow.h"
#include "kernel/object/ProcessLifetime.h"

#include <windows.h>


namespace UKernel {
namespace Win32GUI {
namespace {

// GetDateFormatA and GetTimeFormatA, in the user's locale.
using FormatFunction = int(WINAPI*)(LCID, DWORD, const SYSTEMTIME*, LPCSTR, LPSTR, int);

// The 64 bytes include the terminating zero; text that does not fit makes the call return 0, and
// the line is then not written.
bool Format(FormatFunction format, const SYSTEMTIME& time, const char* picture, std::string& text) {
    char buffer[64];
    if (format(LOCALE_USER_DEFAULT, 0, &time, picture, buffer, sizeof buffer) == 0) return false;
    text = buffer;
    return true;
}

// A file that cannot be opened or written loses the lines, silently.
void AppendToFile(const std::string& path, const std::string& bytes) {
    // Append access makes each write land at the file's end, and the sharing flags let others read
    // or write it meanwhile.
    const HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

bool LogImpl::FormatLine(const SYSTEMTIME& time, std::uint8_t facility, std::uint8_t level,
                         const std::string& source, const std::string& message,
                         std::string& line) {
    std::string date, clock;
    if (!Format(GetDateFormatA, time, "MMM dd", date) ||
        !Format(GetTimeFormatA, time, "HH:mm:ss", clock))
        return false;
    const auto names = ULog::GetFacilityAndLevelNames(facility, level);
    // With source "main" and message "ready" the line ends in " main: ready"; with no source, in
    // ": ready".
    line = date + " " + clock + " " + names.first + "." + names.second;
    if (!source.empty()) line += " " + source;
    line += ": " + message;
    return true;
}

// The text "a", newline, "b" comes out as 6 characters: a, CR, LF, b, CR, LF.
std::string LogImpl::FileText(const std::string& line) {
    std::string text;
    text.reserve(line.size() + 2);
    for (const char c : line) {
        if (c == '\n') text += '\r';
        text += c;
    }
    return text + "\r\n";
}

void LogImpl::Write(std::uint8_t facility, std::uint8_t level, const std::string& target,
                    const std::string& source, const std::string& message) {
    if (target == "/dev/null") return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::string line;
    if (!FormatLine(now, facility, level, source, message, line)) return;
    if (target == "/dev/stdout" || target == "/dev/stderr")
        UGUIWin32::AppendToLogWindow(line.c_str());
    else if (inLines_)
        HoldForFile(target, FileText(line));
    else
        AppendToFile(target, FileText(line));
}

void LogImpl::BeginLines() { inLines_ = true; }

// Each file opened once for all its lines: under load every open, write and
// close is a round trip to the Wine server.
void LogImpl::EndLines() {
    inLines_ = false;
    std::vector<std::pair<std::string, std::string>> held;
    // The swap empties held_ for the next batch before any file is touched.
    held.swap(held_);
    for (const auto& [target, bytes] : held) AppendToFile(target, bytes);
}

void LogImpl::HoldForFile(const std::string& target, const std::string& bytes) {
    for (auto& [heldTarget, heldBytes] : held_)
        if (heldTarget == target) {
            heldBytes += bytes;
            return;
        }
    held_.emplace_back(target, bytes);
}

// The static is built on the first call only, so calling again makes no second sink.
void CreateLogImpl() {
    // Never freed: the sink must outlive every thread that logs.
    static CProcessLifetime<LogImpl> sink;
    (void)sink;
}

}  // namespace Win32GUI
}  // namespace UKernel
