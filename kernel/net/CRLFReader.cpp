#include "kernel/net/CRLFReader.h"

#include <stdexcept>

#include "kernel/log/Check.h"

namespace {

// Finds where the first line of a buffer ends: at a CR LF anywhere, else at
// the first LF, else at the first CR. A kind of line end once missing is not
// looked for again: cutting lines off the front cannot bring it, so a buffer
// of many LF lines is scanned once, not once a line.
class LineEndFinder {
public:
    // The line's length and the length of its end; false with no line end.
    bool Next(const std::string& bytes, std::size_t& line, std::size_t& separator) {
        if (crlfLeft_ && Find(bytes, "\r\n", crlfLeft_, line, separator)) return true;
        if (lfLeft_ && Find(bytes, "\n", lfLeft_, line, separator)) return true;
        return crLeft_ && Find(bytes, "\r", crLeft_, line, separator);
    }

private:
    static bool Find(const std::string& bytes, const char* end, bool& left, std::size_t& line,
                     std::size_t& separator) {
        line = bytes.find(end);
        left = line != std::string::npos;
        separator = std::char_traits<char>::length(end);
        return left;
    }

    bool crlfLeft_ = true;
    bool lfLeft_ = true;
    bool crLeft_ = true;
};

}  // namespace

void CTCPSocketInt::CRLFReader::ListenToMessage(int message, void* parameter) {
    if (message != kDataReceived || parameter == nullptr) return;
    std::string& buffer = *static_cast<std::string*>(parameter);
    LineEndFinder finder;
    for (std::size_t end = 0, separator = 0; finder.Next(buffer, end, separator);) {
        // The line leaves the buffer before it is passed on, so an exception
        // of a later stage never makes it come twice.
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + separator);
        Broadcast(kDataReceived, &line);
    }
    Check<std::length_error>(CheckLevel(buffer.size() > kMaxLineLength), QUOR_WHERE, "Line too long");
}
