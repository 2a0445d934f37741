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

// The pauses in seconds before the first check and after each check: a
// minute after start, then once a day.
struct CCheckSchedule {
    std::uint32_t firstPauseSeconds = 60;
    std::uint32_t pauseSeconds = 86400;
};

// No slot and no log name; runs until the process ends.
class CChecker : public CThread {
public:
    explicit CChecker(std::string updateAddress = kUpdateAddress,
                      const UDirectory::CHttpTimeouts& timeouts = UDirectory::kServiceTimeouts,
                      const CCheckSchedule& schedule = {});
    void Run() override;
    // One request; a failed transfer changes nothing and logs nothing.
    void Check();
    static void AnnounceNewVersion();

private:
    const std::string updateAddress_;
    const UDirectory::CHttpTimeouts timeouts_;
    const CCheckSchedule schedule_;
};

// Start-up, right after the tracker manager.
void Init(const std::string& updateAddress = kUpdateAddress, const CCheckSchedule& schedule = {});

}  // namespace UBuildNumber
