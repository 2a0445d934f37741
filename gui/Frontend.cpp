#include "gui/Frontend.h"

#include "kernel/log/Log.h"

namespace UKernel {
namespace Win32GUI {

void StartFrontend(int, char**) {
    ULog::Log(ULog::kFacilityKernel, ULog::kLevelInfo, "kernel-win32", "Current frontend: gui");
}

}  // namespace Win32GUI
}  // namespace UKernel
