#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "kernel/slots/SlotCommand.h"
#include "kernel/slots/SlotMessage.h"
#include "kernel/platform/CriticalSectionInt.h"

// A typed mailbox owned by one thread: a locked queue of commands and a
// waker that interrupts whatever the owner waits on. The slot table
// (USlotManager) owns every slot and knows its ID.
class CSlot {
public:
    // Belongs to the slot's owner; the slot only points to it.
    class CSlotWaker {
    public:
        virtual ~CSlotWaker();
        // Called on the sending thread after a post to an empty queue,
        // possibly with the slot table's lock held: must return at once,
        // from any thread, and make the owner's current or next wait return.
        // Wakes may collapse.
        virtual void Wake() = 0;
    };

    CSlot(std::uint32_t type, CSlotWaker* waker);
    CSlot(const CSlot&) = delete;
    CSlot& operator=(const CSlot&) = delete;
    // Queued commands go unanswered (their waiters get 'fail').
    virtual ~CSlot();

    virtual std::uint32_t GetType() const;
    virtual void SetType(std::uint32_t type);
    // Queues a copy, then wakes the owner if the queue was empty: one wake
    // stands for everything queued until the owner pops. So after each wake
    // the owner takes the whole queue, and an owner whose wake may have been
    // taken elsewhere checks IsEmpty before it sleeps again.
    virtual void Post(const CSlotCommand& command);
    // The whole queue, oldest first; std::out_of_range "No messages in queue"
    // when it is empty.
    virtual std::list<CSlotCommand> Pop();

    // Drops every queued command; the slot stays usable.
    void Discard();
    // For an owner whose wait can miss a wake: whether it may wait at all.
    bool IsEmpty() const;

private:
    std::list<CSlotCommand> queue_;
    const std::unique_ptr<CCriticalSectionInt> lock_;
    // Read by the table's listings without the slot's lock.
    std::atomic<std::uint32_t> type_;
    CSlotWaker* waker_;
};

// Whoever sends reaches the slot table through this header too.
#include "kernel/slots/SlotManager.h"
#include "kernel/platform/CriticalSectionInt.h"
