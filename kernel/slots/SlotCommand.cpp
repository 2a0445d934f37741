#include "kernel/slots/SlotCommand.h"

#include <atomic>
#include <stdexcept>

#include "kernel/log/Check.h"
#include "kernel/platform/EventInt.h"

const char* const kDroppedReplyText = "The message was dropped without a reply";

class CSlotCommand::CAnswer {
public:
    CAnswer(CSlotMessage* reply, CEventInt* sync) : reply_(reply), sync_(sync) {}
    CAnswer(const CAnswer&) = delete;
    CAnswer& operator=(const CAnswer&) = delete;

    ~CAnswer() {
        if (!Claim()) return;
        try {
            Deliver(CSlotMessage(kMsgFail, 0, kDroppedReplyText));
        } catch (...) {
            // Nothing more can be done for the sender.
        }
    }

    // True for the one caller that may answer.
    bool Claim() { return !answered_.exchange(true); }

    void Deliver(const CSlotMessage& reply) {
        *reply_ = reply;
        sync_->Set();
    }

private:
    CSlotMessage* reply_;
    CEventInt* sync_;
    std::atomic<bool> answered_{false};
};

CSlotCommand::CSlotCommand(const CSlotMessage& message, CSlotMessage* reply, CEventInt* sync)
    : message(message), sync_(sync), reply_(reply) {
    if (sync_ && reply_) answer_ = std::make_shared<CAnswer>(reply_, sync_);
}

CSlotCommand::~CSlotCommand() = default;

bool CSlotCommand::IsRepliable() const { return answer_ != nullptr; }

void CSlotCommand::Wait(std::uint32_t milliseconds) {
    Check<std::logic_error>(CheckLevel(sync_ == nullptr), QUOR_WHERE,
                            "Cannot Wait() on a non-syncable command");
    Check<std::logic_error>(CheckLevel(reply_ == nullptr), QUOR_WHERE,
                            "Cannot Wait() on a non-repliable command");
    answer_.reset();
    sync_->Wait(milliseconds);
}

void CSlotCommand::Pulse(const CSlotMessage& reply) {
    Check<std::logic_error>(CheckLevel(sync_ == nullptr), QUOR_WHERE,
                            "Cannot Pulse() on a non-repliable command");
    Check<std::logic_error>(CheckLevel(reply_ == nullptr), QUOR_WHERE,
                            "Cannot Wait() on a non-repliable command");
    // A copy whose share went to Wait, or a second answer: the sender may be
    // gone already, so its record is not touched again.
    Check<std::logic_error>(CheckLevel(!answer_ || !answer_->Claim()), QUOR_WHERE,
                            "Cannot Pulse() a command that was already answered");
    answer_->Deliver(reply);
}
