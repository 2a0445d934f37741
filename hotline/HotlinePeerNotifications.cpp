// Slot messages to the user turned into Hotline notifications.

#include <exception>
#include <stdexcept>

#include "hotline/AccessBits.h"
#include "hotline/ChatLineTransaction.h"
#include "hotline/ClientErrorText.h"
#include "hotline/FieldIds.h"
#include "hotline/HotlinePeer.h"
#include "hotline/HotlineTask.h"
#include "hotline/HotlineUserIDs.h"
#include "hotline/LineEnds.h"
#include "hotline/TransactionIds.h"
#include "hotline/UserNoticeTransactions.h"
#include "kernel/log/Log.h"
#include "kernel/net/TCPSocketInt.h"
#include "kernel/slots/SlotMessage.h"
#include "kernel/text/WordLists.h"
#include "ns/transfer/DownloadQueueManager.h"
#include "services/Account.h"
#include "services/AccountManager.h"
#include "services/Chat.h"
#include "services/ClientAPI.h"
#include "services/IdleManager.h"
#include "services/NewsManager.h"
#include "services/UserArrival.h"
#include "services/UserMessages.h"
#include "services/Userlist.h"

namespace UHotline {
namespace {

// A failed file transfer of this user, as the transfers post it.
constexpr std::uint32_t kMsgTransferFailed = MakeFourCharCode("hltf");


// Slot messages carry further users' IDs as text in their data; the parsed number is narrowed to
// the 32 bits of a slot ID.
std::uint32_t SlotIDIn(const std::string& text) { return StringTo<unsigned long>(text); }

// At least two words, else nothing.
bool SplitPair(const std::string& data, StringVector& words) {
    // Words after the second are accepted and left to the caller; with fewer than two, callers
    // drop the message without a notice.
    Tokenize(data, words);
    return words.size() >= 2;
}

// Clients know users by Hotline IDs, not slot IDs, so a slot ID must pass through this mapping
// before it goes into a user field.
CHotlineNumber IDOf(std::uint32_t slotID) { return CHotlineNumber(SlotIdToHotlineId(slotID)); }

}  // namespace

// The one place where a failing notification is caught: the handlers below may throw, and the
// failure becomes a log line and a server message. Handlers that would rather stay silent catch
// their own exceptions.
void CHotlinePeer::HandleSlotMessage(const CSlotMessage& message) {
    std::string report;
    try {
        NotifyOf(message);
        return;
    } catch (const std::exception& e) {
        report = "Exception caught while handling slot message " + FourCharCodeToString(message.msg) + ": " + e.what();
    } catch (...) {
        report = "Unknown exception caught while handling slot message " + FourCharCodeToString(message.msg);
    }
    // The log gets the report as it is; the client gets it only after ClientErrorText. The send
    // stands outside the try block, so a failure of its own goes on to the caller.
    ULog::LogMessage(ULog::kLevelDebug, report);
    SendServerMessage(ClientErrorText(slotID_, report));
}

void CHotlinePeer::NotifyOf(const CSlotMessage& message) {
    // Messages with no case here are ignored. Joining, changing and going away share a handler, as
    // each just means that the user's entry may look different now.
    switch (message.msg) {
    case kMsgQuitting: return NotifyQuitting(message);
    case UAccountManager::kMsgAccountsChanged: return NotifyAccountsReloaded();
    case UUserlist::kMsgBroadcast: return SendServerMessage(ToClientLineEnds(message.data));
    case UUserlist::kMsgDisconnect: return NotifyDisconnected(message);
    // Ends the connection without a word to the client, unlike kMsgQuitting and kMsgDisconnect,
    // which try to send a reason.
    case kMsgStop: return Die();
    case kMsgTransferFailed: return SendServerMessage(ToClientLineEnds(message.data));
    case UUserlist::kMsgJoin:
    case UUserlist::kMsgChange:
    case UIdleManager::kMsgAwayChange: return NotifyUserEvent(message);
    case UUserlist::kMsgPart: return NotifyUserLeft(message);
    case UUserlist::kMsgPrivate: return NotifyPrivateMessage(message);
    case kMsgChatJoin: return NotifyChatJoined(message);
    case kMsgChatPart: return NotifyChatLeft(message);
    case kMsgChatSubject: return NotifyChatSubject(message);
    case kMsgChatInvite: return NotifyChatInvitation(message);
    case kMsgChatUserInvited: return NotifyChatInvited(message);
    case kMsgChatDeclined: return NotifyChatDeclined(message);
    case kMsgChat: return NotifyChatLine(message);
    case UNewsManager::kMsgPost: return NotifyNewsPost();
    case UDownloadQueueManager::kMsgQueuePosition: return NotifyQueuePosition(message);
    default: return;
    }
}

CHotlineTask CHotlinePeer::MakeNotification(std::uint16_t type) {
    // The counter is raised before use, so each notification gets the next number. Notices written
    // straight into a buffer raise the same counter themselves and must go on doing so to keep the
    // numbers distinct.
    return CHotlineTask(0, type, ++transactionCounter_, 0);
}

// Sends the text as given; line ends are the caller's concern, as in the broadcast and
// failed-transfer cases above.
void CHotlinePeer::SendServerMessage(const std::string& text) {
    CHotlineTask notification = MakeNotification(kTranServerMessage);
    notification.AddObject(kFieldData, CHotlineString(text));
    notification.SendTo(*api_->GetSocket());
}

// The connection ends whether or not the client hears why.
void CHotlinePeer::NotifyQuitting(const CSlotMessage& message) {
    // Comes first, so nothing that fails while the message is built or sent can skip it.
    Die();
    try {
        CHotlineTask notification = MakeNotification(kTranDisconnectMessage);
        notification.AddObject(kFieldData, CHotlineString(message.data));
        notification.SendTo(*api_->GetSocket());
    } catch (...) {
    }
}

void CHotlinePeer::NotifyDisconnected(const CSlotMessage& message) {
    Die();
    try {
        CHotlineTask notification = MakeNotification(kTranDisconnectMessage);
        notification.AddObject(kFieldData, CHotlineString(ToClientLineEnds(message.data)));
        // The inner try block limits the loss to the name: the reason is already in the
        // notification and still goes out. The name is looked up before AddObject is called, so a
        // failed lookup adds no field.
        try {
            notification.AddObject(kFieldUserName, CHotlineString(NameOf(message.param)));
        } catch (...) {
            // The server itself, or a user gone: no name.
        }
        notification.SendTo(*api_->GetSocket());
    } catch (...) {
    }
}

void CHotlinePeer::NotifyAccountsReloaded() {
    try {
        // The account must be reloaded before the access bits are sent, since those are worked out
        // from the account's privileges.
        api_->ReloadAccount();
        SendUserAccess();
    } catch (...) {
        // A peer whose reload or access notice fails does not go on with a client that may hold
        // outdated privileges. The exception is passed on so that HandleSlotMessage logs and
        // reports it.
        Die();
        throw;
    }
}

void CHotlinePeer::SendUserAccess(std::string& out) {
    // Nothing is put in the string for such a client, and no transaction number is used up; the
    // overload below relies on the string staying empty.
    if (!twoStepLogin_) return;
    CHotlineTask access = MakeNotification(kTranUserAccess);
    // A copy, so the entry set on the next line changes only the bits this client is shown, not
    // the account.
    StringMap privileges = api_->GetAccount().GetPrivileges();
    privileges["get-user-info"] = "yes";
    access.AddObject(kFieldUserAccess, CHotlineString(PrivilegesToAccessBits(privileges)));
    access.Serialize(out);
}

void CHotlinePeer::SendUserAccess() {
    std::string out;
    SendUserAccess(out);
    // An empty string means that the other overload had nothing to send.
    if (!out.empty()) Write(out);
}

void CHotlinePeer::NotifyUserEvent(const CSlotMessage& message) {
    // Drops the cached name even if the user is invisible, so that the next chat line looks it up
    // again and shows a rename.
    speakerNames_.erase(message.param);
    // Given even to an invisible user, in the order of the notices.
    const std::uint16_t id = SlotIdToHotlineId(message.param);
    const UserEntryFields user = ReadUserEntryFields(message.data);
    // An invisible user is not announced and not entered in toldUsers_, so NotifyUserLeft has
    // nothing to take back for one never shown.
    if (!user.invisible) SendUserChange(message.param, id, user);
}

// The ID table's lock is taken by every peer for every notice: asked once.
void CHotlinePeer::SendUserChange(std::uint32_t slotID, std::uint16_t id, const UserEntryFields& user) {
    const std::int16_t icon = user.icon;
    const std::uint16_t flags = user.flags;
    const std::string& name = user.name;
    // A user already shown with the same icon, flags and name costs no number and no write. The
    // icon is compared as 16 unsigned bits, so -1 becomes 65535; Remember below must use the same
    // cast, or such a user would never match.
    if (toldUsers_.IsToldAs(slotID, static_cast<std::uint16_t>(icon), flags, name)) return;
    // The buffer is a member shared with NotifyUserLeft and reused from notice to notice, so it
    // has to be cleared before each use.
    std::string& notice = noticeBuffer_;
    notice.clear();
    AppendUserChangeTransaction(notice, ++transactionCounter_, id, icon, flags, name);
    Write(notice);
    // Recorded only after the write: if Write throws, the user is not marked as told, and the next
    // event sends the change again.
    toldUsers_.Remember(slotID, static_cast<std::uint16_t>(icon), flags, name);
}

// Only a user this client was told of.
void CHotlinePeer::NotifyUserLeft(const CSlotMessage& message) {
    speakerNames_.erase(message.param);
    // Asks and removes in one step; a user the client never saw gets no notice of leaving.
    if (!toldUsers_.Forget(message.param)) return;
    const std::uint32_t transaction = ++transactionCounter_;
    std::string& notice = noticeBuffer_;
    notice.clear();
    AppendUserDeleteTransaction(notice, transaction, SlotIdToHotlineId(message.param));
    Write(notice);
}

void CHotlinePeer::NotifyPrivateMessage(const CSlotMessage& message) {
    CHotlineTask notification = MakeNotification(kTranServerMessage);
    notification.AddObject(kFieldUserId, IDOf(message.param));
    notification.AddObject(kFieldUserName, CHotlineString(NameOf(message.param)));
    // The quoting field is sent only if the message has the property; a private message without a
    // quote has no such field at all.
    const auto quote = message.properties.find(UUserlist::kQuote);
    if (quote != message.properties.end())
        notification.AddObject(kFieldQuotingMessage, CHotlineString(ToClientLineEnds(quote->second)));
    notification.AddObject(kFieldData, CHotlineString(ToClientLineEnds(message.data)));
    notification.SendTo(*api_->GetSocket());
}

// Not of the own user nor of the public chat; silent when the joiner has
// left meanwhile.
void CHotlinePeer::NotifyChatJoined(const CSlotMessage& message) {
    // The data holds the joiner's slot ID, while the message's parameter is the chat ID, with 0
    // for the public chat.
    const std::uint32_t joiner = SlotIDIn(message.data);
    if (joiner == slotID_ || message.param == 0) return;
    try {
        // Icon, flags and name are all read from this one object, not from separate lookups
        // between which the user could leave.
        const UUserlist::CUser user = UUserlist::GetUser(joiner);
        CHotlineTask joined = MakeNotification(kTranNotifyChatUserJoined);
        joined.AddObject(kFieldChatId, CHotlineNumber(message.param));
        joined.AddObject(kFieldUserId, IDOf(joiner));
        joined.AddObject(kFieldUserIconId, CHotlineNumber(std::int16_t{StringTo<short>(user.GetAttribute("icon"))}));
        joined.AddObject(kFieldUserFlags, CHotlineNumber(GetUserFlags(user)));
        joined.AddObject(kFieldUserName, CHotlineString(user.GetAttribute("name")));
        joined.SendTo(*api_->GetSocket());
    } catch (...) {
    }
}

void CHotlinePeer::NotifyChatLeft(const CSlotMessage& message) {
    StringVector words;
    // The first word is the user who left. The second is not used here, yet a message without it
    // is dropped. Unlike joining, the own user is not left out.
    if (!SplitPair(message.data, words) || message.param == 0) return;
    CHotlineTask left = MakeNotification(kTranNotifyChatUserLeft);
    left.AddObject(kFieldChatId, CHotlineNumber(message.param));
    left.AddObject(kFieldUserId, IDOf(SlotIDIn(words[0])));
    left.SendTo(*api_->GetSocket());
}

void CHotlinePeer::NotifyChatSubject(const CSlotMessage& message) {
    StringVector words;
    if (!SplitPair(message.data, words)) return;
    CHotlineTask subject = MakeNotification(kTranNotifyChatSubject);
    subject.AddObject(kFieldChatId, CHotlineNumber(message.param));
    // The second word is the new subject; the first is not sent on.
    subject.AddObject(kFieldChatSubject, CHotlineString(words[1]));
    subject.SendTo(*api_->GetSocket());
}

void CHotlinePeer::NotifyChatInvitation(const CSlotMessage& message) {
    // Here the data is a single slot ID, the inviter's, so it is not split into a pair.
    const std::uint32_t inviter = SlotIDIn(message.data);
    CHotlineTask invitation = MakeNotification(kTranInviteToChat);
    invitation.AddObject(kFieldChatId, CHotlineNumber(message.param));
    invitation.AddObject(kFieldUserId, IDOf(inviter));
    invitation.AddObject(kFieldUserName, CHotlineString(NameOf(inviter)));
    invitation.SendTo(*api_->GetSocket());
}

void CHotlinePeer::SendChatLine(std::uint32_t chatID, const std::string& line) {
    // A buffer apart from chatLineBuffers_.line, which NotifyChatLine passes in as the line:
    // clearing that one here would wipe the text before it was copied.
    std::string& transaction = chatLineBuffers_.transaction;
    transaction.clear();
    AppendChatLineTransaction(transaction, ++transactionCounter_, chatID, line);
    Write(transaction);
}

void CHotlinePeer::NotifyChatInvited(const CSlotMessage& message) {
    StringVector words;
    if (!SplitPair(message.data, words)) return;
    // The pair names the inviter first and the invited user second, the reverse of the sentence.
    // For data "12 34" the line says that user 34 was invited by user 12, with names in place of
    // the numbers.
    const std::string line = "\r>>>>>> User " + NameOf(SlotIDIn(words[1])) + " invited by user " +
                             NameOf(SlotIDIn(words[0]));
    SendChatLine(message.param, line);
}

void CHotlinePeer::NotifyChatDeclined(const CSlotMessage& message) {
    // The notice is an ordinary chat line that starts with a carriage return; the data holds just
    // the slot ID of the user who declined.
    SendChatLine(message.param,
                 "\r>>>>>> User " + NameOf(SlotIDIn(message.data)) + " declined invitation to chat");
}

void CHotlinePeer::NotifyChatLine(const CSlotMessage& message) {
    StringVector& words = chatLineBuffers_.words;
    // The privilege is asked first, so a user who may not read chat costs no splitting and no name
    // lookup.
    if (!api_->HasPrivilege("read-chat") || !SplitPair(message.data, words)) return;
    const std::string& speaker = SpeakerName(SlotIDIn(words[0]));
    const auto emote = message.properties.find("emote");
    // The property must be there and also read as true; one that is present but false gives a
    // normal line.
    const bool isEmote = emote != message.properties.end() && StringTo<bool>(emote->second);
    std::string& line = chatLineBuffers_.line;
    // For a speaker Ann this builds "\r<Ann> hello", or "\r>>> Ann waves" for an emote. Assigning
    // replaces what the reused buffer held from the line before.
    line.assign(isEmote ? "\r>>> " : "\r<");
    line += speaker;
    line += isEmote ? " " : "> ";
    AppendWithClientLineEnds(words[1], line);
    SendChatLine(message.param, line);
}

// A user who left before this peer got to the line or invitation keeps
// the name this client was last told; one never told stays unknown.
std::string CHotlinePeer::NameOf(std::uint32_t slotID) const {
    // The live record comes first, so a user who is still here is shown with the current name and
    // not the one last told.
    if (const UUserlist::CUserRecord user = UUserlist::FindUserRecord(slotID))
        return user->GetAttribute(UUserlist::kName);
    const std::optional<std::string_view> told = toldUsers_.NameOf(slotID);
    // One never told: the user list's own failure.
    if (!told) return UUserlist::GetName(slotID);
    // The view refers to text held elsewhere, so the name is copied into a string of its own for
    // the caller.
    return std::string(*told);
}

// A name changed or gone is told before the lines that follow it.
const std::string& CHotlinePeer::SpeakerName(std::uint32_t slotID) {
    const auto known = speakerNames_.find(slotID);
    if (known != speakerNames_.end()) return known->second;
    // NameOf runs before anything is inserted, so a failed lookup caches nothing and is tried
    // again next time. Entries go when NotifyUserEvent or NotifyUserLeft erases them; the returned
    // reference must not be used after that.
    return speakerNames_.emplace(slotID, NameOf(slotID)).first->second;
}

// A post goes to the front of the news: what grew, less its last byte.
void CHotlinePeer::NotifyNewsPost() {
    // Returns without touching the copy, so posts made while the privilege is missing are still
    // counted as new if it comes back.
    if (!api_->HasPrivilege("read-news")) return;
    const std::string news = ToClientLineEnds(UNewsManager::GetNewsOfUser(slotID_));
    // News shorter than the copy can't be the copy with a post in front, so the copy is dropped
    // and the whole text counts as new.
    if (news.size() < newsCopy_.size()) newsCopy_.clear();
    if (news.size() <= newsCopy_.size()) return;
    // With a copy of 100 bytes and news of 130, the first 29 bytes are sent. The check above
    // leaves a difference of at least 1, so the subtraction can't wrap below zero.
    const std::string added = news.substr(0, news.size() - newsCopy_.size() - 1);
    // Must follow the line above, which still needs the old length.
    newsCopy_ = news;
    CHotlineTask post = MakeNotification(kTranNewNewsPost);
    post.AddObject(kFieldData, CHotlineString(added));
    post.SendTo(*api_->GetSocket());
}

void CHotlinePeer::NotifyQueuePosition(const CSlotMessage& message) {
    CHotlineTask position = MakeNotification(kTranDownloadQueuePosition);
    position.AddObject(kFieldReferenceNumber, CHotlineNumber(message.param));
    // The width of unsigned long depends on the platform; the cast fixes the value at 32 bits
    // before CHotlineNumber takes it.
    position.AddObject(kFieldWaitingCount, CHotlineNumber(std::uint32_t(StringTo<unsigned long>(message.data))));
    position.SendTo(*api_->GetSocket());
}

}  // namespace UHotline
