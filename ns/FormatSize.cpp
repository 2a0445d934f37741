#include "ns/FormatSize.h"

#include <cstdio>

namespace UNS {

namespace {

struct Unit {
    std::uint64_t threshold;  // more bytes than this use the unit
    double divisor;
    const char* format;
};

// Largest first; the unit is chosen by powers of 1000, the value divided by
// powers of 1024.
const Unit kUnits[] = {
    {1000000000000ULL, 1024.0 * 1024.0 * 1024.0 * 1024.0, "%.02f Tb"},
    {1000000000ULL, 1024.0 * 1024.0 * 1024.0, "%.02f Gb"},
    {1000000ULL, 1024.0 * 1024.0, "%.02f Mb"},
    {1000ULL, 1024.0, "%.02f Kb"},
};

}  // namespace

std::string FormatSize(std::uint64_t bytes) {
    for (const Unit& unit : kUnits) {
        if (bytes > unit.threshold) {
            char text[64];
            std::snprintf(text, sizeof text, unit.format, static_cast<double>(bytes) / unit.divisor);
            return text;
        }
    }
    if (bytes == 1) return "1 byte";
    return std::to_string(bytes) + " bytes";
}

}  // namespace UNS
