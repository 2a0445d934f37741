#include "kernel/slots/SlotManager.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kernel/core/HookList.h"
#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/Platform.h"
#include "kernel/platform/ThreadLocal.h"

namespace USlotManager {

namespace {

struct CTable {
    std::map<std::uint32_t, std::shared_ptr<CSlot>> slots;
    // The size of slots, for a sender to allocate before it takes the lock.
    std::atomic<std::size_t> slotCount{0};
    const std::unique_ptr<CCriticalSectionInt> lock = UPlatform::NewCriticalSection();
    std::uint32_t nextID = 1;
    CHookList<std::uint32_t> deleteHooks;
    // The thread that owns slot 0; 0 (no Windows thread has it) until then.
    std::atomic<std::uint32_t> kernelThreadID{0};
};

// Never destroyed: threads may still post while the process exits.
CTable& Table() {
    static CProcessLifetime<CTable> table;
    return *table;
}

// Checks here are named after the class.
const char* const kPlace = "USlotManager";

void RefuseNoSlot(std::uint32_t slotID, int line) {
    if (slotID == kNoSlotID) Raise<std::logic_error>(CheckWhere(kPlace, line), "1");
}

// With the table's lock held.
CSlot& Find(CTable& table, std::uint32_t slotID, int line) {
    const auto found = table.slots.find(slotID);
    if (found == table.slots.end())
        Raise<std::logic_error>(CheckWhere(kPlace, line), "No such slot ID");
    return *found->second;
}

CThreadLocalPointer<CDeferredWakes> tDeferredWakes;

void WakeOrDefer(std::shared_ptr<CSlot> slot, CSlot::EUrgency urgency = CSlot::EUrgency::kPrompt) {
    if (CDeferredWakes* deferred = CDeferredWakes::Active())
        deferred->Add(std::move(slot), urgency);
    else
        slot->WakeOwner(urgency);
}

// One slot: its owner is woken after the table's lock, without the
// pending list's allocation; at once for a sender that waits for the
// answer.
void Deliver(std::uint32_t slotID, const CSlotCommand& command, bool wakeNow = false) {
    CTable& table = Table();
    std::shared_ptr<CSlot> toWake;
    {
        CCriticalSectionInt::CLocker locker(table.lock, __FILE__, __LINE__);
        const auto found = table.slots.find(slotID);
        if (found != table.slots.end() && found->second->Queue(command)) toWake = found->second;
    }
    if (!toWake) return;
    if (wakeNow)
        toWake->WakeOwner();
    else
        WakeOrDefer(std::move(toWake));
}

// One shared command for every slot the table held a moment ago, not a
// copy of the message for each: a user's arrival goes to every user.
void DeliverToEvery(const CSlotMessage& message, bool (*accept)(const CSlot& slot, std::uint32_t type),
                    std::uint32_t type, CSlot::EUrgency urgency) {
    CFanOut(message, Table().slotCount.load(std::memory_order_relaxed), urgency).SendToEvery(accept, type);
}

}  // namespace

CSlot* CreateKernelSlot(CSlot::CSlotWaker* waker) {
    CTable& table = Table();
    CCriticalSectionInt::CLocker locker(table.lock, __FILE__, __LINE__);
    if (table.slots.count(kKernelSlotID)) {
        ULog::Log(ULog::kFacilityKernel, ULog::kLevelEmerg, "USlotManager",
                  "Kernel slot ID already in use. We're dead, man.");
        std::_Exit(-1);
    }
    auto slot = std::make_shared<CSlot>(kSlotTypeKernel, waker);
    table.slots[kKernelSlotID] = slot;
    table.slotCount = table.slots.size();
    table.kernelThreadID = UPlatform::GetCurrentThreadID();
    return slot.get();
}

std::uint32_t CreateSlot(std::uint32_t type, CSlot::CSlotWaker* waker) {
    CTable& table = Table();
    CCriticalSectionInt::CLocker locker(table.lock, __FILE__, __LINE__);
    // The search stops short of the ID just below the counter.
    for (std::uint32_t candidate = table.nextID; candidate != table.nextID - 1; ++candidate) {
        if (candidate == kKernelSlotID || candidate == kNoSlotID ||
            table.slots.count(candidate))
            continue;
        table.slots[candidate] = std::make_shared<CSlot>(type, waker);
        table.slotCount = table.slots.size();
        table.nextID = candidate + 1;
        return candidate;
    }
    Raise<std::length_error>(QUOR_WHERE_AS(kPlace), "No more slot IDs available!");
    return kNoSlotID;  // not reached
}

void DeleteSlot(std::uint32_t slotID) {
    RefuseNoSlot(slotID, __LINE__);
    CTable& table = Table();
    CCriticalSectionInt::CLocker locker(table.lock, __FILE__, __LINE__);
    // The slot goes whatever the hooks throw.
    table.deleteHooks.RunIgnoringErrors(slotID);
    Find(table, slotID, __LINE__);
    const auto found = table.slots.find(slotID);
    std::shared_ptr<CSlot> slot = std::move(found->second);
    table.slots.erase(found);
    table.slotCount = table.slots.size();
    // A snapshot or a sender's pending wake may keep the slot itself alive;
    // its commands go now, and its owner hears nothing more.
    slot->Retire();
}

void SetSlotType(std::uint32_t slotID, std::uint32_t type) {
    RefuseNoSlot(slotID, __LINE__);
    CTable& table = Table();
    CCriticalSectionInt::CLocker locker(table.lock, __FILE__, __LINE__);
    Find(table, slotID, __LINE__).SetType(type);
}

std::uint32_t GetSlotType(std::uint32_t slotID) {
    RefuseNoSlot(slotID, __LINE__);
    CTable& table = Table();
    CCriticalSectionInt::CLocker locker(table.lock, __FILE__, __LINE__);
    return Find(table, slotID, __LINE__).GetType();
}

SlotMap GetSlots() {
    CTable& table = Table();
    CCriticalSectionInt::CLocker locker(table.lock, __FILE__, __LINE__);
    return SlotMap(table.slots.begin(), table.slots.end());
}

void SendMessage(std::uint32_t slotID, const CSlotMessage& message) {
    const CSlotCommand command(message);
    RefuseNoSlot(slotID, __LINE__);
    Deliver(slotID, command);
}

void SendMessageToEach(const std::set<std::uint32_t>& slotIDs, const CSlotMessage& message) {
    CFanOut(message, slotIDs.size()).Send(slotIDs);
}

// The one command of a fan-out and an entry for each slot, kept until the
// last owner has taken and handled its entry.
class CFanOut::CSharedCommand : public CShared {
public:
    CSharedCommand(CSlotMessage&& message, std::size_t slotCount) : command_(std::move(message)), entries_(slotCount) {
        for (CSlot::CEntry& entry : entries_) {
            entry.command = &command_;
            entry.holder = this;
        }
    }

    const CSlotCommand& Command() const { return command_; }

    // The next unused entry, retained for its queue; null when all are used.
    CSlot::CEntry* NextEntry() {
        if (used_ == entries_.size()) return nullptr;
        Retain();
        return &entries_[used_++];
    }

private:
    const CSlotCommand command_;
    std::vector<CSlot::CEntry> entries_;
    std::size_t used_ = 0;
};

CFanOut::CFanOut(CSlotMessage message, std::size_t slotCount, CSlot::EUrgency urgency)
    : shared_(new CSharedCommand(std::move(message), slotCount)), urgency_(urgency) {
    slots_.reserve(slotCount);
}

CFanOut::~CFanOut() {
    for (std::size_t i = 0; i < toWake_; ++i) {
        const CSlot::EUrgency urgency = UrgencyFor(*slots_[i]);
        WakeOrDefer(std::move(slots_[i]), urgency);
    }
}

CSlot::EUrgency CFanOut::UrgencyFor(const CSlot& slot) const {
    return &slot == promptFor_ ? CSlot::EUrgency::kPrompt : urgency_;
}

void CFanOut::Send(const std::set<std::uint32_t>& slotIDs) {
    {
        CTable& table = Table();
        CCriticalSectionInt::CLocker locker(table.lock, __FILE__, __LINE__);
        for (const std::uint32_t slotID : slotIDs) {
            const auto found = table.slots.find(slotID);
            if (found != table.slots.end()) slots_.push_back(found->second);
        }
    }
    QueueToSlots();
    // The largest ID, so refused after the others, as one SendMessage each would.
    if (!slotIDs.empty()) RefuseNoSlot(*slotIDs.rbegin(), __LINE__);
}

void CFanOut::SendToSlots(const std::vector<std::shared_ptr<CSlot>>& slots, const CSlot* promptFor) {
    promptFor_ = promptFor;
    slots_.assign(slots.begin(), slots.end());
    QueueToSlots();
}

// Without the table's lock: a slot deleted meanwhile takes the entry into a
// queue that goes with it, and its owner is woken no more. Those to wake
// move to the front, in the order they were posted to.
void CFanOut::QueueToSlots() {
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i] && QueueTo(slots_[i])) std::swap(slots_[toWake_++], slots_[i]);
}

void CFanOut::SendToEvery(bool (*accept)(const CSlot& slot, std::uint32_t type), std::uint32_t type) {
    CTable& table = Table();
    CCriticalSectionInt::CLocker locker(table.lock, __FILE__, __LINE__);
    for (const auto& [slotID, slot] : table.slots) {
        if (accept(*slot, type) && QueueTo(slot)) {
            slots_.push_back(slot);
            ++toWake_;
        }
    }
}

bool CFanOut::QueueTo(const std::shared_ptr<CSlot>& slot) {
    CSlot::CEntry* entry = shared_->NextEntry();
    const CSlot::EUrgency urgency = UrgencyFor(*slot);
    // More slots than were counted: their entries come from a post each.
    return entry != nullptr ? slot->QueueEntry(*entry, urgency) : slot->Queue(shared_->Command(), urgency);
}

CDeferredWakes::CDeferredWakes() : outer_(tDeferredWakes.Get()) {
    if (outer_ == nullptr) tDeferredWakes.Set(this);
}

CDeferredWakes::~CDeferredWakes() {
    if (outer_ != nullptr) return;
    tDeferredWakes.Set(nullptr);
    // A slot posted to again after its owner took the queue comes twice;
    // one wake after the last post takes everything, prompt if any was:
    // sorted, a slot's prompt wake comes first, and unique keeps the first.
    static_assert(CSlot::EUrgency::kPrompt < CSlot::EUrgency::kMayWait, "a prompt wake sorts first");
    std::sort(slots_.begin(), slots_.end());
    const auto sameSlot = [](const auto& a, const auto& b) { return a.first == b.first; };
    slots_.erase(std::unique(slots_.begin(), slots_.end(), sameSlot), slots_.end());
    for (const auto& [slot, urgency] : slots_) slot->WakeOwner(urgency);
}

CDeferredWakes* CDeferredWakes::Active() { return tDeferredWakes.Get(); }

void CDeferredWakes::Add(std::shared_ptr<CSlot> slot, CSlot::EUrgency urgency) {
    slots_.emplace_back(std::move(slot), urgency);
}

void BroadcastMessage(const CSlotMessage& message) {
    DeliverToEvery(message, [](const CSlot&, std::uint32_t) { return true; }, 0, CSlot::EUrgency::kPrompt);
}

void BroadcastMessageToType(std::uint32_t type, const CSlotMessage& message, CSlot::EUrgency urgency) {
    DeliverToEvery(
        message, [](const CSlot& slot, std::uint32_t wanted) { return slot.GetType() == wanted; }, type, urgency);
}

const char* const kNoReplyInTimeText = "No reply came in time";

CSlotMessage SendMessageAndWaitReply(std::uint32_t slotID, const CSlotMessage& message) {
    return SendMessageAndWaitReply(slotID, message, CEventInt::kWaitForever);
}

CSlotMessage SendMessageAndWaitReply(std::uint32_t slotID, const CSlotMessage& message,
                                     std::uint32_t milliseconds) {
    RefuseNoSlot(slotID, __LINE__);
    if (slotID == kKernelSlotID && UPlatform::GetCurrentThreadID() == Table().kernelThreadID) {
        const char* const deadlocked = "We're dead(locked)";
        ULog::Log(ULog::kFacilityKernel, ULog::kLevelEmerg, "kernel", deadlocked);
        // Nobody but this thread could answer.
        return CSlotMessage(kMsgFail, 0, deadlocked);
    }
    CSlotCommand command = CSlotCommand::NewRepliable(message);
    Deliver(slotID, command, true);
    if (!command.Wait(milliseconds)) return CSlotMessage(kMsgFail, 0, kNoReplyInTimeText);
    return command.GetReply();
}

std::shared_ptr<CSlot> FindSlot(std::uint32_t slotID) {
    CTable& table = Table();
    CCriticalSectionInt::CLocker locker(table.lock, __FILE__, __LINE__);
    const auto found = table.slots.find(slotID);
    return found == table.slots.end() ? nullptr : found->second;
}

std::list<CSlotCommand> PopMessages(std::uint32_t slotID) {
    RefuseNoSlot(slotID, __LINE__);
    std::shared_ptr<CSlot> slot;
    {
        CTable& table = Table();
        CCriticalSectionInt::CLocker locker(table.lock, __FILE__, __LINE__);
        Find(table, slotID, __LINE__);
        slot = table.slots.find(slotID)->second;
    }
    return slot->Pop();
}

void AddDeleteSlotHook(std::function<void(std::uint32_t slotID)> hook) {
    CTable& table = Table();
    CCriticalSectionInt::CLocker locker(table.lock, __FILE__, __LINE__);
    table.deleteHooks.Add(std::move(hook));
}

void SetNextIDForTesting(std::uint32_t nextID) {
    CTable& table = Table();
    CCriticalSectionInt::CLocker locker(table.lock, __FILE__, __LINE__);
    table.nextID = nextID;
}

}  // namespace USlotManager
