#include "kernel/PathBase.h"

#include <stdexcept>

#include "kernel/Log.h"
#include "platform/win32/KernelWin32.h"

namespace UPathBase {
namespace {
std::string gPathBase;
}  // namespace

void Init() {
    try {
        gPathBase = UKernel::GetWorkingDirectory();
    } catch (const std::exception& error) {
        const std::string text =
            std::string("Couldn't retrieve base path for server: ") + error.what();
        ULog::LogMessage(ULog::kLevelEmerg, text);
        throw std::runtime_error(text);
    }
}

const std::string& GetPathBase() { return gPathBase; }

}  // namespace UPathBase
