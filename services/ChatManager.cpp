#include "services/ChatManager.h"

#include <map>
#include <memory>
#include <stdexcept>

#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "platform/win32/ReaderWriterLock.h"
#include "services/Userlist.h"

namespace UChatManager {
namespace {

// A room stays alive while an operation that let go of gLock still needs it.
using CRoom = std::shared_ptr<CChat>;

// Guarded by gLock; the chats change under the rooms' lock as well, so that
// a line finds its room holding that lock shared, without gLock.
struct CState {
    std::map<std::uint32_t, CRoom> chats;
    std::uint32_t counter = 0;
};

CState& State() {
    static CProcessLifetime<CState> state;
    return *state;
}

// gLock, the members told of a join, part or invitation woken once it is
// let go: a wake goes to the wineserver, and a room of hundreds woken one
// by one kept every other user's thread waiting for the lock meanwhile.
class CUsersLock {
public:
    CUsersLock() : lock_(__FILE__, __LINE__) {}

private:
    const UUserlist::CAnnouncingLock lock_;
};

std::string Id(std::uint32_t id) { return ToString(id); }

// The checks below need gLock or the rooms' lock held.
CRoom FindChat(std::uint32_t chatID) {
    const auto& chats = State().chats;
    const auto entry = chats.find(chatID);
    if (entry == chats.end()) Raise<std::logic_error>(QUOR_WHERE, "No such chat #" + Id(chatID));
    return entry->second;
}

bool IsStillThere(std::uint32_t chatID, const CRoom& room) {
    const auto& chats = State().chats;
    const auto entry = chats.find(chatID);
    return entry != chats.end() && entry->second == room;
}

// After the bindings ran without gLock: the chat may have gone meanwhile,
// or another taken its ID.
const CRoom& FindSameChat(std::uint32_t chatID, const CRoom& room) {
    if (!IsStillThere(chatID, room)) Raise<std::logic_error>(QUOR_WHERE, "No such chat #" + Id(chatID));
    return room;
}

void RequireUser(std::uint32_t user) {
    if (!UUserlist::Exists(user)) Raise<std::runtime_error>(QUOR_WHERE, "No such user " + Id(user));
}

void RequireInvitationsAccepted(std::uint32_t invitee) {
    if (StringTo<long>(UUserlist::GetAttribute(invitee, UUserlist::kNoChat)) != 0)
        Raise<std::runtime_error>(QUOR_WHERE, "Target doesn't want to receive chat invitations");
}

// An operation of a member: checks under gLock, the bindings without it
// (fire answers true when they took the event), then the room's record
// stage under gLock again, for the same room and a user still a member.
template <class Fire, class Record>
void AsMember(std::uint32_t chatID, std::uint32_t user, Fire fire, Record record) {
    CRoom room;
    {
        const CUsersLock lock;
        room = FindChat(chatID);
        room->RequireMember(user);
    }
    if (fire(*room)) return;
    const CUsersLock lock;
    FindSameChat(chatID, room)->RequireMember(user);
    record(*room);
}

std::uint32_t TakeFreeID() {
    CState& state = State();
    const std::optional<std::uint32_t> chatID =
        FindFreeID(state.counter, [&](std::uint32_t id) { return state.chats.count(id) != 0; });
    if (!chatID) Raise<std::runtime_error>(QUOR_WHERE, "No free chat ID");
    state.counter = *chatID + 1;
    return *chatID;
}

}  // namespace

void Init() { CreateChatWithID(0); }

CChat& CreateChatWithID(std::uint32_t chatID) {
    const CUsersLock lock;
    auto& chats = State().chats;
    if (chats.count(chatID) != 0)
        Raise<std::logic_error>(QUOR_WHERE, "A chat by that ID already exists: " + Id(chatID));
    const CRoom room = std::make_shared<CChat>(chatID);
    const CReaderWriterLock::CExclusive changing(CChat::RoomsLock());
    chats.emplace(chatID, room);
    return *room;
}

std::uint32_t CreateChat(std::uint32_t founder) {
    std::uint32_t chatID = 0;
    CRoom room;
    {
        const CUsersLock lock;
        RequireUser(founder);
        chatID = TakeFreeID();
        CreateChatWithID(chatID);
        room = FindChat(chatID);
    }
    room->FireJoin(founder);
    const CUsersLock lock;
    // A founder who left the server meanwhile leaves no empty chat behind.
    if (!UUserlist::Exists(founder) && IsStillThere(chatID, room)) DestroyChat(chatID, true);
    RequireUser(founder);
    FindSameChat(chatID, room)->RecordJoin(founder);
    return chatID;
}

void DestroyChat(std::uint32_t chatID, bool onlyIfEmpty) {
    const CUsersLock lock;
    // Held until the lock goes: the room's destructor runs under it.
    const CRoom room = FindChat(chatID);
    const bool empty = room->CountUsers() == 0;
    if (!empty && !onlyIfEmpty)
        Raise<std::logic_error>(QUOR_WHERE, "Chat #" + Id(chatID) + " has still users!");
    if (!empty) return;
    ULog::LogMessage(ULog::kLevelDebug, "Chat #" + Id(chatID) + " destroyed");
    const CReaderWriterLock::CExclusive changing(CChat::RoomsLock());
    State().chats.erase(chatID);
}

void AddUser(std::uint32_t chatID, std::uint32_t user) {
    CRoom room;
    {
        const CUsersLock lock;
        RequireUser(user);
        room = FindChat(chatID);
    }
    room->FireJoin(user);
    const CUsersLock lock;
    // One who left the server meanwhile must not stay behind as a member.
    RequireUser(user);
    FindSameChat(chatID, room)->RecordJoin(user);
}

void Invite(std::uint32_t chatID, std::uint32_t inviter, std::uint32_t invitee) {
    const CUsersLock lock;
    RequireUser(inviter);
    RequireUser(invitee);
    RequireInvitationsAccepted(invitee);
    FindChat(chatID)->Invite(inviter, invitee);
}

void AcceptInvitation(std::uint32_t chatID, std::uint32_t user) {
    CRoom room;
    bool wasUser = false;
    {
        const CUsersLock lock;
        room = FindChat(chatID);
        wasUser = UUserlist::Exists(user);
        room->TakeInvitation(user);
    }
    room->FireJoin(user);
    const CUsersLock lock;
    // One who left the server meanwhile must not stay behind as a member.
    if (wasUser) RequireUser(user);
    FindSameChat(chatID, room)->RecordJoin(user);
}

void DeclineInvitation(std::uint32_t chatID, std::uint32_t user) {
    const CUsersLock lock;
    FindChat(chatID)->DeclineInvitation(user);
}

void RemoveUser(std::uint32_t chatID, std::uint32_t user, const std::string& reason) {
    AsMember(
        chatID, user,
        [&](const CChat& room) {
            room.FirePart(user, reason);
            return false;
        },
        [&](CChat& room) {
            room.RecordLeave(user, reason);
            if (chatID != 0 && room.CountUsers() == 0) DestroyChat(chatID, false);
        });
}

void RemoveUserFromAllChats(std::uint32_t user, const std::string& reason) {
    const CUsersLock lock;
    std::vector<std::uint32_t> left;
    for (const auto& entry : State().chats)
        if (entry.second->RemoveUser(user, reason)) left.push_back(entry.first);
    for (const std::uint32_t chatID : left)
        if (chatID != 0) DestroyChat(chatID, true);
}

std::string GetSubject(std::uint32_t chatID) {
    const CUsersLock lock;
    return FindChat(chatID)->GetSubject();
}

void SetSubject(std::uint32_t chatID, std::uint32_t user, const std::string& subject) {
    AsMember(
        chatID, user,
        [&](const CChat& room) {
            room.FireSubject(user, subject);
            return false;
        },
        [&](CChat& room) { room.RecordSubject(user, subject); });
}

std::vector<std::uint32_t> GetChatIDs() {
    const CUsersLock lock;
    std::vector<std::uint32_t> ids;
    for (const auto& entry : State().chats) ids.push_back(entry.first);
    return ids;
}

CChat::CMembers GetUsers(std::uint32_t chatID) {
    const CUsersLock lock;
    return FindChat(chatID)->GetUsers();
}

CChat::CMembers GetInvitedUsers(std::uint32_t chatID) {
    const CUsersLock lock;
    return FindChat(chatID)->GetInvitedUsers();
}

// A line takes no gLock: with many speakers nearly every take of it
// queued, each a wait and a wake in the wineserver.
void Say(std::uint32_t chatID, std::uint32_t user, const std::string& text, bool emote) {
    CRoom room;
    {
        const CReaderWriterLock::CShared finding(CChat::RoomsLock());
        room = FindChat(chatID);
        room->RequireMember(user);
    }
    if (room->FireSay(user, text)) return;
    {
        const CReaderWriterLock::CShared finding(CChat::RoomsLock());
        FindSameChat(chatID, room)->RequireMember(user);
    }
    room->RecordSay(user, text, emote);
}

void SetCounterForTesting(std::uint32_t counter) {
    const CUsersLock lock;
    State().counter = counter;
}

}  // namespace UChatManager
