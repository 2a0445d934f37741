#pragma once

#include <cstdint>
#include <memory>

#include "kernel/platform/CriticalSectionInt.h"

struct _RTL_CRITICAL_SECTION;

// The Windows critical section: recursive, and DoEnter waits without limit
// (it never throws section_not_entered).
class CCriticalSection : public CCriticalSectionInt {
public:
    CCriticalSection();
    // A copy gets its own new, free lock; assignment copies nothing.
    CCriticalSection(const CCriticalSection&);
    CCriticalSection& operator=(const CCriticalSection&) { return *this; }
    ~CCriticalSection() override;

    void DoEnter(std::uint32_t milliseconds) override;
    void DoLeave() override;

private:
    struct Deleter {
        void operator()(_RTL_CRITICAL_SECTION* section) const;
    };
    std::unique_ptr<_RTL_CRITICAL_SECTION, Deleter> section_;
};
