#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/platform/AtomicLongInt.h"

// The 32-bit counter behind every reference count. Each operation is one
// interlocked instruction: no lock, no allocation.
class CAtomicLong : public CAtomicLongInt {
public:
    explicit CAtomicLong(std::int32_t initial = 0) : value_(initial) {}
    CAtomicLong(const CAtomicLong&) = delete;
    CAtomicLong& operator=(const CAtomicLong&) = delete;
    ~CAtomicLong() override = default;

    std::int32_t CompareExchange(std::int32_t exchange, std::int32_t comparand) override;
    std::int32_t Increment() override;
    std::int32_t Decrement() override;
    std::int32_t Set(std::int32_t value) override;
    std::int32_t Get() const override;
    std::int32_t Add(std::int32_t amount) override;

    std::int32_t Value() const { return value_.load(); }

private:
    std::atomic<std::int32_t> value_;
};
