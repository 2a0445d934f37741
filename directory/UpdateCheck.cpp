#include "directory/UpdateCheck.h"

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

}  // namespace

CChecker::CChecker() : CChecker(UDirectory::ServiceAddress(kUpdateServiceVariable, kUpdateAddress)) {}

CChecker::CChecker(std::string updateAddress) : updateAddress_(std::move(updateAddress)) {}

void CChecker::Run() {
    Sleep(kFirstCheckDelaySeconds);
    for (;;) {
        Check();
        Sleep(kCheckIntervalSeconds);
    }
}

void CChecker::Check() {
    UDirectory::CHttpTransfer transfer;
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
