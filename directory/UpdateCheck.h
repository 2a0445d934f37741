#pragma once

// Asks the update service once a day whether a newer build exists, and
// points the administrator to the web site when one does.

#include <string>

#include "platform/win32/Thread.h"

namespace UBuildNumber {

inline constexpr char kUpdateAddress[] = "http://update.quorserver.org/latest/";
inline constexpr char kWebSite[] = "http://www.quorserver.org/";

// No slot and no log name; runs until the process ends.
class CChecker : public CThread {
public:
    explicit CChecker(std::string updateAddress = kUpdateAddress);
    void Run() override;
    // One request; a failed transfer changes nothing and logs nothing.
    void Check();
    static void AnnounceNewVersion();

private:
    const std::string updateAddress_;
};

// Start-up, right after the tracker manager.
void Init();

}  // namespace UBuildNumber
