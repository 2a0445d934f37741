#pragma once

#include <string>

// The server's base folder: the current directory at start-up.
namespace UPathBase {

// Takes the base folder, whatever its length. Throws std::runtime_error when
// the current directory cannot be read: the server cannot run without it.
// Kernel thread, during start-up, before any reader exists.
void Init();
const std::string& GetPathBase();

}  // namespace UPathBase
