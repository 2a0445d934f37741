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
        // possibly with the slot table's or the slot's waking lock held
        // (so it posts nothing itself): must return at once,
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
    // Post in two halves, for a sender that posts to many slots and wakes
    // their owners after letting go of its locks: Queue answers whether the
    // owner needs the wake that WakeOwner gives.
    bool Queue(const CSlotCommand& command);
    // The same with the first of the entries, moved over without allocating.
    bool QueueFirst(std::list<CSlotCommand>& entries);
    // Wakes nobody once the slot has left the table.
    void WakeOwner();
    // The whole queue, oldest first; std::out_of_range "No messages in queue"
    // when it is empty.
    virtual std::list<CSlotCommand> Pop();

    // Drops every queued command; the slot stays usable.
    void Discard();
    // The slot leaves the table: its commands go, and no later wake reaches
    // the owner, who may free the waker as soon as this returns.
    void Retire();
    // For an owner whose wait can miss a wake: whether it may wait at all.
    bool IsEmpty() const;

private:
    std::list<CSlotCommand> queue_;
    const std::unique_ptr<CCriticalSectionInt> lock_;
    // Read by the table's listings without the slot's lock.
    std::atomic<std::uint32_t> type_;
    // Guards waker_ alone, so that a wake never holds up the queue.
    const std::unique_ptr<CCriticalSectionInt> wakeLock_;
    CSlotWaker* waker_;
};

// Whoever sends reaches the slot table through this header too.
#include "kernel/slots/SlotManager.h"
#include "kernel/platform/CriticalSectionInt.h"
