#pragma once

#include "kernel/slots/Slot.h"

class CTCPSocketInt;

// The waker of a thread that waits inside a socket's CheckStatus: waking it
// makes that wait end with CTCPSocketInt::AbortedException.
class CTCPSocketSlotWakerInt : public CSlot::CSlotWaker {
public:
    ~CTCPSocketSlotWakerInt() override = default;
    virtual void SetSocket(CTCPSocketInt* socket) = 0;
};
