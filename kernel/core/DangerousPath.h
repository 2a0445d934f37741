#pragma once

#include <string>

namespace UKernel {

// True for names users may not upload: those beginning with ".", the shell's
// "desktop.ini" and anything holding ".lnk".
bool IsPathDangerous(const std::string& name);

}  // namespace UKernel
