#pragma once

#include <cstdint>

#include "kernel/slots/Slot.h"
#include "platform/win32/ConditionEvent.h"

// Wakes a thread that sleeps on its slot alone: Wake sets an auto-reset
// event, Wait sleeps on it. Wakes before the wait collapse into one. No
// socket joins this wait, so the event needs no kernel object.
class CEventSlotWaker : public CSlot::CSlotWaker {
public:
    CEventSlotWaker();
    ~CEventSlotWaker() override;

    void Wake() override;
    // 0xFFFFFFFF waits without limit.
    virtual void Wait(std::uint32_t milliseconds);

private:
    CConditionEvent event_;
};
