#pragma once

// Counts of the waits and wakes that cost most under Wine, for the
// benchmark: kept in the file that the benchmark's build of the program
// names at its start (CountInto), one 64-bit counter every kCounterStride
// bytes in the order of CWaitKind, which a reader outside the process may
// look at while the server runs. The shipped program names none: nothing
// is counted and a call costs one load. No Windows header here: the native
// benchmark reads the layout from this file.

#include <cstddef>
#include <cstdint>

namespace UWaitCounts {

enum class CWaitKind : std::uint8_t {
    kLockWait,       // a critical section or slim lock found taken
    kConditionWait,  // a sleep on a condition variable
    kConditionWake,  // a wake of a condition variable that had waiters
    kEventSet,       // a kernel event set (a call to the wineserver)
    kEventWait,      // a wait on kernel events or a socket (the wineserver)
    kSend,           // a socket send
    kAllocation,     // a heap allocation (counted by the benchmark's build only)
    kException,      // a C++ throw or rethrow (likewise): under Wine a system
                     // call and two unwinding walks under process-wide locks
    kCount
};

// One cache line each, so that counting threads do not share one.
constexpr std::size_t kCounterStride = 64;
constexpr std::size_t kFileSize = kCounterStride * static_cast<std::size_t>(CWaitKind::kCount);

void Note(CWaitKind kind);

// Counts from now on into the file at the Windows path given, made anew;
// false when it can't be mapped (nothing is counted then).
bool CountInto(const char* path);

}  // namespace UWaitCounts
