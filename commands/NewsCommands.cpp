/*
 * Answers the news commands and the commands on banned addresses, testing the caller's privilege
 * before a service is called. The news commands test it with PermittedNow and then call
 * UNewsManager. The ban commands share OnAddress, which tests the privilege, turns the first
 * argument into an address and passes that to the lambda of the command.
 */
#include "commands/NewsCommands.h"

#include <string>

#include "commands/CommandWords.h"
#include "kernel/net/InternetAddress.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "services/ACLManager.h"
#include "services/Account.h"
#include "services/NewsManager.h"
#include "services/Userlist.h"

namespace KernelCommands {

namespace {

using Cmd::CCommand;

// The ban commands share one usage line, naming "banip".
const char* const kBanUsage = "Usage: /banip <ip>";

// Under gLock throughout, the name look-up included; action gets the
// address in network order.
template <class Action>
std::int32_t OnAddress(std::uint32_t user, CCommand::Input& input, CCommand::Output& output, Action action) {
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    if (!Permitted(user, UPrivilege::kKickUsers, output)) return kRefused;
    const StringVector& words = input.GetArguments();
    if (words.empty()) {
        output.WriteLine(kBanUsage);
        return kRefused;
    }
    action(CInternetAddress(words[0], 0).GetIP());
    return kDone;
}

}  // namespace

std::int32_t CmdReadNews::Run(std::uint32_t userSlotID, Input&, Output& output) {
    if (!PermittedNow(userSlotID, UPrivilege::kReadNews, output)) return kRefused;
    output.WriteLine(UNewsManager::GetNewsOfUser(userSlotID));
    return kDone;
}

std::int32_t CmdPostNews::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    if (!PermittedNow(userSlotID, UPrivilege::kPostNews, output)) return kRefused;
    const std::string text = input.GetArgumentString();
    // An empty post writes the usage line but still returns kDone, whereas the ban commands return
    // kRefused when their argument is absent.
    if (text.empty()) {
        output.WriteLine("Usage: /post <news>");
        return kDone;
    }
    UNewsManager::PostNews(userSlotID, text, std::string());
    return kDone;
}

std::int32_t CmdBanIP::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return OnAddress(userSlotID, input, output, [](std::uint32_t ip) { UACLManager::BanIP(ip); });
}

std::int32_t CmdUnbanIP::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return OnAddress(userSlotID, input, output, [](std::uint32_t ip) { UACLManager::UnbanIP(ip); });
}

std::int32_t CmdIsIPBanned::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    // Capturing output by reference is sound because OnAddress calls the lambda before it returns
    // and doesn't keep it.
    return OnAddress(userSlotID, input, output, [&](std::uint32_t ip) {
        output.WriteLine(UACLManager::IsIPBanned(ip) ? "IP is banned" : "IP is not currently banned");
    });
}

}  // namespace KernelCommands
