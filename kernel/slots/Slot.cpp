#include "kernel/slots/Slot.h"

#include <stdexcept>
#include <utility>

#include "kernel/log/Check.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/platform/Platform.h"

namespace {

// One post's copy of its command, with the entry that queues it.
class CPosted : public CShared {
public:
    explicit CPosted(const CSlotCommand& command) : command_(command) {
        entry.command = &command_;
        entry.holder = this;
    }

    CSlot::CEntry entry;

private:
    const CSlotCommand command_;
};

// An entry may live inside its holder: the next one is read first.
void ReleaseChain(CSlot::CEntry* entry) {
    while (entry != nullptr) {
        CSlot::CEntry* const next = entry->next;
        entry->holder->Release();
        entry = next;
    }
}

CSlot::CEntry* Reversed(CSlot::CEntry* entry) {
    CSlot::CEntry* reversed = nullptr;
    while (entry != nullptr) {
        CSlot::CEntry* const next = entry->next;
        entry->next = reversed;
        reversed = entry;
        entry = next;
    }
    return reversed;
}

}  // namespace

CSlot::CSlotWaker::~CSlotWaker() = default;

CSlot::CTaken& CSlot::CTaken::operator=(CTaken&& other) noexcept {
    if (this != &other) {
        ReleaseChain(oldest_);
        oldest_ = other.oldest_;
        other.oldest_ = nullptr;
    }
    return *this;
}

CSlot::CTaken::~CTaken() { ReleaseChain(oldest_); }

CSlot::CSlot(std::uint32_t type, CSlotWaker* waker)
    : type_(type), wakeLock_(UPlatform::NewCriticalSection()), waker_(waker) {
    Check<std::logic_error>(CheckLevel(waker == nullptr), QUOR_WHERE, kNilValueNotExpected);
}

CSlot::~CSlot() { Discard(); }

std::uint32_t CSlot::GetType() const { return type_.load(); }

void CSlot::SetType(std::uint32_t type) { type_.store(type); }

void CSlot::Post(const CSlotCommand& command) {
    // A queue that already held commands has its wake on the way, and the
    // owner takes the whole queue when it comes.
    if (Queue(command)) WakeOwner();
}

bool CSlot::Queue(const CSlotCommand& command, EUrgency urgency) {
    return QueueEntry((new CPosted(command))->entry, urgency);
}

bool CSlot::QueueEntry(CEntry& entry, EUrgency urgency) {
    static_assert(alignof(CEntry) > kMarks, "the queue's marks live in an entry's low address bits");
    const bool prompt = urgency == EUrgency::kPrompt;
    const std::uintptr_t mark = prompt ? kHoldsPrompt : kHoldsMayWait;
    std::uintptr_t newest = newest_.load(std::memory_order_relaxed);
    do {
        entry.next = reinterpret_cast<CEntry*>(newest & ~kMarks);
    } while (!newest_.compare_exchange_weak(newest, reinterpret_cast<std::uintptr_t>(&entry) | (newest & kMarks) | mark,
                                            std::memory_order_seq_cst, std::memory_order_relaxed));
    // A dozing owner's look at the marks sees this post, or its doze is
    // seen here: a prompt command never waits for the doze to end.
    const bool dozing = ownerSleep_.load() == kOwnerDozing;
    return prompt ? newest == 0 || dozing : newest == 0 && !dozing;
}

void CSlot::WakeOwner(EUrgency urgency) {
    // The owner's look at the queue before it sleeps sees this post, or its
    // sleep is seen here: a wake is never missed. A dozing owner takes what
    // may wait when its doze ends.
    if (ownerTellsSleep_.load(std::memory_order_relaxed)) {
        if (urgency == EUrgency::kMayWait) {
            std::uint8_t asleep = kOwnerAsleep;
            if (!ownerSleep_.compare_exchange_strong(asleep, kOwnerAwake)) return;
        } else if (ownerSleep_.exchange(kOwnerAwake) == kOwnerAwake) {
            return;
        }
    }
    CCriticalSectionInt::CLocker locker(wakeLock_, __FILE__, __LINE__);
    if (waker_ != nullptr) waker_->Wake();
}

std::list<CSlotCommand> CSlot::Pop() {
    const CTaken taken = Take();
    if (taken.IsEmpty()) throw std::out_of_range("No messages in queue");
    std::list<CSlotCommand> commands;
    taken.ForEach([&](const CSlotCommand& command) { commands.push_back(command); });
    return commands;
}

CSlot::CEntry* CSlot::TakeAll(std::uintptr_t& marks) {
    const std::uintptr_t newest = newest_.exchange(0, std::memory_order_acq_rel);
    marks = newest & kMarks;
    return reinterpret_cast<CEntry*>(newest & ~kMarks);
}

CSlot::CTaken CSlot::Take() {
    std::uintptr_t marks = 0;
    CEntry* const newest = TakeAll(marks);
    return CTaken(Reversed(newest), (marks & kHoldsMayWait) != 0);
}

bool CSlot::BeginSleep() {
    ownerTellsSleep_.store(true, std::memory_order_relaxed);
    ownerSleep_.store(kOwnerAsleep);
    if (newest_.load() == 0) return true;
    ownerSleep_.store(kOwnerAwake);
    return false;
}

bool CSlot::BeginDoze() {
    ownerTellsSleep_.store(true, std::memory_order_relaxed);
    ownerSleep_.store(kOwnerDozing);
    if ((newest_.load() & kHoldsPrompt) == 0) return true;
    ownerSleep_.store(kOwnerAwake);
    return false;
}

void CSlot::EndSleep() { ownerSleep_.store(kOwnerAwake); }

void CSlot::Discard() {
    std::uintptr_t marks = 0;
    ReleaseChain(TakeAll(marks));
}

void CSlot::Retire() {
    Discard();
    CCriticalSectionInt::CLocker locker(wakeLock_, __FILE__, __LINE__);
    waker_ = nullptr;
}

bool CSlot::IsEmpty() const { return newest_.load() == 0; }
