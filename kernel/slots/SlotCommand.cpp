#include "kernel/slots/SlotCommand.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include "kernel/log/Check.h"
#include "kernel/platform/EventInt.h"
#include "kernel/platform/Platform.h"

const char* const kDroppedReplyText = "The message was dropped without a reply";

// What the sender waits on. It lives as long as the sender or any copy
// still holds it, so a late answer never writes into a frame that is gone.
class CSlotCommand::CWaitState {
public:
    CWaitState() : event_(UPlatform::NewEvent()) {}
    CWaitState(const CWaitState&) = delete;
    CWaitState& operator=(const CWaitState&) = delete;

    // True for the one caller that may answer.
    bool Claim() { return !claimed_.exchange(true); }

    // Only after a successful Claim.
    void Deliver(const CSlotMessage& reply) {
        reply_ = reply;
        answered_.store(true, std::memory_order_release);
        event_->Set();
    }

    bool Wait(std::uint32_t milliseconds) {
        if (!IsAnswered()) event_->Wait(milliseconds);
        return IsAnswered();
    }

    CSlotMessage GetReply() const { return IsAnswered() ? reply_ : CSlotMessage(); }

private:
    // Once true, nobody writes the record again.
    bool IsAnswered() const { return answered_.load(std::memory_order_acquire); }

    const std::unique_ptr<CEventInt> event_;
    CSlotMessage reply_;
    std::atomic<bool> claimed_{false};
    std::atomic<bool> answered_{false};
};

// Answers 'fail' when the last copy that could have answered goes.
class CSlotCommand::CAnswerShare {
public:
    explicit CAnswerShare(std::shared_ptr<CWaitState> state) : state_(std::move(state)) {}
    CAnswerShare(const CAnswerShare&) = delete;
    CAnswerShare& operator=(const CAnswerShare&) = delete;

    ~CAnswerShare() {
        if (!state_->Claim()) return;
        try {
            state_->Deliver(CSlotMessage(kMsgFail, 0, kDroppedReplyText));
        } catch (...) {
            // Nothing more can be done for the sender.
        }
    }

private:
    const std::shared_ptr<CWaitState> state_;
};

CSlotCommand::CSlotCommand(const CSlotMessage& message)
    : payload_(std::make_shared<const CSlotMessage>(message)), message(*payload_) {}

CSlotCommand::CSlotCommand(CSlotMessage&& message)
    : payload_(std::make_shared<const CSlotMessage>(std::move(message))), message(*payload_) {}

CSlotCommand::CSlotCommand(const CSlotMessage& message, std::shared_ptr<CWaitState> state)
    : payload_(std::make_shared<const CSlotMessage>(message)),
      message(*payload_),
      state_(std::move(state)),
      share_(std::make_shared<CAnswerShare>(state_)) {}

CSlotCommand::CSlotCommand(const CSlotCommand& other)
    : payload_(other.payload_), message(*payload_), state_(other.state_), share_(other.share_) {}

CSlotCommand CSlotCommand::NewRepliable(const CSlotMessage& message) {
    return CSlotCommand(message, std::make_shared<CWaitState>());
}

CSlotCommand::~CSlotCommand() = default;

bool CSlotCommand::IsRepliable() const { return share_ != nullptr; }

bool CSlotCommand::Wait(std::uint32_t milliseconds) {
    Check<std::logic_error>(CheckLevel(state_ == nullptr), QUOR_WHERE,
                            "Cannot Wait() on a non-syncable command");
    share_.reset();
    return state_->Wait(milliseconds);
}

CSlotMessage CSlotCommand::GetReply() const {
    return state_ ? state_->GetReply() : CSlotMessage();
}

void CSlotCommand::Pulse(const CSlotMessage& reply) {
    Check<std::logic_error>(CheckLevel(state_ == nullptr), QUOR_WHERE,
                            "Cannot Pulse() on a non-repliable command");
    // The sender's own copy after its Wait, or a second answer.
    Check<std::logic_error>(CheckLevel(!share_ || !state_->Claim()), QUOR_WHERE,
                            "Cannot Pulse() a command that was already answered");
    state_->Deliver(reply);
}
