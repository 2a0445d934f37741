#pragma once

// Asks the update service once a day whether a newer build exists, and
// points the administrator to the web site when one does.

#include <cstdint>
#include <string>

#include "directory/HttpTransfer.h"

#include "platform/win32/Thread.h"

namespace UBuildNumber {

// No real service exists yet: reserved names, so nothing leaves the machine.
inline constexpr char kUpdateAddress[] = "http://update.quorserver.invalid/latest/";
inline constexpr char kWebSite[] = "http://www.quorserver.invalid/";
// The test harness's stand-in for the service, and its pause in seconds
// before the first check and between checks, each read only when set.
inline constexpr char kUpdateServiceVariable[] = "QUOR_TEST_UPDATE_SERVICE";
inline constexpr char kUpdatePauseVariable[] = "QUOR_TEST_UPDATE_SECONDS";

// No slot and no log name; runs until the process ends.
class CChecker : public CThread {
public:
    // A minute after start, then once a day.
    CChecker();
    explicit CChecker(std::string updateAddress,
                      const UDirectory::CHttpTimeouts& timeouts = UDirectory::kServiceTimeouts);
    void Run() override;
    // One request; a failed transfer changes nothing and logs nothing.
    void Check();
    static void AnnounceNewVersion();

private:
    const std::string updateAddress_;
    const UDirectory::CHttpTimeouts timeouts_;
    std::uint32_t firstPauseSeconds_;
    std::uint32_t pauseSeconds_;
};

// Start-up, right after the tracker manager.
void Init();

}  // namespace UBuildNumber
