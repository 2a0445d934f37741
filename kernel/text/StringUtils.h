#pragma once

#include <cstddef>
#include <cstdint>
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

// Stream extraction: leading blanks skipped, reading stops where the number
// does; zero when nothing can be read. bool reads a number: only 1 is true.
template <class T>
T StringTo(const std::string& text) {
    T value = T();
    std::istringstream in(text);
    in >> value;
    return value;
}

// Only the number 1 is true; every other text, other numbers included, false.
template <>
inline bool StringTo<bool>(const std::string& text) {
    long value = 0;
    std::istringstream in(text);
    in >> value;
    return !in.fail() && value == 1;
}

// "%u" as scanf reads it; 0 when the text does not begin with a number.
std::uint32_t ToUnsigned(const char* text);

// Most significant byte first; zero bytes stay.
std::string FourCharCodeToString(std::uint32_t code);

bool HasPrefix(const std::string& text, const std::string& prefix);

// Pieces between the separators: empty pieces stay, a separator at the very
// end adds none, an empty text gives one empty piece.
void Split(const std::string& text, const std::string& separator, StringVector& out);
