/*
 * Owns one system event handle: the constructor creates it, the destructor closes it, and the
 * operations between act on it directly. Apart from the close, system calls report through
 * CheckSystemCall, which turns a failure into an exception with the system's error text and a
 * fixed place. Set and Wait are noted in UWaitCounts before their system call.
 */
#include "platform/win32/Event.h"

#include <windows.h>

#include <stdexcept>

#include "kernel/log/Check.h"
#include "platform/win32/WaitCounts.h"

namespace {

// The places that this unit's checks report, fixed so that they stay the
// same whatever this file's layout.
const char* const kEmptyNameWhere = "CEvent:7";
const char* const kCreateWhere = "CEvent:10";
const char* const kSetWhere = "CEvent:53";
const char* const kResetWhere = "CEvent:58";
const char* const kPulseWhere = "CEvent:63";
const char* const kWaitWhere = "CEvent:69";

// Throws the system error of the call that just failed, unless it succeeded.
void CheckSystemCall(bool succeeded, const char* where) {
    if (succeeded) return;
    Raise<std::runtime_error>(where, SystemErrorText(where, GetLastError()));
}

}  // namespace

CEvent::CEvent(bool initiallySignalled, bool manualReset, const char* name,
               _SECURITY_ATTRIBUTES* security)
    : name_(name ? name : "") {
    // GetName reports an empty name_ as null, so an empty name is refused before the event is
    // created.
    const bool emptyName = name != nullptr && *name == '\0';
    Check<std::logic_error>(CheckLevel(emptyName), kEmptyNameWhere,
                            std::to_string(emptyName));
    // CreateEventA takes manual reset before initial state, the reverse of this constructor.
    handle_ = CreateEventA(security, manualReset, initiallySignalled, name);
    CheckSystemCall(handle_ != nullptr, kCreateWhere);
}

CEvent::~CEvent() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

void CEvent::Set() {
    UWaitCounts::Note(UWaitCounts::CWaitKind::kEventSet);
    CheckSystemCall(SetEvent(handle_) != FALSE, kSetWhere);
}

void CEvent::Reset() {
    CheckSystemCall(ResetEvent(handle_) != FALSE, kResetWhere);
}

void CEvent::Pulse() {
    CheckSystemCall(PulseEvent(handle_) != FALSE, kPulseWhere);
}

void CEvent::Wait(std::uint32_t milliseconds) {
    UWaitCounts::Note(UWaitCounts::CWaitKind::kEventWait);
    // A timeout returns normally, just as a signal does; only WAIT_FAILED throws.
    CheckSystemCall(WaitForSingleObject(handle_, milliseconds) != WAIT_FAILED, kWaitWhere);
}
