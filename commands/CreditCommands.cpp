/*
 * Three administrator commands share one routine that takes the users lock, tests the privilege,
 * asks for two words and hands a slot ID and a number to a function of the credits service. They
 * differ only in usage line, function and closing word. The lock is held from the privilege test
 * through the service call, so the answer still stands when the credits change.
 */
#include "commands/CreditCommands.h"

#include <algorithm>
#include <string>

#include "commands/FileCommandWords.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "services/Account.h"
#include "services/CreditsManager.h"
#include "services/Userlist.h"

namespace NSCommands {

namespace {

using CCreditsChange = void (*)(std::uint32_t slotID, std::int64_t amount);

// The privilege before the words: who lacks it never sees the usage line.
std::int32_t ChangeCredits(std::uint32_t user, Cmd::CCommand::Input& input, Cmd::CCommand::Output& output,
                           const char* usage, CCreditsChange change, const char* done) {
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    if (!Permitted(user, UPrivilege::kCanSetCredits, output)) return kRefused;
    if (!HasWords(input, 2, usage, output)) return kRefused;
    const StringVector& words = input.GetArguments();
    // Words after the second are ignored. "/refund 12 4096" passes slot 12 and 4096; a first word
    // without a leading number passes slot 0.
    change(KernelCommands::NumberOf(words[0]), StringTo<long long>(words[1]));
    output.WriteLine(done);
    return kDone;
}

// An administrator's refund gives bytes back and never adds downloads.
void RefundOnly(std::uint32_t slotID, std::int64_t bytes) {
    // A negative amount is raised to zero: -500 reaches the service as 0, while 500 passes
    // unchanged.
    UCreditsManager::RefundSlot(slotID, std::max<std::int64_t>(0, bytes));
}

}  // namespace

std::int32_t CmdRefund::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return ChangeCredits(userSlotID, input, output, "Usage: /refund <slotid> <bytes>", &RefundOnly,
                         "Refunded");
}

std::int32_t CmdGiveCredit::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return ChangeCredits(userSlotID, input, output, "Usage: /givecredits <slotid> <bytes>", &UCreditsManager::Credit,
                         "Credited");
}

std::int32_t CmdSetRatio::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return ChangeCredits(userSlotID, input, output, "Usage: /setratio <slotid> <ratio>", &UCreditsManager::SetRatio,
                         "Ratio set");
}

}  // namespace NSCommands
