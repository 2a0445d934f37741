#pragma once

#include <cstdint>
#include <memory>

#include "kernel/slots/SlotMessage.h"

// A slot message on its way, with the means to answer a sender who waits.
//
// A repliable command and all its copies share one waited state, the answer
// record and the event, with the sender: an answer or a drop that comes
// after the sender stopped waiting lands in that state, never in the
// sender's frame. Copies answer the same sender. Every repliable command is
// answered once: by Pulse, or, when its last copy on the way goes
// unanswered (dropped, its slot deleted, its code unknown to the receiver),
// with 'fail' and the text kDroppedReplyText.
class CSlotCommand {
public:
    // Nobody waits for its answer.
    CSlotCommand(const CSlotMessage& message);
    // The same, the message moved in rather than copied.
    CSlotCommand(CSlotMessage&& message);
    // For a sender that posts copies of it and then waits.
    static CSlotCommand NewRepliable(const CSlotMessage& message);
    CSlotCommand(const CSlotCommand& other);
    CSlotCommand& operator=(const CSlotCommand&) = delete;
    virtual ~CSlotCommand();

    // Gives up this copy's share of the command, so that a drop of the
    // copies on their way can answer, then waits at most that long. True
    // once answered: GetReply then holds the answer. After a time-out the
    // sender may wait again or go; a late answer is harmless.
    bool Wait(std::uint32_t milliseconds);
    // The answer once Wait returned true; an empty message before.
    CSlotMessage GetReply() const;
    // Hands the whole reply to the waiting sender.
    void Pulse(const CSlotMessage& reply);
    bool IsRepliable() const;

private:
    class CWaitState;
    class CAnswerShare;

    // Before message, which refers to it.
    std::shared_ptr<const CSlotMessage> payload_;

public:
    // What is sent, the same record for every copy.
    const CSlotMessage& message;

private:
    CSlotCommand(const CSlotMessage& message, std::shared_ptr<CWaitState> state);

    // The sender's and every copy's.
    std::shared_ptr<CWaitState> state_;
    // Held by every copy and by the sender until it waits; answers 'fail'
    // when the last goes unanswered.
    std::shared_ptr<CAnswerShare> share_;
};

extern const char* const kDroppedReplyText;
