#pragma once

#include <cstdint>

// A signed 32-bit counter whose every operation is atomic with respect to
// the others.
class CAtomicLongInt {
public:
    // Returns the previous value; the value becomes exchange when it equalled
    // comparand.
    virtual std::int32_t CompareExchange(std::int32_t exchange, std::int32_t comparand) = 0;
    // Both return the new value.
    virtual std::int32_t Increment() = 0;
    virtual std::int32_t Decrement() = 0;
    // Returns the previous value.
    virtual std::int32_t Set(std::int32_t value) = 0;
    virtual std::int32_t Get() const = 0;
    // Returns the previous value.
    virtual std::int32_t Add(std::int32_t amount) = 0;
    // Add of the negated amount; negated in unsigned arithmetic so that the
    // smallest value wraps instead of overflowing.
    virtual std::int32_t Subtract(std::int32_t amount) {
        return Add(static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(amount)));
    }
    virtual ~CAtomicLongInt() = default;
};
