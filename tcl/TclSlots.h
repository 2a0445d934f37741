#pragma once

// Slots that scripts own: every message that reaches one is handed to its
// callback, evaluated on the kernel thread by way of the thread
// "tcl-slots". The table keeps each callback as its words in plain text, so
// no Tcl object ever passes between threads. Lock order: the Tcl-slot
// table's, the users lock, the slot table's; "tcl-slots" holds nothing of
// this module while it waits for the kernel.

#include <cstdint>
#include <string>

namespace UTclSlots {

// The type a slot has until its callback is in the table.
extern const std::uint32_t kSlotTypePending;

// Starts the thread "tcl-slots"; at start-up, before any other call here.
// Later calls change nothing.
void Init();

// On the thread that evaluates Tcl. std::runtime_error "Can't get list
// length" when the callback is not a Tcl list, and no slot is made.
std::uint32_t CreateTclSlot(std::uint32_t type, const std::string& callback);
// Removes the slot as a user leaves (or directly when that fails).
// std::out_of_range "Slot ID not found in the list of Tcl slots".
void DeleteTclSlot(std::uint32_t slotID);
// Every Tcl slot, in ascending ID order; a slot that cannot be deleted
// does not stop the others, and the table ends empty.
void DeleteAllTclSlots();

}  // namespace UTclSlots
