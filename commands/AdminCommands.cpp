/*
 * Each Run turns the typed words into a call on the user list, the reload manager or the command
 * registry, and writes its answer line by line to the output it was given. Reloading, user info
 * and disconnecting take the users lock before their privilege check and keep it until they
 * return, so the check and the action it allows fall under one hold. Refusals end with kRefused,
 * everything else with kDone.
 */
#include "commands/AdminCommands.h"

#include <string>
#include <vector>

#include "commands/CommandManager.h"
#include "commands/CommandWords.h"
#include "kernel/core/Reloader.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "ns/FormatSize.h"
#include "ns/transfer/FileTransferPeerManager.h"
#include "services/UserMessages.h"
#include "services/Userlist.h"

namespace KernelCommands {

namespace {

using Cmd::CCommand;

// These strings are the keys the privilege checks look up, so altering one changes which accounts
// pass.
const char* const kReload = "reload";
const char* const kGetUserInfo = "get-user-info";
const char* const kGetUserInfoWithIP = "get-user-info-with-ip";
const char* const kKickUsers = "kick-users";
const char* const kCannotBeKicked = "cannot-be-kicked";
const char* const kInvisible = "invisible";

std::string SizeOf(const StringMap& attributes, const char* name) {
    return UNS::FormatSize(StringTo<unsigned long long>(ValueOf(attributes, name)));
}

// The report's lines, the "IP: " line only when asked for.
void WriteUserInfo(const StringMap& attributes, bool withIP, CCommand::Output& output) {
    using namespace UUserlist;
    output.WriteLine("Name on server: " + ValueOf(attributes, kName));
    output.WriteLine("Icon: " + ToString(StringTo<short>(ValueOf(attributes, kIcon))));
    output.WriteLine("Login: " + ValueOf(attributes, kLogin));
    output.WriteLine("Protocol: " + ValueOf(attributes, kProtocol));
    output.WriteLine("Name of account: " + ValueOf(attributes, kAccountName));
    output.WriteLine("Account class: " + ValueOf(attributes, kAccountClass));
    output.WriteLine(std::string("Subject to quota: ") +
                     (StringTo<bool>(ValueOf(attributes, kUseQuotas)) ? "yes" : "no"));
    output.WriteLine("Bytes downloaded: " + SizeOf(attributes, kBytesDownloaded));
    output.WriteLine("Bytes uploaded: " + SizeOf(attributes, kBytesUploaded));
    // The stored number is the download side of the ratio: 3 prints as "1/3".
    output.WriteLine("UL/DL ratio: 1/" + ToString<long long>(StringTo<long long>(ValueOf(attributes, kBytesRatio))));
    if (withIP) output.WriteLine("IP: " + ValueOf(attributes, kIP));
}

}  // namespace

std::int32_t CmdQuit::Run(std::uint32_t userSlotID, Input& input, Output&) {
    // The untokenized text is passed on, so the inner spacing and quotes of what follows the name
    // survive.
    UUserlist::SelfQuit(userSlotID, input.GetArgumentString());
    return kDone;
}

std::int32_t CmdReload::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    if (!Permitted(userSlotID, kReload, output)) return kRefused;
    const StringVector& words = input.GetArguments();
    if (words.empty())
        UReloadManager::RequestReloadAll();
    else
        UReloadManager::RequestReload(words[0]);
    return kDone;
}

std::int32_t CmdGetUserInfo::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    const StringVector& words = input.GetArguments();
    // Without a word the caller asks about themselves, which needs no privilege below.
    const std::uint32_t target = words.empty() ? userSlotID : NumberOf(words[0]);
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    const bool self = target == userSlotID;
    if (!self && !Permitted(userSlotID, kGetUserInfo, output)) return kRefused;
    try {
        // The attributes are fetched before the first line is written, so a failure here leaves
        // only the error line. If the transfers lookup throws instead, the error line follows the
        // report already written.
        const StringMap attributes = UUserlist::GetAttributes(target);
        // Lacking this second privilege is no refusal: the report just omits the IP line. Callers
        // see their own address regardless.
        WriteUserInfo(attributes, self || UUserlist::HasPrivilege(userSlotID, kGetUserInfoWithIP), output);
        output.WriteLine(UFileTransferPeerManager::GetTransfersDescription(target));
        return kDone;
    } catch (...) {
        output.WriteLine("Couldn't get user info");
        return kRefused;
    }
}

// Needs no privilege and ignores who asks, so invisible callers are missing from their own list
// too. Only the exact value "yes" hides a user; slot 12 named Ann prints as "[12] Ann".
std::int32_t CmdGetUserList::Run(std::uint32_t, Input&, Output& output) {
    for (const auto& [slotID, user] : UUserlist::GetUserRecords())
        if (user->GetPrivilege(kInvisible) != "yes")
            output.WriteLine("[" + ToString(slotID) + "] " + user->GetAttribute(UUserlist::kName));
    return kDone;
}

std::int32_t CmdDisconnect::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    const StringVector& words = input.GetArguments();
    // Without a target nothing happens, and this counts as done even for a caller who may not
    // kick.
    if (words.empty()) return kDone;
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    if (!Permitted(userSlotID, kKickUsers, output)) return kRefused;
    const std::uint32_t target = NumberOf(words[0]);
    if (!UUserlist::Exists(target)) {
        output.WriteLine("No such user");
        return kRefused;
    }
    // The target's protection wins over the caller's right to kick, and also applies when callers
    // name their own slot.
    if (UUserlist::HasPrivilege(target, kCannotBeKicked)) {
        output.WriteLine("Permission denied, target has privilege: cannot-be-kicked");
        return kRefused;
    }
    UUserlist::Disconnect(userSlotID, target, RestFromWord2(input));
    return kDone;
}

std::int32_t CmdHelp::Run(std::uint32_t, Input&, Output& output) {
    output.WriteLine("Go check the web site for help or type /commands to get a list of the available commands");
    return kDone;
}

std::int32_t CmdCommands::Run(std::uint32_t, Input&, Output& output) {
    // The names are a copy, so the registry lock is already free while they are written.
    const std::vector<std::string> names = UCommandManager::GetNames();
    output.WriteLine(ToString(names.size()) + (names.size() == 1 ? " command" : " commands"));
    for (const std::string& name : names) output.WriteLine(name);
    return kDone;
}

}  // namespace KernelCommands
