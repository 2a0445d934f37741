#include "kernel/core/PathBase.h"

#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/KernelPlatform.h"

namespace UPathBase {
namespace {
// Never destroyed: detached threads may still read it while the process ends.
std::string& PathBase() {
    static CProcessLifetime<std::string> path;
    return *path;
}
}  // namespace

void Init() {
    try {
        PathBase() = UKernel::GetWorkingDirectory();
    } catch (...) {
        // Paths built on the empty base are left to the system to place.
        PathBase().clear();
        ULog::LogMessage(ULog::kLevelEmerg,
                         "Couldn't retrieve base path for server, assuming operating-system-dependant behaviour");
    }
}

const std::string& GetPathBase() { return PathBase(); }

}  // namespace UPathBase
