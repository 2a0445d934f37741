/*
 * Checks requests against the user list and turns them into slot messages or attribute changes.
 * Operations aimed at one user take gLock, check that the users exist, log, and queue a message
 * for the target's slot; the broadcast names no user and needs no lock. The setters go through
 * MergeUserAttributes, which does its own locking and announces the change. Disconnect and Ban end
 * in the same message, so a client's connection sees no difference between them.
 */
#include "services/UserMessages.h"

#include <stdexcept>

#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/net/InternetAddress.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/StringUtils.h"
#include "services/ACLManager.h"
#include "services/Userlist.h"

namespace UUserlist {
namespace {

// Slot ID 0 is the kernel slot: as the acting side it means a script acts.
constexpr std::uint32_t kNoUser = 0;

void LogKernel(std::uint8_t level, const std::string& message) {
    ULog::Log(ULog::kFacilityKernel, level, "kernel", message);
}

// "User id=<target><what><reason or (no reason)>".
void LogUserEvent(std::uint32_t targetID, const char* what, const std::string& reason) {
    // Target 5 with " has been banned: " and an empty reason gives "User id=5 has been banned: (no
    // reason)".
    LogKernel(ULog::kLevelInfo, "User id=" + ToString(targetID) + what + (reason.empty() ? "(no reason)" : reason));
}

// The checks below run with gLock held, so the user is still listed when
// its message is queued; posting never waits for the slot's owner.
void CheckListed(std::uint32_t slotID, const char* what) {
    // The condition handed to Check is the failure, not the requirement: it raises when the user
    // is not there, although the text reads the other way round.
    Check<no_such_user>(CheckLevel(!Exists(slotID)), QUOR_WHERE, what);
}

void CheckActingUser(std::uint32_t byID) {
    // A script has no entry in the user list, so ID 0 must skip the lookup or each scripted kick
    // would fail.
    if (byID != kNoUser) CheckListed(byID, "Sender does exist");
}

// The address is taken without a name lookup: only a dotted quad has one,
// and anything else fails here.
std::uint32_t BannableIP(const std::string& address) { return CInternetAddress(address, 0).GetIPNoBlock(); }

void PostDisconnect(std::uint32_t byID, std::uint32_t targetID, const std::string& reason) {
    USlotManager::SendMessage(targetID, CSlotMessage(kMsgDisconnect, byID, reason));
}

// Written as a signed number: an icon of -1 becomes "-1".
std::string IconText(std::int16_t icon) { return ToString(static_cast<std::int32_t>(icon)); }

}  // namespace

const char* const kQuote = "quote";

void SendPrivateMessage(std::uint32_t senderID, std::uint32_t recipientID, const std::string& text,
                        const std::string& quote) {
    CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
    CheckListed(senderID, "Sender does exist");
    CheckListed(recipientID, "Recipient does exist");
    // Tested under the same hold of gLock as the existence checks, so GetAttribute can't fail here
    // because the recipient has just left.
    Check<std::runtime_error>(CheckLevel(StringTo<long>(GetAttribute(recipientID, kDeaf)) != 0), QUOR_WHERE,
                              "Target doesn't want to receive private");
    LogKernel(ULog::kLevelDebug,
              "Message sent by " + ToString(senderID) + " to " + ToString(recipientID) + ": " + text);
    CSlotMessage::Properties properties;
    // An empty quote counts as none: the property is left out altogether, so its presence tells
    // the receiver that there is one.
    if (!quote.empty()) properties[kQuote] = quote;
    USlotManager::SendMessage(recipientID, CSlotMessage(kMsgPrivate, senderID, text, properties));
}

void BroadcastAdministratorMessage(const std::string& text) {
    LogKernel(ULog::kLevelInfo, "Broadcast message: " + text);
    // The sender is given as 0, as no user stands behind the message.
    USlotManager::BroadcastMessageToType(kSlotTypeLoggedIn, CSlotMessage(kMsgBroadcast, 0, text));
}

void Disconnect(std::uint32_t byID, std::uint32_t targetID, const std::string& reason) {
    CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
    CheckActingUser(byID);
    CheckListed(targetID, "Target does exist");
    LogUserEvent(targetID, " has been disconnected: ", reason);
    PostDisconnect(byID, targetID, reason);
}

void Ban(std::uint32_t byID, std::uint32_t targetID, const std::string& reason) {
    CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
    CheckActingUser(byID);
    CheckListed(targetID, "Target does exist");
    // This comes before the log line and the disconnect because it can throw; a failed ban then
    // leaves no trace of a ban that never took place.
    UACLManager::BanIP(BannableIP(GetAttribute(targetID, kIP)));
    LogUserEvent(targetID, " has been banned: ", reason);
    PostDisconnect(byID, targetID, reason);
}

void SelfQuit(std::uint32_t targetID, const std::string& reason) {
    CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
    CheckListed(targetID, "Target does exist");
    LogUserEvent(targetID, " has self quit: ", reason);
    // There is no acting side to check or report: the parameter is always 0, and the message kind
    // alone tells the connection to stop by itself.
    USlotManager::SendMessage(targetID, CSlotMessage(kMsgSelfQuit, 0, reason));
}

void SetUserName(std::uint32_t slotID, const std::string& name) {
    MergeUserAttributes(slotID, {{kName, name}}, true);
}

void SetUserIcon(std::uint32_t slotID, std::int16_t icon) {
    MergeUserAttributes(slotID, {{kIcon, IconText(icon)}}, true);
}

void SetUserProtocol(std::uint32_t slotID, const std::string& protocol) {
    MergeUserAttributes(slotID, {{kProtocol, protocol}}, true);
}

void SetUserNameAndIcon(std::uint32_t slotID, const std::string& name, std::int16_t icon) {
    // Both values go in one merge, so clients get one change message instead of two and no lookup
    // sees the new name with the old icon.
    MergeUserAttributes(slotID, {{kName, name}, {kIcon, IconText(icon)}}, true);
}

}  // namespace UUserlist
