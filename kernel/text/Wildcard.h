#pragma once

#include <string>

// Wildcard patterns. No state: any thread.

// "*" any run, "?" one character, "%" a run of non-blanks, "\" the next
// character literally; case matters.
bool WildcardMatch(const std::string& pattern, const std::string& text);
