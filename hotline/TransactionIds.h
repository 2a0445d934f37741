#pragma once

// Hotline transaction types that more than one unit names.

#include <cstdint>

namespace UHotline {

constexpr std::uint16_t kTranLogin = 107;
constexpr std::uint16_t kTranShowAgreement = 109;
constexpr std::uint16_t kTranAgreed = 121;

}  // namespace UHotline
