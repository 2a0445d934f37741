/*
 * Fetches the update address at intervals on its own thread, records the build number in the reply
 * and logs a notice if it is above the running one. Init starts the thread, Run alternates pauses
 * with Check, and Check does one whole request.
 */
#include "directory/UpdateCheck.h"

#include <memory>
#include <utility>

#include "directory/HttpTransfer.h"
#include "kernel/core/BuildNumber.h"
#include "kernel/log/Log.h"
#include "kernel/text/StringUtils.h"
#include "kernel/text/WordLists.h"

namespace UBuildNumber {

CChecker::CChecker(std::string updateAddress, const UDirectory::CHttpTimeouts& timeouts,
                   const CCheckSchedule& schedule)
    : updateAddress_(std::move(updateAddress)), timeouts_(timeouts), schedule_(schedule) {}

void CChecker::Run() {
    Sleep(schedule_.firstPauseSeconds);
    for (;;) {
        Check();
        Sleep(schedule_.pauseSeconds);
    }
}

void CChecker::Check() {
    // A new handle for each check, so no connection or setting carries over the long pause.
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
    // The number is recorded even if it isn't newer. Against build 100, a reply of 120 is recorded
    // and announced, while 100 is only recorded. The notice comes again at each check until the
    // server is updated.
    SetLatestBuildNumber(number);
    if (number > GetBuildNumber()) AnnounceNewVersion();
}

void CChecker::AnnounceNewVersion() {
    ULog::LogMessage(ULog::kLevelCrit,
                     std::string("A new version of Quor Server is available on the Quor Server website at ") + kWebSite);
}

void Init(const std::string& updateAddress, const CCheckSchedule& schedule) {
    auto checker = std::make_unique<CChecker>(updateAddress, UDirectory::kServiceTimeouts, schedule);
    // Start comes before release, so the object is still freed if starting throws.
    checker->Start();
    checker.release();  // the thread owns itself from here
}

}  // namespace UBuildNumber
