/*
 * Writes a time from fixed English name tables, so the locale does not change the wording.
 */
#include "kernel/text/TimeText.h"

#include <cstdio>

std::string LocalTimeText(std::time_t when) {
    static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Zeroed first because localtime returns null for a time it cannot convert; the text is then
    // "Sun Jan  0 00:00:00 1900".
    std::tm local{};
    if (const std::tm* converted = std::localtime(&when)) local = *converted;  // the runtime's is per thread
    char text[64];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kWeekdays[local.tm_wday % 7],
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900);
    return text;
}
