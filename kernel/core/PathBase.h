#pragma once

#include <string>

// The server's base folder: the current directory at start-up.
namespace UPathBase {

// Takes the base folder, whatever its length. Never throws: when the current
// directory cannot be read it logs so and leaves the base empty. Kernel
// thread, during start-up, before any reader exists.
void Init();
const std::string& GetPathBase();

}  // namespace UPathBase
