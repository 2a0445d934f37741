#pragma once

// Hotline clients end lines with CR, the server's own texts with LF.

#include <algorithm>
#include <string>

namespace UHotline {

// A CR LF (a text file written on Windows) is one line end, not two.
inline void AppendWithClientLineEnds(const std::string& text, std::string& out) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n') continue;
        out += text[index] == '\n' ? '\r' : text[index];
    }
}

inline std::string ToClientLineEnds(const std::string& text) {
    std::string converted;
    converted.reserve(text.size());
    AppendWithClientLineEnds(text, converted);
    return converted;
}

inline std::string ToServerLineEnds(std::string text) {
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}

}  // namespace UHotline
