#pragma once

// The text commands typed into a Hotline chat. The command registry lives
// above this library, so the program installs the runner that reaches it.
// Without one a command line gives no output.

#include <cstdint>
#include <functional>
#include <string>

namespace UHotline {

// Runs the lines of text for the user's slot ID, lines without the command
// prefix as the default command; returns what the commands wrote, lines
// joined by LF. May throw.
using CChatCommandRunner = std::function<std::string(std::uint32_t slotID, const std::string& text)>;

void InstallChatCommandRunner(CChatCommandRunner runner);
std::string RunChatCommand(std::uint32_t slotID, const std::string& text);

}  // namespace UHotline
