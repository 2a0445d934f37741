#pragma once

// The launcher's whole work: start "Quor Server\Quor Server.exe" below the
// current directory, with that folder as its working directory, and show
// the system's text when the start fails.

#include <cstdint>
#include <optional>
#include <string>

namespace ULauncher {

struct CLaunchPaths {
    std::string folder;
    std::string program;
};

// Empty when a path would not fit the Windows path limit.
std::optional<CLaunchPaths> MakeLaunchPaths(const std::string& currentDirectory);
// The system's text for a start failure; empty when it has none.
std::string LaunchErrorText(std::uint32_t code);

// False when the server was not started.
bool Launch();
void ShowLaunchError(std::uint32_t code);

}  // namespace ULauncher
