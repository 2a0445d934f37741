#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "kernel/slots/Slot.h"

// The process-wide slot table: hands out slot IDs, keeps each slot's type,
// delivers messages and performs send-and-wait. Any thread may call it.
// Slot 0 is the kernel's; 0xFFFFFFFF is never an ID (kNoSlotID) and every
// operation that takes an ID refuses it with std::logic_error "1".
namespace USlotManager {

constexpr std::uint32_t kKernelSlotID = 0;
constexpr std::uint32_t kNoSlotID = 0xFFFFFFFF;

// Creates slot 0 ('kern'), owned by the calling thread, which becomes the
// kernel thread for send-and-wait. A second call ends the process.
CSlot* CreateKernelSlot(CSlot::CSlotWaker* waker);
// std::length_error "No more slot IDs available!" when none is free.
std::uint32_t CreateSlot(std::uint32_t type, CSlot::CSlotWaker* waker);
// Drops the slot with its queued commands (their waiters get 'fail'); the
// caller frees the waker afterwards. std::logic_error "No such slot ID".
void DeleteSlot(std::uint32_t slotID);
void SetSlotType(std::uint32_t slotID, std::uint32_t type);
std::uint32_t GetSlotType(std::uint32_t slotID);

// A snapshot of the table. Each holder keeps its slot alive, also after a
// delete; a deleted slot takes no more posts, so only its type is of use.
using SlotMap = std::map<std::uint32_t, std::shared_ptr<const CSlot>>;
SlotMap GetSlots();

// The slot itself, for its owner to take its queue without a look at the
// table; null for an unknown ID.
std::shared_ptr<CSlot> FindSlot(std::uint32_t slotID);

// An unknown ID drops the message silently.
void SendMessage(std::uint32_t slotID, const CSlotMessage& message);
// One message to each of the slots, in ascending ID order, as one
// SendMessage each would deliver it, but with one short look at the table
// and one shared copy of the message; the owners are woken afterwards.
void SendMessageToEach(const std::set<std::uint32_t>& slotIDs, const CSlotMessage& message);

// SendMessageToEach in stages, for a sender that holds a lock of its own
// while it posts (a chat line under the users lock): everything is
// allocated before, in the constructor: one command and one queue entry
// for each of up to slotCount slots, shared by all of them, so that Send
// allocates nothing and takes no lock but the table's for one look. The
// owners are woken after, when the fan-out goes out of scope.
class CFanOut {
public:
    // The message is moved into the shared command, not copied.
    CFanOut(CSlotMessage message, std::size_t slotCount, CSlot::EUrgency urgency = CSlot::EUrgency::kPrompt);
    CFanOut(const CFanOut&) = delete;
    CFanOut& operator=(const CFanOut&) = delete;
    ~CFanOut();

    // Once.
    void Send(const std::set<std::uint32_t>& slotIDs);
    // Once, instead of Send: to slots found before, with no look at the
    // table; a slot deleted since takes nothing, and a null one is skipped.
    // The copy for promptFor, when given, is prompt whatever the fan-out's
    // urgency: the one a notice is about may wait for it.
    void SendToSlots(const std::vector<std::shared_ptr<CSlot>>& slots, const CSlot* promptFor = nullptr);
    // Once, instead of Send: to every slot the table holds that accept
    // takes, each queued while the table's lock is held, as one post each
    // under it would queue them.
    void SendToEvery(bool (*accept)(const CSlot& slot, std::uint32_t type), std::uint32_t type);

private:
    // The slot gets the next entry, or a post of its own past the count;
    // true when its owner is to be woken.
    bool QueueTo(const std::shared_ptr<CSlot>& slot);
    void QueueToSlots();
    CSlot::EUrgency UrgencyFor(const CSlot& slot) const;
    class CSharedCommand;

    // Its own reference to the shared command and entries.
    CSharedPtr<CSharedCommand> shared_;
    // The slots to wake first, then the others posted to: one allocation
    // a fan-out, on the path of every chat line.
    std::vector<std::shared_ptr<CSlot>> slots_;
    std::size_t toWake_ = 0;
    const CSlot::EUrgency urgency_;
    const CSlot* promptFor_ = nullptr;
};
// While one is in scope, the owners of the slots this thread posts to are
// woken when the outermost ends, each once, instead of after each post:
// a sender that posts under a lock of its own (the users lock) then holds
// it for the posts alone, not for the wakes, which go to the wineserver
// one by one and wait behind every other thread's calls there. A
// send-and-wait still wakes its receiver at once.
class CDeferredWakes {
public:
    CDeferredWakes();
    CDeferredWakes(const CDeferredWakes&) = delete;
    CDeferredWakes& operator=(const CDeferredWakes&) = delete;
    ~CDeferredWakes();

    // The calling thread's outermost one, or none.
    static CDeferredWakes* Active();
    void Add(std::shared_ptr<CSlot> slot, CSlot::EUrgency urgency = CSlot::EUrgency::kPrompt);

private:
    CDeferredWakes* const outer_;
    std::vector<std::pair<std::shared_ptr<CSlot>, CSlot::EUrgency>> slots_;
};

// To every slot, slot 0 included, in ascending ID order.
void BroadcastMessage(const CSlotMessage& message);
void BroadcastMessageToType(std::uint32_t type, const CSlotMessage& message,
                            CSlot::EUrgency urgency = CSlot::EUrgency::kPrompt);
// Posts and waits for the answer. A message that is dropped unanswered
// (unknown ID, slot deleted, code unknown to the receiver) is answered
// 'fail' with kDroppedReplyText; asked of slot 0 on the kernel thread, it
// logs "We're dead(locked)" and answers 'fail' with that text at once
// instead of waiting for itself.
CSlotMessage SendMessageAndWaitReply(std::uint32_t slotID, const CSlotMessage& message);
// The same, waiting at most that long: no answer in time is answered 'fail'
// with kNoReplyInTimeText. The waited state outlives the wait, so a late
// answer or drop lands nowhere.
CSlotMessage SendMessageAndWaitReply(std::uint32_t slotID, const CSlotMessage& message,
                                     std::uint32_t milliseconds);
extern const char* const kNoReplyInTimeText;
// The slot's whole queue, oldest first; std::out_of_range "No messages in
// queue" when empty.
std::list<CSlotCommand> PopMessages(std::uint32_t slotID);

// Hooks run by DeleteSlot, in the order added, with the table's lock held,
// before the slot goes: the download queue forgets the slot there.
// Exceptions from them are ignored.
void AddDeleteSlotHook(std::function<void(std::uint32_t slotID)> hook);

// Where the next search for a free ID begins (tests only).
void SetNextIDForTesting(std::uint32_t nextID);

}  // namespace USlotManager
