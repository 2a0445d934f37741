#pragma once

#include <string>

// Text conversions that follow the system's 8-bit code page.

// In place: every letter of the code page, accented ones included, in lower
// case. Text after a zero byte is dropped. Never throws.
void ToLower(std::string& text);

// In place: the text (up to its first zero byte) as little-endian UTF-16
// code units plus a terminating zero unit; returns them. Throws
// std::runtime_error, leaving text unchanged, when the system cannot convert.
const wchar_t* ToWide(std::string& text);
