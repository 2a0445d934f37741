/*
 * Prepares text for a telnet client. Line escapes but leaves inner line feeds alone, so callers
 * with multi-line text convert it first.
 */
#include "textservices/TelnetText.h"

namespace UTelnetText {

std::string ToTelnetLineEnds(const std::string& text) {
    std::string converted;
    converted.reserve(text.size() + text.size() / 16);
    for (std::size_t index = 0; index < text.size(); ++index) {
        // "a\nb\r\n" becomes "a\r\nb\r\n": only the first LF lacks its CR.
        if (text[index] == '\n' && (index == 0 || text[index - 1] != '\r')) converted += '\r';
        converted += text[index];
    }
    return converted;
}

std::string EscapeTelnetData(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        escaped += c;
        if (c == kIAC) escaped += kIAC;
    }
    return escaped;
}

std::string Line(const std::string& text) { return EscapeTelnetData(text) + kCRLF; }

}  // namespace UTelnetText
