#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <stdexcept>
#include <vector>

#include "kernel/slots/SlotManager.h"
#include "platform/win32/EventSlotWaker.h"

namespace quortest {

// A slot of a given type that the test owns, to see what reaches it.
class SlotProbe {
public:
    explicit SlotProbe(std::uint32_t type) : id_(USlotManager::CreateSlot(type, &waker_)) {}
    ~SlotProbe() { USlotManager::DeleteSlot(id_); }
    SlotProbe(const SlotProbe&) = delete;
    SlotProbe& operator=(const SlotProbe&) = delete;

    std::uint32_t ID() const { return id_; }

    // What has arrived since the last call, oldest first.
    std::vector<CSlotMessage> Take() {
        std::vector<CSlotMessage> messages;
        try {
            for (const CSlotCommand& command : USlotManager::PopMessages(id_)) messages.push_back(command.message);
        } catch (const std::out_of_range&) {
        }
        return messages;
    }

    // Takes messages until one with this code arrived (true) or the time
    // ran out; what came is appended to seen. poll runs between waits.
    template <class Poll>
    bool WaitFor(std::uint32_t code, std::vector<CSlotMessage>& seen, Poll poll,
                 std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (const CSlotMessage& message : Take()) {
                seen.push_back(message);
                if (message.msg == code) return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            poll();
            waker_.Wait(100);
        }
    }

private:
    CEventSlotWaker waker_;
    std::uint32_t id_;
};

// The codes of the messages, in order.
inline std::vector<std::uint32_t> CodesOf(const std::vector<CSlotMessage>& messages) {
    std::vector<std::uint32_t> codes;
    for (const CSlotMessage& message : messages) codes.push_back(message.msg);
    return codes;
}

}  // namespace quortest
