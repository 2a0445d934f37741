#pragma once

#include <cstddef>
#include <string>

// C and single-quote escapes. No state: any thread.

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
