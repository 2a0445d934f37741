#include "kernel/core/PathBase.h"

#include <stdexcept>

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
    } catch (const std::exception& error) {
        const std::string text =
            std::string("Couldn't retrieve base path for server: ") + error.what();
        ULog::LogMessage(ULog::kLevelEmerg, text);
        throw std::runtime_error(text);
    }
}

const std::string& GetPathBase() { return PathBase(); }

}  // namespace UPathBase
