// The Windows answers to the kernel's portable factory functions.
#include "kernel/platform/Platform.h"

#include <windows.h>

#include <utility>

#include "platform/win32/ConditionEvent.h"
#include "platform/win32/CriticalSection.h"
#include "platform/win32/TCPSocket.h"
#include "platform/win32/Thread.h"

namespace UPlatform {
namespace {

// Carries a callable into a thread as its Run body. The object owns the callable, so whatever it
// captured lives as long as the thread object.
class CFunctionThread : public CThread {
public:
    explicit CFunctionThread(std::function<void()> body) : body_(std::move(body)) {}
    void Run() override { body_(); }

private:
    std::function<void()> body_;
};

}  // namespace

void StartThread(std::function<void()> body) {
    auto thread = std::make_unique<CFunctionThread>(std::move(body));
    // The unique_ptr still owns the object here, so a throw from Start frees it.
    thread->Start();
    // Started: the thread owns its object and frees it when it ends.
    thread.release();
}

std::unique_ptr<CCriticalSectionInt> NewCriticalSection() {
    return std::make_unique<CCriticalSection>();
}

std::unique_ptr<CEventInt> NewEvent() { return std::make_unique<CConditionEvent>(); }

// Passing false leaves the socket unopened: Open must come before Connect or Bind.
std::unique_ptr<CTCPSocketInt> NewTCPSocket() { return std::make_unique<CTCPSocket>(false); }

std::unique_ptr<CTCPSocketSlotWakerInt> NewTCPSocketSlotWaker(CTCPSocketInt* socket) {
    return std::make_unique<CTCPSocketSlotWaker>(socket);
}

void Sleep(std::uint32_t seconds) { CThread::Sleep(seconds); }

std::uint32_t GetCurrentThreadID() { return CThread::GetCurrentID(); }

// Counts from system start, so it measures spans, not the time of day.
std::uint64_t GetMilliseconds() { return GetTickCount64(); }

}  // namespace UPlatform
