#include "directory/UpdateCheck.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "directory/HttpTransfer.h"
#include "kernel/core/BuildNumber.h"
#include "kernel/log/Log.h"
#include "kernel/text/StringUtils.h"
#include "kernel/text/WordLists.h"

namespace UBuildNumber {
namespace {

constexpr std::uint32_t kFirstCheckDelaySeconds = 60;
constexpr std::uint32_t kCheckIntervalSeconds = 86400;

// The harness's pause, at least a second; else the built-in one.
std::uint32_t PauseSeconds(std::uint32_t builtIn) {
    const std::string standIn = UDirectory::HarnessSetting(kUpdatePauseVariable, "");
    return standIn.empty() ? builtIn : std::max<std::uint32_t>(StringTo<std::uint32_t>(standIn), 1);
}

}  // namespace

CChecker::CChecker() : CChecker(UDirectory::HarnessSetting(kUpdateServiceVariable, kUpdateAddress)) {
    firstPauseSeconds_ = PauseSeconds(kFirstCheckDelaySeconds);
    pauseSeconds_ = PauseSeconds(kCheckIntervalSeconds);
}

CChecker::CChecker(std::string updateAddress, const UDirectory::CHttpTimeouts& timeouts)
    : updateAddress_(std::move(updateAddress)),
      timeouts_(timeouts),
      firstPauseSeconds_(kFirstCheckDelaySeconds),
      pauseSeconds_(kCheckIntervalSeconds) {}

void CChecker::Run() {
    Sleep(firstPauseSeconds_);
    for (;;) {
        Check();
        Sleep(pauseSeconds_);
    }
}

void CChecker::Check() {
    UDirectory::CHttpTransfer transfer(timeouts_);
    if (!transfer.IsValid()) return;
    std::string body;
    // An error page is a reply too: without "latest" it changes nothing.
    if (transfer.Get(updateAddress_, body).curlCode != 0) return;
    StringMap reply;
    ParseAttributes(body, reply);
    const auto latest = reply.find("latest");
    if (latest == reply.end()) return;
    const auto number = StringTo<std::int32_t>(latest->second);
    SetLatestBuildNumber(number);
    if (number > GetBuildNumber()) AnnounceNewVersion();
}

void CChecker::AnnounceNewVersion() {
    ULog::LogMessage(ULog::kLevelCrit,
                     std::string("A new version of Quor Server is available on the Quor Server website at ") + kWebSite);
}

void Init() {
    auto checker = std::make_unique<CChecker>();
    checker->Start();
    checker.release();  // the thread owns itself from here
}

}  // namespace UBuildNumber
