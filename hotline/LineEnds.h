#pragma once

// Hotline clients end lines with CR, the server's own texts with LF.

#include <algorithm>
#include <string>

namespace UHotline {

inline std::string ToClientLineEnds(std::string text) {
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

inline std::string ToServerLineEnds(std::string text) {
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}

}  // namespace UHotline
