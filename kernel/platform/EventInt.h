#pragma once

#include <cstdint>

// An event that one thread signals and another waits on. Whether it resets
// itself when a wait returns, and its first state, are chosen by the
// platform class's constructor.
class CEventInt {
public:
    static constexpr std::uint32_t kWaitForever = 0xFFFFFFFF;

    virtual ~CEventInt() = default;
    virtual void Set() = 0;
    virtual void Reset() = 0;
    // Releases the threads waiting now and leaves the event unsignalled.
    virtual void Pulse() = 0;
    // Waits until signalled or the milliseconds passed; a time-out is not
    // reported, a failure of the wait itself throws.
    virtual void Wait(std::uint32_t milliseconds) = 0;
    // The platform handle, for waits on several objects at once.
    virtual void* GetHandle() const = 0;
    // Null for an unnamed event.
    virtual const char* GetName() const = 0;
    virtual void Signal() { Set(); }
    virtual void Unsignal() { Reset(); }
};
