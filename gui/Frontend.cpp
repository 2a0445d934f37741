/*
 * Writes one info line to the log, naming the front end this kernel was started with.
 */
#include "gui/Frontend.h"

#include <string>

#include "kernel/core/FrontendName.h"
#include "kernel/log/Log.h"

namespace UKernel {
namespace Win32GUI {

void StartFrontend(int, char**) {
    ULog::Log(ULog::kFacilityKernel, ULog::kLevelInfo, "kernel-win32", std::string("Current frontend: ") + kFrontendName);
}

}  // namespace Win32GUI
}  // namespace UKernel
