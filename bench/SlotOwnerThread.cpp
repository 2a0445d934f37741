/*
 * Runs one slot on a thread of its own from creation to deletion. The constructor starts Serve and
 * waits for the slot's ID; Serve then sleeps, pops and handles commands until kMsgBenchDone
 * arrives. The wake counters are not atomic, so other threads may read them only after Join.
 */
#include "bench/SlotOwnerThread.h"

#include <future>
#include <stdexcept>
#include <utility>

#include "platform/win32/EventSlotWaker.h"

namespace quorbench {

CSlotOwnerThread::CSlotOwnerThread(std::uint32_t type, Handler handler)
    : handler_(std::move(handler)) {
    // Carries the slot ID out of the new thread; get() below blocks until Serve has created the
    // slot.
    std::promise<std::uint32_t> created;
    std::future<std::uint32_t> slotID = created.get_future();
    thread_ = std::thread([this, type, created = std::move(created)]() mutable {
        Serve(type, [&created](std::uint32_t id) { created.set_value(id); });
    });
    slotID_ = slotID.get();
}

CSlotOwnerThread::~CSlotOwnerThread() {
    if (!thread_.joinable()) return;
    USlotManager::SendMessage(slotID_, CSlotMessage(kMsgBenchDone, ""));
    thread_.join();
}

void CSlotOwnerThread::Join() {
    if (thread_.joinable()) thread_.join();
}

void CSlotOwnerThread::Serve(std::uint32_t type, std::function<void(std::uint32_t)> created) {
    // Outlives the slot that holds its address, as DeleteSlot runs before this function returns.
    CEventSlotWaker waker;
    const std::uint32_t id = USlotManager::CreateSlot(type, &waker);
    created(id);
    for (bool serving = true; serving;) {
        waker.Wait(0xFFFFFFFF);
        ++wakes_;
        std::list<CSlotCommand> commands;
        try {
            commands = USlotManager::PopMessages(id);
        } catch (const std::out_of_range&) {
            // Wakes may collapse or outlive the commands an earlier pop took.
            ++emptyWakes_;
            continue;
        }
        serving = HandleAll(commands);
    }
    USlotManager::DeleteSlot(id);
}

// Does not stop at kMsgBenchDone: commands behind it in the same popped list still reach the
// handler.
bool CSlotOwnerThread::HandleAll(std::list<CSlotCommand>& commands) {
    bool serving = true;
    for (CSlotCommand& command : commands) {
        if (command.message.msg == kMsgBenchDone)
            serving = false;
        else
            handler_(command);
    }
    return serving;
}

}  // namespace quorbench
