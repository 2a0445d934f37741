#pragma once

#include <cstdint>
#include <string>

#include "kernel/log/Log.h"

// The error convention: a check logs on facility "user" and, when it failed,
// throws E with the message alone (the place is only in the log).
//   Check<std::runtime_error>(CheckLevel(!ok), QUOR_WHERE, "what went wrong");
template <class E>
void Check(std::uint8_t level, const std::string& where, const std::string& what) {
    ULog::Log(ULog::kFacilityUser, level, where, what);
    if (level != ULog::kLevelNone) throw E(what);
}

// The log line of Raise below alone, for a caller that tells the failure
// by its result: where failing is common, a throw costs too much.
inline void LogFailure(const std::string& where, const std::string& what) {
    ULog::Log(ULog::kFacilityUser, ULog::kLevelDebug, where, what);
}

// A check already known to have failed: logs it at "debug" and throws E.
//   if (!ok) Raise<std::runtime_error>(QUOR_WHERE, "what went wrong");
template <class E>
[[noreturn]] void Raise(const std::string& where, const std::string& what) {
    LogFailure(where, what);
    throw E(what);
}

// Level 8 ("debug") for a failed condition, 0 ("none": never written) otherwise.
constexpr std::uint8_t CheckLevel(bool failed) {
    return failed ? ULog::kLevelDebug : ULog::kLevelNone;
}

// The place of a check: the source unit's name without folder or extension
// (or the class name given instead of a file), ":" and the line. The one
// way to name a place; QUOR_WHERE names the current line.
std::string CheckWhere(const char* file, int line);
#define QUOR_WHERE (::CheckWhere(__FILE__, __LINE__))
// The current line under a class's name, where that names the place.
#define QUOR_WHERE_AS(name) (::CheckWhere(name, __LINE__))

// Message of a failed operating-system call: the place, then
// ": GetLastError() returned " and the error number in unsigned decimal.
std::string SystemErrorText(const std::string& where, std::uint32_t error);

inline const char* const kNilValueNotExpected = "Nil value not expected";
