#include "kernel/PathBase.h"

#include <stdexcept>

#include "kernel/Log.h"
#include "platform/win32/KernelWin32.h"

namespace UPathBase {
namespace {
// Never destroyed: detached threads may still read it while the process ends.
std::string& PathBase() {
    static std::string* const path = new std::string();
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
