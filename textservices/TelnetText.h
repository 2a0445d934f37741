#pragma once

// What the telnet services write: the bytes of the login dialogue, and text
// made safe for a telnet client.

#include <string>

namespace UTelnetText {

inline constexpr char kIAC = static_cast<char>(255);
inline constexpr char kWill = static_cast<char>(251);
inline constexpr char kWont = static_cast<char>(252);
inline constexpr char kEchoOption = 1;

inline const std::string kCRLF = "\r\n";
inline const std::string kWillEcho = {kIAC, kWill, kEchoOption};
inline const std::string kWontEcho = {kIAC, kWont, kEchoOption};

// A bare LF becomes CR LF; a CR LF stays as it is.
std::string ToTelnetLineEnds(const std::string& text);
// Byte 255 goes out doubled, so no one's text can send telnet commands.
std::string EscapeTelnetData(const std::string& text);
// Escaped text followed by CR LF.
std::string Line(const std::string& text);

}  // namespace UTelnetText
