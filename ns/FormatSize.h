#pragma once

#include <cstdint>
#include <string>

namespace UNS {

// A byte count as people read it: "1 byte", "999 bytes", "1.00 Kb" ...
// units chosen by powers of 1000, values divided by powers of 1024.
std::string FormatSize(std::uint64_t bytes);

}  // namespace UNS
