#pragma once

// Field numbers of Hotline transactions that more than one unit names.

#include <cstdint>

namespace UHotline {

constexpr std::uint16_t kFieldErrorText = 100;
constexpr std::uint16_t kFieldUserId = 103;
constexpr std::uint16_t kFieldUserAccess = 110;
constexpr std::uint16_t kFieldUserFlags = 112;

}  // namespace UHotline
