/*
 * Counts the references to an object and has Destroy delete it when the last is released.
 */
#include "kernel/object/Shared.h"

#include <string>

#include "kernel/log/Check.h"

// Misuse (a count that should not exist) is only logged; nothing throws.
std::int32_t CShared::Retain() {
    const std::int32_t count = count_.Increment();
    if (count < 1) ULog::LogUser(ULog::kLevelDebug, CheckWhere("CShared", __LINE__), "1");
    return count;
}

std::int32_t CShared::Release() {
    const std::int32_t count = count_.Decrement();
    if (count < 0) ULog::LogUser(ULog::kLevelDebug, CheckWhere("CShared", __LINE__), "1");
    // Only the step to exactly zero destroys: from 2 the result is 1, while from 0 the count
    // becomes -1 and 0 is returned.
    if (count != 0) return count < 0 ? 0 : count;
    Destroy();
    return 0;
}

void CShared::Destroy() { delete this; }

std::int32_t CShared::GetRefCount() const { return count_.Value(); }
