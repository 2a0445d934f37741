#pragma once

// The arrival and departure of users: entering a user into the table and
// taking it out again, told to every client connection by slot message,
// with the slot, chat, statistics and transfer work that goes with each.
// Both hold UUserlist::gLock throughout; nothing they call waits for the
// kernel thread, so the kernel thread may call them too.

#include <cstdint>

#include "kernel/slots/SlotMessage.h"
#include "services/Userlist.h"

namespace UUserlist {

// param: the user's slot ID, data: the user's description.
constexpr std::uint32_t kMsgJoin = MakeFourCharCode("join");
constexpr std::uint32_t kMsgPart = MakeFourCharCode("part");
// Slots of the file transfer threads, which stop on their user's 'part'.
constexpr std::uint32_t kSlotTypeTransfer = MakeFourCharCode("xfer");

// Enters the user (an entry already there stays as it is), announces the
// record given with 'join' to every 'cli+' slot, then makes the slot
// 'cli+' (so the new user gets no 'join' of its own) and counts the login.
void AddUser(std::uint32_t slotID, const CUser& user);
// Announces a listed user with 'part' to the 'cli+' slots, then to the
// 'xfer' slots, and uncounts it; then, listed or not, takes the user out
// of every chat, deletes the slot and drops the user's transfers.
void RemoveUser(std::uint32_t slotID);

}  // namespace UUserlist
