#pragma once

#include <cstdint>
#include <memory>

#include "kernel/platform/EventInt.h"

// An auto-reset event for waits inside the process, on a slim lock and a
// condition variable: a set-and-wait round trip costs a fraction of a
// kernel event's. It has no kernel handle, so it cannot join a wait on a
// socket; such waits keep CEvent.
class CConditionEvent : public CEventInt {
public:
    CConditionEvent();
    CConditionEvent(const CConditionEvent&) = delete;
    CConditionEvent& operator=(const CConditionEvent&) = delete;
    ~CConditionEvent() override;

    // Releases one waiter, or the next wait when none waits now.
    void Set() override;
    void Reset() override;
    // Releases one of the threads waiting now, if any, and leaves the event
    // unsignalled.
    void Pulse() override;
    void Wait(std::uint32_t milliseconds) override;
    void* GetHandle() const override { return nullptr; }
    const char* GetName() const override { return nullptr; }

private:
    struct CState;
    static void WakeOne(CState& state);
    static void WakeAll(CState& state);
    const std::unique_ptr<CState> state_;
};
