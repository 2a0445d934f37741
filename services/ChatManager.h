#pragma once

// The registry of chat rooms: chat 0, the public chat, from start-up until
// the process ends, and private chats numbered by a wrapping counter and
// destroyed when their last member leaves. gLock guards the rooms.
//
// Operations that fire the rooms' bindings (AddUser, CreateChat,
// AcceptInvitation, RemoveUser, SetSubject, Say) let go of gLock while the
// bindings run on the kernel thread, then take it again and check anew
// that the chat and the users are still there; Say takes the rooms' lock
// shared instead (CChat::RoomsLock), never gLock. On a thread other than
// the kernel thread, call them without holding gLock yourself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/Chat.h"

namespace UChatManager {

// Creates chat 0; once, at start-up.
void Init();
// std::logic_error "A chat by that ID already exists: <ID>".
CChat& CreateChatWithID(std::uint32_t chatID);
// The founder joins at once. std::runtime_error "No such user <ID>" for a
// founder not in the user list, "No free chat ID" when every ID is taken.
std::uint32_t CreateChat(std::uint32_t founder);
// Chat 0 is never passed. std::logic_error "Chat #<ID> has still users!"
// for members left when onlyIfEmpty is false; with it true such a chat
// stays as it is.
void DestroyChat(std::uint32_t chatID, bool onlyIfEmpty);

// An unknown chat fails with std::logic_error "No such chat #<ID>"; the
// rooms' own refusals pass through unchanged.
void AddUser(std::uint32_t chatID, std::uint32_t user);
// Refuses an invitee whose "no-chat" reads as a number other than 0.
void Invite(std::uint32_t chatID, std::uint32_t inviter, std::uint32_t invitee);
void AcceptInvitation(std::uint32_t chatID, std::uint32_t user);
void DeclineInvitation(std::uint32_t chatID, std::uint32_t user);
// A private chat goes with its last member.
void RemoveUser(std::uint32_t chatID, std::uint32_t user, const std::string& reason);
// A user who leaves the server; fires no binding, so callers may hold gLock.
void RemoveUserFromAllChats(std::uint32_t user, const std::string& reason);
std::string GetSubject(std::uint32_t chatID);
void SetSubject(std::uint32_t chatID, std::uint32_t user, const std::string& subject);
// Ascending, chat 0 first.
std::vector<std::uint32_t> GetChatIDs();
CChat::CMembers GetUsers(std::uint32_t chatID);
CChat::CMembers GetInvitedUsers(std::uint32_t chatID);
void Say(std::uint32_t chatID, std::uint32_t user, const std::string& text, bool emote);

// The search for a new chat's ID: from the counter up, wrapping past the
// largest value, stopping short of the value just below the counter.
// Generic over the width, so that a small type shows the whole range.
template <class ID, class Taken>
std::optional<ID> FindFreeID(ID counter, Taken taken) {
    const ID last = static_cast<ID>(counter - 1);
    for (ID candidate = counter; candidate != last; ++candidate)
        if (!taken(candidate)) return candidate;
    return std::nullopt;
}

// Where the next search begins (tests only).
void SetCounterForTesting(std::uint32_t counter);

}  // namespace UChatManager
