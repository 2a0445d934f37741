#include "platform/win32/Event.h"

#include <windows.h>

#include <stdexcept>

#include "kernel/Check.h"

namespace {

constexpr const char* kUnit = "CEvent";

// Throws the system error of the call that just failed, unless it succeeded.
void CheckSystemCall(bool succeeded, int line) {
    if (succeeded) return;
    const DWORD error = GetLastError();
    const std::string where = CheckWhere(kUnit, line);
    Check<std::runtime_error>(ULog::kLevelDebug, where, SystemErrorText(where, error));
}

}  // namespace

CEvent::CEvent(bool initiallySignalled, bool manualReset, const char* name,
               _SECURITY_ATTRIBUTES* security)
    : name_(name ? name : "") {
    const bool emptyName = name != nullptr && *name == '\0';
    Check<std::logic_error>(CheckLevel(emptyName), CheckWhere(kUnit, __LINE__),
                            std::to_string(emptyName));
    handle_ = CreateEventA(security, manualReset, initiallySignalled, name);
    CheckSystemCall(handle_ != nullptr, __LINE__);
}

CEvent::~CEvent() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

void CEvent::Set() {
    CheckSystemCall(SetEvent(handle_) != FALSE, __LINE__);
}

void CEvent::Reset() {
    CheckSystemCall(ResetEvent(handle_) != FALSE, __LINE__);
}

void CEvent::Pulse() {
    CheckSystemCall(PulseEvent(handle_) != FALSE, __LINE__);
}

void CEvent::Wait(std::uint32_t milliseconds) {
    CheckSystemCall(WaitForSingleObject(handle_, milliseconds) != WAIT_FAILED, __LINE__);
}
