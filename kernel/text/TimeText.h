#pragma once

#include <ctime>
#include <string>

// Times as text. No state: any thread.

// The local time in the C library's asctime layout, without its line end:
// "Wed Jan  2 03:04:05 2024", the day of the month right-aligned in three
// columns. The runtime's own ctime writes a one-digit day with a leading
// zero instead of a blank.
std::string LocalTimeText(std::time_t when);
