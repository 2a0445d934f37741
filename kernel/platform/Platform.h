#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/platform/EventInt.h"

class CTCPSocketInt;
class CTCPSocketSlotWakerInt;

// How portable code gets the platform's objects and facts without naming
// the platform's classes. The platform layer implements every function.
namespace UPlatform {

// A re-entrant lock whose DoEnter waits without limit.
std::unique_ptr<CCriticalSectionInt> NewCriticalSection();
// Unsignalled, auto-reset, unnamed; for waits inside the process: it has
// no handle (GetHandle is null), so no socket wait can include it.
std::unique_ptr<CEventInt> NewEvent();
// Not yet open.
std::unique_ptr<CTCPSocketInt> NewTCPSocket();
// Wakes the thread waiting inside socket's CheckStatus.
std::unique_ptr<CTCPSocketSlotWakerInt> NewTCPSocketSlotWaker(CTCPSocketInt* socket);

// Runs body on a new detached platform thread, which ends with it.
void StartThread(std::function<void()> body);

void Sleep(std::uint32_t seconds);
std::uint32_t GetCurrentThreadID();
// Milliseconds of a monotonic clock that does not wrap.
std::uint64_t GetMilliseconds();

}  // namespace UPlatform
