/*
 * Keeps one chat room: its members, open invitations and subject, and the messages about them.
 * Join, Leave, SetSubject and Say first fire their event bindings, then record the change, which
 * logs it, updates the state and queues a message on the feed. Queued messages go out with the
 * feed's Deliver, so each path that queues one ends in that call. The member set is changed only
 * under the exclusive rooms lock.
 */
#include "services/Chat.h"

#include <stdexcept>

#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/WordLists.h"
#include "platform/win32/ReaderWriterLock.h"
#include "services/EventBindings.h"

#undef SendMessage  // the slot manager's, not the window message call

namespace {

std::string Id(std::uint32_t id) { return ToString(id); }

std::string Pair(const std::string& first, const std::string& second) {
    std::string list;
    FormatList({first, second}, list);
    return list;
}

// The text is made only when a rule writes it: the rooms log under the
// users lock, a line said at every chat line.
template <class Text>
void LogChat(Text text) {
    if (!ULog::Discards(ULog::kLevelDebug)) ULog::LogMessage(ULog::kLevelDebug, text());
}

// Bindings never stop the room's own work.
template <class Fire>
void IgnoringErrors(Fire fire) {
    // Catches everything, whatever its type. The rest of fire after the throwing call is skipped,
    // so steps that must run regardless need a guard of their own, as in FireSay.
    try {
        fire();
    } catch (...) {
    }
}

}  // namespace

CReaderWriterLock& CChat::RoomsLock() {
    // One lock shared by all rooms, not one for each.
    static CProcessLifetime<CReaderWriterLock> lock;
    return *lock;
}

CChat::CChat(std::uint32_t number) : number_(number) {}

CChat::~CChat() {
    const std::uint32_t remaining = CountUsers();
    ULog::LogUser(CheckLevel(remaining != 0), QUOR_WHERE, Id(remaining));
}

std::string CChat::Number() const { return Id(number_); }

// The binding runs before the user is added, so a "join" script does not yet find the user among
// the members.
void CChat::Join(std::uint32_t user) {
    FireJoin(user);
    RecordJoin(user);
}

void CChat::Invite(std::uint32_t inviter, std::uint32_t invitee) {
    if (!IsMember(inviter))
        Raise<std::runtime_error>(QUOR_WHERE, "Inviter " + Id(inviter) + " is not on chat #" + Number() +
                                                  " to invite user " + Id(invitee));
    if (IsMember(invitee))
        Raise<std::runtime_error>(QUOR_WHERE, "Invitee " + Id(invitee) + " is already on chat #" + Number());
    LogChat([&] { return "User " + Id(invitee) + " has been invited to chat #" + Number() + " by " + Id(inviter); });
    invited_.insert(invitee);
    SendToMembers(kMsgChatUserInvited, Pair(Id(inviter), Id(invitee)));
    // The invitee is not a member, so the message to the members would not do; this one goes to
    // the invitee's slot directly.
    USlotManager::SendMessage(invitee, CSlotMessage(kMsgChatInvite, number_, Id(inviter)));
}

void CChat::AcceptInvitation(std::uint32_t user) {
    // The invitation is used up before the "join" binding runs, and a user without one is refused
    // before anything fires.
    TakeInvitation(user);
    Join(user);
}

void CChat::DeclineInvitation(std::uint32_t user) {
    TakeInvitation(user);
    SendToMembers(kMsgChatDeclined, Id(user));
}

void CChat::Leave(std::uint32_t user, const std::string& reason) {
    // Checked first, so a non-member's call fires no "part" binding. While that binding runs, the
    // user is still a member.
    RequireMember(user);
    FirePart(user, reason);
    RecordLeave(user, reason);
}

// Unlike DeclineInvitation, tells nobody and accepts a user who was never invited.
void CChat::ForgetInvitation(std::uint32_t user) { invited_.erase(user); }

// Fires no "part" binding and raises nothing for a stranger. Membership and invitation are handled
// separately, but the result speaks of membership alone: for a user who was only invited, the
// members hear of a decline and the call returns false.
bool CChat::RemoveUser(std::uint32_t user, const std::string& reason) {
    const bool wasMember = IsMember(user);
    if (wasMember) {
        LogChat([&] { return "User " + Id(user) + " has left chat #" + Number(); });
        ForgetMember(user, reason);
    }
    if (invited_.count(user) != 0) {
        feed_.Tell(CSlotMessage(kMsgChatDeclined, number_, Id(user)));
        invited_.erase(user);
    }
    // One delivery serves both messages, after the member and invitation sets are up to date.
    feed_.Deliver();
    return wasMember;
}

bool CChat::IsMember(std::uint32_t user) const { return members_.count(user) != 0; }

void CChat::SetSubject(std::uint32_t user, const std::string& subject) {
    RequireMember(user);
    FireSubject(user, subject);
    RecordSubject(user, subject);
}

std::string CChat::GetSubject() const { return subject_; }

CChat::CMembers CChat::GetUsers() const { return members_; }

CChat::CMembers CChat::GetInvitedUsers() const { return invited_; }

std::uint32_t CChat::CountUsers() const { return static_cast<std::uint32_t>(members_.size()); }

void CChat::Say(std::uint32_t user, const std::string& text, bool emote) {
    RequireMember(user);
    // A line taken by a "pub" binding is neither logged nor sent to the members.
    if (FireSay(user, text)) return;
    RecordSay(user, text, emote);
}

void CChat::RequireMember(std::uint32_t user) const {
    if (!IsMember(user)) Raise<std::runtime_error>(QUOR_WHERE, "No such user " + Id(user) + " in chat #" + Number());
}

void CChat::TakeInvitation(std::uint32_t user) {
    // The erase is also the test: a count of 0 means there was no invitation to take.
    if (invited_.erase(user) == 0)
        Raise<std::runtime_error>(QUOR_WHERE, "User " + Id(user) + " has never been invited to chat #" + Number());
}

void CChat::FireJoin(std::uint32_t user) const {
    IgnoringErrors([&] { UEventBindings::ExecTypeIfBound("join", {Number(), Id(user)}); });
}

void CChat::RecordJoin(std::uint32_t user) {
    LogChat([&] { return "User " + Id(user) + " has joined chat #" + Number(); });
    // Queued before anyone can see the user a member: a line of its own
    // that follows finds it one in the feed too.
    feed_.Join(user, CSlotMessage(kMsgChatJoin, number_, Id(user)));
    {
        // The block ends the lock before Deliver, so no message goes out while it is held.
        const CReaderWriterLock::CExclusive changing(RoomsLock());
        members_.insert(user);
    }
    feed_.Deliver();
}

void CChat::FirePart(std::uint32_t user, const std::string& reason) const {
    IgnoringErrors([&] { UEventBindings::ExecTypeIfBound("part", {Number(), Id(user), reason}); });
}

void CChat::RecordLeave(std::uint32_t user, const std::string& reason) {
    LogChat([&] { return "User " + Id(user) + " has left chat #" + Number() + ": " + (reason.empty() ? "(no reason)" : reason); });
    ForgetMember(user, reason);
    feed_.Deliver();
}

void CChat::ForgetMember(std::uint32_t user, const std::string& reason) {
    {
        // The reverse of RecordJoin: the user leaves members_ first and the feed second, so nobody
        // listed as a member is already gone from the feed. The message is only queued here; the
        // caller must call Deliver.
        const CReaderWriterLock::CExclusive changing(RoomsLock());
        members_.erase(user);
    }
    feed_.Leave(user, CSlotMessage(kMsgChatPart, number_, Pair(Id(user), reason)));
}

void CChat::FireSubject(std::uint32_t user, const std::string& subject) const {
    IgnoringErrors([&] { UEventBindings::ExecTypeIfBound("subject", {Number(), Id(user), subject}); });
}

void CChat::RecordSubject(std::uint32_t user, const std::string& subject) {
    // Stored before the message goes out, so a receiver that asks for the subject gets the new
    // one.
    subject_ = subject;
    LogChat([&] { return "Subject set on chat #" + Number() + ": " + subject; });
    SendToMembers(kMsgChatSubject, Pair(Id(user), subject));
}

bool CChat::FireSay(std::uint32_t user, const std::string& text) const {
    bool taken = false;
    IgnoringErrors([&] {
        StringVector words;
        IndexVector starts;
        Tokenize(text, words, &starts, IsBlank);
        if (!words.empty()) {
            // The rest is cut from the original text, which keeps its inner spacing. For "!roll 2
            // 6" the first word is "!roll", starts[1] is 6 and rest is "2 6"; a single word gives
            // an empty rest.
            const std::string rest = words.size() > 1 ? text.substr(starts[1]) : std::string();
            // With its own guard, a "pub" binding that throws leaves taken false and "pubm" still
            // runs. No binding, or a result of 0, counts as not taken too.
            IgnoringErrors([&] {
                taken = UEventBindings::ExecIfBound("pub", words[0], {Number(), Id(user), rest}).value_or(0) != 0;
            });
            if (taken) return;
        }
        // Reached by blank text as well, which has no first word to look up. The result is
        // ignored, so "pubm" cannot hold a line back.
        IgnoringErrors([&] { UEventBindings::ExecTypeIfBound("pubm", {Number(), Id(user), text}); });
    });
    return taken;
}

void CChat::RecordSay(std::uint32_t user, const std::string& text, bool emote) {
    LogChat([&] { return "User " + Id(user) + " said in chat #" + Number() + ": " + text; });
    feed_.Say(user, CSlotMessage(kMsgChat, number_, Pair(Id(user), text), {{"emote", emote ? "1" : "0"}}));
    feed_.Deliver();
}

void CChat::SendToMembers(std::uint32_t code, const std::string& data, const CSlotMessage::Properties& properties) {
    SendMessageToMembers(CSlotMessage(code, number_, data, properties));
}

void CChat::SendMessageToMembers(CSlotMessage message) {
    feed_.Tell(std::move(message));
    feed_.Deliver();
}
