#pragma once

#include <cstdint>
#include <memory>

#include "kernel/slots/SlotMessage.h"

class CEventInt;

// A slot message on its way, with the means to answer the sender when the
// sender waits (an event and a reply record, both the sender's).
//
// Copies answer the same sender. Every repliable command is answered once:
// by Pulse, or, when its last copy goes unanswered (dropped on the way, its
// slot deleted, its code unknown to the receiver), with 'fail' and the text
// kDroppedReplyText. The sender's event and reply record must outlive the
// wait that ends with that answer.
class CSlotCommand {
public:
    CSlotCommand(const CSlotMessage& message, CSlotMessage* reply = nullptr,
                 CEventInt* sync = nullptr);
    CSlotCommand(const CSlotCommand&) = default;
    CSlotCommand& operator=(const CSlotCommand&) = default;
    virtual ~CSlotCommand();

    // Gives up this copy's share of the command, so that a drop of the copy
    // on its way can answer, then waits on the event at most that long.
    // The reply record holds the answer once the event was set; after a
    // wait that timed out, the event and the record are still in use.
    void Wait(std::uint32_t milliseconds);
    // Copies the whole reply into the sender's record, then sets the event.
    void Pulse(const CSlotMessage& reply);
    bool IsRepliable() const;

    CSlotMessage message;

private:
    class CAnswer;

    CEventInt* sync_;
    CSlotMessage* reply_;
    // Shared by every copy; answers 'fail' when the last one goes unanswered.
    std::shared_ptr<CAnswer> answer_;
};

extern const char* const kDroppedReplyText;
