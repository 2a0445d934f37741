#pragma once

// What a user, an administrator or a script does to a connected user: a
// private message, a broadcast, a kick, a ban, a self-quit, a change of
// name, icon or protocol. Nothing here writes to a socket: each operation
// posts a slot message that the target's own peer thread turns into its
// protocol, and none waits for another thread.

#include <cstdint>
#include <string>

#include "kernel/slots/SlotMessage.h"

namespace UUserlist {

// To the recipient; param: sender's slot ID, data: text, property "quote"
// when a quote was given.
constexpr std::uint32_t kMsgPrivate = MakeFourCharCode("msg ");
// To every 'cli+' slot; data: text.
constexpr std::uint32_t kMsgBroadcast = MakeFourCharCode("bcst");
// To the target of a kick or a ban alike; param: who did it (0: no user),
// data: reason.
constexpr std::uint32_t kMsgDisconnect = MakeFourCharCode("disc");
// To a connection asked to stop by itself; data: reason.
constexpr std::uint32_t kMsgSelfQuit = MakeFourCharCode("squi");

extern const char* const kQuote;

// Unknown users fail with no_such_user; a recipient whose "deaf" reads as a
// number other than 0 refuses with std::runtime_error.
void SendPrivateMessage(std::uint32_t senderID, std::uint32_t recipientID, const std::string& text,
                        const std::string& quote);
void BroadcastAdministratorMessage(const std::string& text);
// byID 0: no user acts (a script does).
void Disconnect(std::uint32_t byID, std::uint32_t targetID, const std::string& reason);
// Bans the target's "ip", then disconnects it. An "ip" that is no dotted
// quad fails with std::runtime_error before anything is banned, logged or
// sent: the user stays connected.
void Ban(std::uint32_t byID, std::uint32_t targetID, const std::string& reason);
void SelfQuit(std::uint32_t targetID, const std::string& reason);

// Each change is announced with one 'chge'; an unknown user fails with
// std::logic_error.
void SetUserName(std::uint32_t slotID, const std::string& name);
void SetUserIcon(std::uint32_t slotID, std::int16_t icon);
void SetUserProtocol(std::uint32_t slotID, const std::string& protocol);
void SetUserNameAndIcon(std::uint32_t slotID, const std::string& name, std::int16_t icon);

}  // namespace UUserlist
