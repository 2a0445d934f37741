/*
 * Keeps the one installed chat command runner behind a lock; InstallChatCommandRunner replaces it
 * and RunChatCommand calls a copy.
 */
#include "hotline/ChatCommandHook.h"

#include <utility>

#include "platform/win32/CriticalSection.h"

namespace UHotline {
namespace {

struct CInstalledRunner {
    CCriticalSection lock;
    CChatCommandRunner runner;
};

CInstalledRunner& Installed() {
    // Built at the first call, so it exists however early a runner is installed.
    static CInstalledRunner installed;
    return installed;
}

}  // namespace

void InstallChatCommandRunner(CChatCommandRunner runner) {
    CInstalledRunner& installed = Installed();
    CCriticalSection::CLocker locker(installed.lock, __FILE__, __LINE__);
    installed.runner = std::move(runner);
}

std::string RunChatCommand(std::uint32_t slotID, const std::string& text) {
    CChatCommandRunner runner;
    {
        CInstalledRunner& installed = Installed();
        CCriticalSection::CLocker locker(installed.lock, __FILE__, __LINE__);
        // The copy stays valid if another thread installs a new runner during the call.
        runner = installed.runner;
    }
    // Run outside the lock: a command may wait for the kernel thread.
    return runner ? runner(slotID, text) : std::string();
}

}  // namespace UHotline
