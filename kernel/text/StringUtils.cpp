/*
 * Converts integers to and from decimal text and handles blanks, prefixes and separators.
 * ReadDecimalText only gathers the sign and the digits; DecimalTextAs in the header then applies
 * the range of the wanted type, so one reader serves every width.
 */
#include "kernel/text/StringUtils.h"

#include <charconv>

int IsBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

CDecimalText ReadDecimalText(const std::string& text) {
    CDecimalText decimal;
    std::size_t at = 0;
    while (at < text.size() && IsBlankChar(text[at])) ++at;
    // The index moves past the sign even when nothing follows: a lone "-" ends with hasDigits
    // false.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) decimal.negative = text[at++] == '-';
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        decimal.hasDigits = true;
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        // Tested before multiplying, so the sum cannot wrap: after 1844674407370955161 a 5 still
        // fits and a 6 does not. Once beyond64Bits is set, magnitude means nothing, and
        // DecimalTextAs looks at the flag first.
        if (decimal.magnitude > (kLargest - digit) / 10) decimal.beyond64Bits = true;
        else decimal.magnitude = decimal.magnitude * 10 + digit;
    }
    return decimal;
}

std::string ToString(std::int32_t value) {
    std::string out;
    ToString(value, out);
    return out;
}

std::string ToString(std::uint32_t value) {
    std::string out;
    ToString(value, out);
    return out;
}

// Not with the runtime's printf: its locale gives every thread that calls
// it a record of over a kilobyte, and each connection has a thread.
const char* ToString(std::int32_t value, std::string& out) {
    // The longest value, -2147483648, takes 11 characters. std::to_chars writes no closing zero,
    // so its end pointer bounds the text.
    char buffer[16];
    out.assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    return out.c_str();
}

const char* ToString(std::uint32_t value, std::string& out) {
    char buffer[16];
    out.assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    return out.c_str();
}

std::uint32_t ToUnsigned(const char* text) {
    unsigned value = 0;
    if (!text || std::sscanf(text, "%u", &value) != 1) return 0;
    return value;
}

std::string FourCharCodeToString(std::uint32_t code) {
    std::string out(4, '\0');
    // 0x41424344 gives "ABCD".
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return out;
}

bool HasPrefix(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

void Split(const std::string& text, const std::string& separator, StringVector& out) {
    out.clear();
    // An empty separator would never advance.
    if (separator.empty()) {
        out.push_back(text);
        return;
    }
    std::size_t pos = 0;
    for (;;) {
        const std::size_t found = text.find(separator, pos);
        if (found == std::string::npos) {
            out.push_back(text.substr(pos));
            return;
        }
        out.push_back(text.substr(pos, found - pos));
        pos = found + separator.size();
        // "a,,b," gives "a", "" and "b"; a lone "," gives one empty piece.
        if (pos >= text.size()) return;
    }
}
