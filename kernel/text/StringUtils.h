#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

// Text conventions shared by every part of the server: numbers, C and
// single-quote escapes, word lists, attribute lists, option words, output
// templates and wildcard patterns. No state, no lock: any thread.

typedef std::vector<std::string> StringVector;
typedef std::map<std::string, std::string> StringMap;
typedef std::vector<std::size_t> IndexVector;

// Tab, line feed, vertical tab, form feed, carriage return and space; no
// byte from 0x80 up.
int IsBlank(int c);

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

// In place; each returns the string's characters.
const char* EscapeC(std::string& text);
const char* UnescapeC(std::string& text);
const char* EscapeSingle(std::string& text);
const char* UnescapeSingle(std::string& text);

// The first unescaped quote at or after start, before end (npos: the
// length); end, or end + 1 after a trailing backslash, when there is none.
std::size_t FindClosingQuote(const std::string& text, std::size_t start,
                             std::size_t end = std::string::npos);
std::size_t FindClosingSingleQuote(const std::string& text, std::size_t start,
                                   std::size_t end = std::string::npos);

// Word lists: bare words (C escapes) or quoted words. starts receives the
// offset of every word.
StringVector& Tokenize(const std::string& text, StringVector& out, IndexVector* starts = nullptr,
                       int (*isSeparator)(int) = IsBlank);
const char* FormatList(const StringVector& words, std::string& out);

// Attribute lists: name, or name=value with the value bare, "double" or
// 'single' quoted. out is added to; the last occurrence of a name wins.
StringMap& ParseAttributes(const std::string& text, StringMap& out,
                           IndexVector* starts = nullptr);
const char* FormatAttributes(const StringMap& attributes, std::string& out);

// The first entry of the null-closed table that begins with name; name
// itself when none does.
const char* ExpandOptionName(const char* const* longNames, const char* name);

// Options at the front of a command line, until a word of two dashes; the
// result is the rest of the text (the command's arguments).
const char* ParseOptions(const char* const* longNames, const std::string& text,
                         StringMap& options, IndexVector* starts = nullptr);
// Options and plain words mixed, until a word of two dashes.
void ParseOptions(const char* const* longNames, const std::string& text, StringMap& options,
                  StringVector& words, IndexVector* starts = nullptr);

// %N, %'N, %"N and %% in place; inserted text is not searched again.
const char* FormatPlaceholders(std::string& templateText, const StringVector& arguments);

// "*" any run, "?" one character, "%" a run of non-blanks, "\" the next
// character literally; case matters.
bool WildcardMatch(const std::string& pattern, const std::string& text);
