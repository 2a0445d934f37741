#pragma once

#include <cstdint>
#include <string>

#include "kernel/platform/EventInt.h"

struct _SECURITY_ATTRIBUTES;

// A Windows event object. The program builds them unsignalled, auto-reset,
// unnamed and with default security.
class CEvent : public CEventInt {
public:
    // Throws std::logic_error "1" for an empty (not null) name, std::runtime_error
    // when the system creates no event.
    explicit CEvent(bool initiallySignalled = false, bool manualReset = false,
                    const char* name = nullptr, _SECURITY_ATTRIBUTES* security = nullptr);
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    ~CEvent() override;

    void Set() override;
    void Reset() override;
    void Pulse() override;
    void Wait(std::uint32_t milliseconds) override;
    void* GetHandle() const override { return handle_; }
    const char* GetName() const override { return name_.empty() ? nullptr : name_.c_str(); }

private:
    void* handle_ = nullptr;
    std::string name_;
};
