#include "kernel/slots/Slot.h"

#include <stdexcept>
#include <utility>

#include "kernel/log/Check.h"
#include "kernel/platform/Platform.h"

CSlot::CSlotWaker::~CSlotWaker() = default;

CSlot::CSlot(std::uint32_t type, CSlotWaker* waker)
    : lock_(UPlatform::NewCriticalSection()),
      type_(type),
      wakeLock_(UPlatform::NewCriticalSection()),
      waker_(waker) {
    Check<std::logic_error>(CheckLevel(waker == nullptr), QUOR_WHERE, kNilValueNotExpected);
}

CSlot::~CSlot() = default;

std::uint32_t CSlot::GetType() const { return type_.load(); }

void CSlot::SetType(std::uint32_t type) { type_.store(type); }

void CSlot::Post(const CSlotCommand& command) {
    // A queue that already held commands has its wake on the way, and the
    // owner takes the whole queue when it comes.
    if (Queue(command)) WakeOwner();
}

bool CSlot::Queue(const CSlotCommand& command) {
    CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
    const bool wasEmpty = queue_.empty();
    queue_.push_back(command);
    return wasEmpty;
}

bool CSlot::QueueFirst(std::list<CSlotCommand>& entries) {
    CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
    const bool wasEmpty = queue_.empty();
    queue_.splice(queue_.end(), entries, entries.begin());
    return wasEmpty;
}

void CSlot::WakeOwner() {
    CCriticalSectionInt::CLocker locker(wakeLock_, __FILE__, __LINE__);
    if (waker_ != nullptr) waker_->Wake();
}

std::list<CSlotCommand> CSlot::Pop() {
    std::list<CSlotCommand> taken;
    CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
    if (queue_.empty()) throw std::out_of_range("No messages in queue");
    taken.swap(queue_);
    return taken;
}

void CSlot::Discard() {
    std::list<CSlotCommand> dropped;
    {
        CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
        dropped.swap(queue_);
    }
}

void CSlot::Retire() {
    Discard();
    CCriticalSectionInt::CLocker locker(wakeLock_, __FILE__, __LINE__);
    waker_ = nullptr;
}

bool CSlot::IsEmpty() const {
    CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
    return queue_.empty();
}
