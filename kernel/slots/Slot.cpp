#include "kernel/slots/Slot.h"

#include <stdexcept>
#include <utility>

#include "kernel/log/Check.h"
#include "kernel/platform/Platform.h"

CSlot::CSlotWaker::~CSlotWaker() = default;

CSlot::CSlot(std::uint32_t type, CSlotWaker* waker)
    : lock_(UPlatform::NewCriticalSection()), type_(type), waker_(waker) {
    Check<std::logic_error>(CheckLevel(waker == nullptr), QUOR_WHERE, kNilValueNotExpected);
}

CSlot::~CSlot() = default;

std::uint32_t CSlot::GetType() const { return type_.load(); }

void CSlot::SetType(std::uint32_t type) { type_.store(type); }

void CSlot::Post(const CSlotCommand& command) {
    bool wasEmpty = false;
    {
        CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
        wasEmpty = queue_.empty();
        queue_.push_back(command);
    }
    // A queue that already held commands has its wake on the way, and the
    // owner takes the whole queue when it comes.
    if (wasEmpty) waker_->Wake();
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

bool CSlot::IsEmpty() const {
    CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
    return queue_.empty();
}
