#pragma once

// One chat room: its members, pending invitations and subject. It checks a
// user's standing in the room, fires the scripts' bindings of each event,
// logs it and tells the members by slot message, all of them in one order
// (CChatFeed). It knows users only by slot ID. The chat registry serialises
// every call but the record stage of a line; a change of the members also
// takes the rooms' lock alone, which a line shares while the registry
// finds its room and checks its speaker.
//
// Bindings may wait for the kernel thread, so the registry runs each
// operation in its stages (Require..., Fire..., Record...) and lets go of
// the users lock for the Fire stage; the whole operations below run the
// same stages in one go, for callers that hold no lock.

#include <cstdint>
#include <set>
#include <string>

#include "kernel/slots/SlotMessage.h"
#include "services/ChatFeed.h"

class CReaderWriterLock;

// The room's messages; the param of each is the chat number. Lists in the
// data are FormatList texts.
constexpr std::uint32_t kMsgChatJoin = MakeFourCharCode("cjoi");         // data: slot ID
constexpr std::uint32_t kMsgChatPart = MakeFourCharCode("cpar");         // data: slot ID, reason
constexpr std::uint32_t kMsgChatSubject = MakeFourCharCode("csub");      // data: slot ID, subject
constexpr std::uint32_t kMsgChatInvite = MakeFourCharCode("cinv");       // to the invitee; data: inviter
constexpr std::uint32_t kMsgChatUserInvited = MakeFourCharCode("cuiv");  // data: inviter, invitee
constexpr std::uint32_t kMsgChatDeclined = MakeFourCharCode("cuid");     // data: slot ID
constexpr std::uint32_t kMsgChat = MakeFourCharCode("chat");             // data: speaker, text; "emote"

class CChat {
public:
    using CMembers = std::set<std::uint32_t>;

    // The registry's chats and every room's members change under it.
    static CReaderWriterLock& RoomsLock();

    explicit CChat(std::uint32_t number);
    CChat(const CChat&) = delete;
    CChat& operator=(const CChat&) = delete;
    // Logs how many members remain, if any.
    virtual ~CChat();

    // Repeats everything for a member who joins again.
    virtual void Join(std::uint32_t user);
    virtual void Invite(std::uint32_t inviter, std::uint32_t invitee);
    virtual void AcceptInvitation(std::uint32_t user);
    virtual void DeclineInvitation(std::uint32_t user);
    virtual void Leave(std::uint32_t user, const std::string& reason);
    virtual void ForgetInvitation(std::uint32_t user);
    // A user who leaves the server: no check, no binding. True when the
    // user was a member.
    virtual bool RemoveUser(std::uint32_t user, const std::string& reason);
    virtual bool IsMember(std::uint32_t user) const;
    virtual void SetSubject(std::uint32_t user, const std::string& subject);
    virtual std::string GetSubject() const;
    virtual CMembers GetUsers() const;
    virtual CMembers GetInvitedUsers() const;
    virtual std::uint32_t CountUsers() const;
    virtual void Say(std::uint32_t user, const std::string& text, bool emote);

    std::uint32_t GetNumber() const { return number_; }

    // The stages. Require... fail with std::runtime_error and change
    // nothing. Fire... read nothing but the number, so they may run while
    // other threads use the room; what the bindings throw is dropped.
    void RequireMember(std::uint32_t user) const;
    // Checks for and takes away the user's invitation.
    void TakeInvitation(std::uint32_t user);
    void FireJoin(std::uint32_t user) const;
    void RecordJoin(std::uint32_t user);
    void FirePart(std::uint32_t user, const std::string& reason) const;
    void RecordLeave(std::uint32_t user, const std::string& reason);
    void FireSubject(std::uint32_t user, const std::string& subject) const;
    void RecordSubject(std::uint32_t user, const std::string& subject);
    // True when a "pub" binding took the line: nothing more happens to it.
    bool FireSay(std::uint32_t user, const std::string& text) const;
    // Needs no lock: the feed delivers the line while the speaker is a
    // member in its order.
    void RecordSay(std::uint32_t user, const std::string& text, bool emote);

    // One message to every member, in slot ID order; gone slots are skipped.
    void SendToMembers(std::uint32_t code, const std::string& data,
                       const CSlotMessage::Properties& properties = {});
    void SendMessageToMembers(CSlotMessage message);

private:
    std::string Number() const;
    void ForgetMember(std::uint32_t user, const std::string& reason);

    const std::uint32_t number_;
    std::string subject_;
    CMembers members_;
    CMembers invited_;
    CChatFeed feed_;
};
