#pragma once

// Idle detection: users without activity for "away-delay" seconds are
// marked away ("away-state" "1"), and present again at their next activity.
// Each change is announced with 'chge' and then 'awch'. A thread of its own
// checks every user once a minute.

#include <cstdint>

#include "kernel/slots/SlotMessage.h"

namespace UIdleManager {

// A user's away state changed; param: slot ID, data: description.
constexpr std::uint32_t kMsgAwayChange = MakeFourCharCode("awch");

// Starts the idle thread; once.
void Init();
// Reads "away-delay" (a negative value is refused and logged; the previous
// delay stays), then checks every user at once. An options reader.
void ReadOptions();
std::int32_t GetAwayDelay();

// Seconds of a monotonic clock, the unit of "away-time"; meaningful only as
// a difference.
std::int64_t GetClockSeconds();

// Records activity now and makes the user present. std::logic_error for a
// slot that is not a user.
void NoteActivity(std::uint32_t slotID);
// Away when now - "away-time" > delay; a user without "away-time" is left
// alone. The caller holds UUserlist::gLock.
void UpdateAwayState(std::int64_t now, std::int32_t delay, std::uint32_t slotID);
void UpdateAllAwayStates();

}  // namespace UIdleManager
