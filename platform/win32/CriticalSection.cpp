#include "platform/win32/CriticalSection.h"

#include <windows.h>

#include "platform/win32/WaitCounts.h"

namespace {
_RTL_CRITICAL_SECTION* NewSection() {
    auto section = std::make_unique<CRITICAL_SECTION>();
    // Without debug information a contended section waits on a semaphore
    // of the kernel's. With it, Wine waits on the section's address, and
    // every such wait and wake spins on a lock of a small table shared by
    // the whole process: under load the server spent most of its CPU there.
    InitializeCriticalSectionEx(section.get(), 0, CRITICAL_SECTION_NO_DEBUG_INFO);
    return section.release();
}
}  // namespace

void CCriticalSection::Deleter::operator()(_RTL_CRITICAL_SECTION* section) const {
    DeleteCriticalSection(section);
    delete section;
}

CCriticalSection::CCriticalSection() : section_(NewSection()) {}

CCriticalSection::CCriticalSection(const CCriticalSection& other)
    : CCriticalSectionInt(other), section_(NewSection()) {}

CCriticalSection::~CCriticalSection() = default;

void CCriticalSection::DoEnter(std::uint32_t) {
    if (TryEnterCriticalSection(section_.get())) return;
    UWaitCounts::Note(UWaitCounts::CWaitKind::kLockWait);
    EnterCriticalSection(section_.get());
}

void CCriticalSection::DoLeave() { LeaveCriticalSection(section_.get()); }
