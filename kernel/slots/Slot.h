#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "kernel/object/Shared.h"
#include "kernel/slots/SlotCommand.h"
#include "kernel/slots/SlotMessage.h"
#include "kernel/platform/CriticalSectionInt.h"

// A typed mailbox owned by one thread: a queue of commands and a waker that
// interrupts whatever the owner waits on. Senders queue without a lock, so
// that no delivery waits behind another thread; the owner takes the whole
// queue at once. The slot table (USlotManager) owns every slot and knows
// its ID.
class CSlot {
public:
    // How soon the owner must hear of a command. A notice that may wait
    // (someone came, went or changed) wakes an owner asleep, but not one
    // that dozes: that owner takes it when its doze ends, with the notices
    // that came meanwhile, in one send instead of one each.
    enum class EUrgency { kPrompt, kMayWait };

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

    // One queued command: the command, and the shared object that keeps it
    // alive, retained once for this entry. A post has one of its own; a
    // fan-out keeps one entry for each member beside one command.
    struct CEntry {
        CEntry* next = nullptr;
        const CSlotCommand* command = nullptr;
        CShared* holder = nullptr;
    };

    // What the owner took, oldest first; its entries are given back when
    // it goes.
    class CTaken {
    public:
        CTaken() = default;
        CTaken(CEntry* oldest, bool hadMayWait) : oldest_(oldest), hadMayWait_(hadMayWait) {}
        CTaken(CTaken&& other) noexcept : oldest_(other.oldest_), hadMayWait_(other.hadMayWait_) {
            other.oldest_ = nullptr;
        }
        CTaken& operator=(CTaken&& other) noexcept;
        CTaken(const CTaken&) = delete;
        CTaken& operator=(const CTaken&) = delete;
        ~CTaken();

        bool IsEmpty() const { return oldest_ == nullptr; }
        // Whether a notice that may wait was among them.
        bool HadMayWait() const { return hadMayWait_; }
        template <class Visit>
        void ForEach(Visit visit) const {
            for (const CEntry* entry = oldest_; entry != nullptr; entry = entry->next) visit(*entry->command);
        }

    private:
        CEntry* oldest_ = nullptr;
        bool hadMayWait_ = false;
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
    bool Queue(const CSlotCommand& command, EUrgency urgency = EUrgency::kPrompt);
    // The same with an entry the caller retained its holder for.
    bool QueueEntry(CEntry& entry, EUrgency urgency = EUrgency::kPrompt);
    // Wakes nobody once the slot has left the table, nor an owner that
    // told it is awake (BeginSleep). For a notice that may wait, nor one
    // that dozes: it may have begun the doze after the Queue that asked for
    // this wake, as when another post's wake came first.
    void WakeOwner(EUrgency urgency = EUrgency::kPrompt);
    // The whole queue, oldest first; std::out_of_range "No messages in queue"
    // when it is empty.
    virtual std::list<CSlotCommand> Pop();
    // The whole queue, oldest first, without copying a command; empty when
    // nothing is queued.
    CTaken Take();

    // For an owner that tells the slot when it sleeps, so that a sender
    // wakes it only then: a wake costs a call to the wineserver, and an
    // owner at work takes what came when it looks at the queue again.
    // BeginSleep before the wait answers false when commands wait already
    // (the owner then should not sleep); EndSleep after it. An owner that
    // never calls them is woken on every post to its empty queue.
    bool BeginSleep();
    void EndSleep();
    // A sleep that only what is prompt ends early, for an owner that took
    // notices that may wait and gives the ones that follow a moment to
    // come (a burst of logins tells every user of every arrival): false
    // when a prompt command waits already. EndSleep after it.
    bool BeginDoze();

    // Drops every queued command; the slot stays usable.
    void Discard();
    // The slot leaves the table: its commands go, and no later wake reaches
    // the owner, who may free the waker as soon as this returns.
    void Retire();
    // For an owner whose wait can miss a wake: whether it may wait at all.
    bool IsEmpty() const;

private:
    enum : std::uint8_t { kOwnerAwake, kOwnerAsleep, kOwnerDozing };
    // Marks in the low bits of newest_ (entries are aligned): what the
    // queue holds since the owner last took it.
    static constexpr std::uintptr_t kHoldsPrompt = 1;
    static constexpr std::uintptr_t kHoldsMayWait = 2;
    static constexpr std::uintptr_t kMarks = kHoldsPrompt | kHoldsMayWait;

    // The queue, emptied; its marks in marks.
    CEntry* TakeAll(std::uintptr_t& marks);

    // The newest entry first, its address marked.
    std::atomic<std::uintptr_t> newest_{0};
    // Read by the table's listings without a lock.
    std::atomic<std::uint32_t> type_;
    std::atomic<bool> ownerTellsSleep_{false};
    std::atomic<std::uint8_t> ownerSleep_{kOwnerAwake};
    // Guards waker_ alone, so that a wake never holds up the queue.
    const std::unique_ptr<CCriticalSectionInt> wakeLock_;
    CSlotWaker* waker_;
};

// Whoever sends reaches the slot table through this header too.
#include "kernel/slots/SlotManager.h"
#include "kernel/platform/CriticalSectionInt.h"
