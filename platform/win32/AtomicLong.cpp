#include "kernel/platform/AtomicLong.h"

// std::atomic compiles to the interlocked instructions themselves; kernel32
// on x86_64 exports no InterlockedCompareExchange or InterlockedExchangeAdd
// to look up, and a lock-based fallback would not be atomic with the others.

std::int32_t CAtomicLong::CompareExchange(std::int32_t exchange, std::int32_t comparand) {
    std::int32_t found = comparand;
    value_.compare_exchange_strong(found, exchange);
    return found;
}

std::int32_t CAtomicLong::Increment() { return value_.fetch_add(1) + 1; }

std::int32_t CAtomicLong::Decrement() { return value_.fetch_sub(1) - 1; }

std::int32_t CAtomicLong::Set(std::int32_t value) { return value_.exchange(value); }

std::int32_t CAtomicLong::Get() const { return value_.load(); }

std::int32_t CAtomicLong::Add(std::int32_t amount) { return value_.fetch_add(amount); }
