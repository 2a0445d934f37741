#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

// Text conventions shared by every part of the server: numbers, prefixes
// and splitting. Escapes, word lists, output templates and wildcard
// patterns have headers of their own beside this one. No state, no lock:
// any thread.

typedef std::vector<std::string> StringVector;
typedef std::map<std::string, std::string> StringMap;
typedef std::vector<std::size_t> IndexVector;

// The value under name, empty when the map holds none.
inline std::string ValueOf(const StringMap& map, const std::string& name) {
    const auto found = map.find(name);
    return found == map.end() ? std::string() : found->second;
}

// Tab, line feed, vertical tab, form feed, carriage return and space; no
// byte from 0x80 up.
int IsBlank(int c);
inline bool IsBlankChar(char c) { return IsBlank(static_cast<unsigned char>(c)) != 0; }

std::string ToString(std::int32_t value);
std::string ToString(std::uint32_t value);
const char* ToString(std::int32_t value, std::string& out);
const char* ToString(std::uint32_t value, std::string& out);

// Default stream formatting (decimal for every integer type; the 8-bit
// integers, which a stream writes as characters, too).
template <class T>
std::string ToString(const T& value) {
    std::ostringstream out;
    if constexpr (std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>)
        out << static_cast<int>(value);
    else
        out << value;
    return out.str();
}

// A decimal integer at a text's start as a stream's extraction reads it:
// blanks skipped, an optional sign, then digits.
struct CDecimalText {
    bool hasDigits = false;
    bool negative = false;
    bool beyond64Bits = false;
    std::uint64_t magnitude = 0;
};
CDecimalText ReadDecimalText(const std::string& text);

// The stream's rules for an integer of type T: zero without digits; the
// nearest limit, failed, past T's range; a negative unsigned wraps.
template <class T>
T DecimalTextAs(const CDecimalText& decimal, bool& failed) {
    using Unsigned = std::make_unsigned_t<T>;
    failed = !decimal.hasDigits;
    if (failed) return T();
    const std::uint64_t highest = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    const std::uint64_t limit = std::is_signed_v<T> && decimal.negative ? highest + 1 : highest;
    if (decimal.beyond64Bits || decimal.magnitude > limit) {
        failed = true;
        return std::is_signed_v<T> && decimal.negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    }
    const auto magnitude = static_cast<Unsigned>(decimal.magnitude);
    return static_cast<T>(decimal.negative ? static_cast<Unsigned>(Unsigned(0) - magnitude) : magnitude);
}

// Stream extraction: leading blanks skipped, reading stops where the number
// does; zero when nothing can be read. bool reads a number: only 1 is true.
// Integers are read without a stream (a stream costs allocations and the
// shared locale's counts, on every chat line each user gets), with the
// stream's results: signed types narrower than long read a long and keep
// to their own range, as the stream does.
template <class T>
T StringTo(const std::string& text) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) > 1) {
        bool failed = false;
        if constexpr (std::is_signed_v<T> && sizeof(T) < sizeof(long)) {
            const long value = DecimalTextAs<long>(ReadDecimalText(text), failed);
            if (value < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
            if (value > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
            return static_cast<T>(value);
        } else {
            return DecimalTextAs<T>(ReadDecimalText(text), failed);
        }
    } else {
        T value = T();
        std::istringstream in(text);
        in >> value;
        return value;
    }
}

// Only the number 1 is true; every other text, other numbers included, false.
template <>
inline bool StringTo<bool>(const std::string& text) {
    bool failed = false;
    const long value = DecimalTextAs<long>(ReadDecimalText(text), failed);
    return !failed && value == 1;
}

// "%u" as scanf reads it; 0 when the text does not begin with a number.
std::uint32_t ToUnsigned(const char* text);

// Most significant byte first; zero bytes stay.
std::string FourCharCodeToString(std::uint32_t code);

bool HasPrefix(const std::string& text, const std::string& prefix);

// Pieces between the separators: empty pieces stay, a separator at the very
// end adds none, an empty text gives one empty piece.
void Split(const std::string& text, const std::string& separator, StringVector& out);
