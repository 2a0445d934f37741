#pragma once

// Big-endian numbers of the Hotline wires: every writer builds them with
// ToBytes, every reader takes them with ReadBigEndian16/32. The readers do
// not check bounds; their callers have.

#include <cstdint>
#include <string>

namespace UHotline {

inline std::string ToBytes(std::uint16_t value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

inline std::string ToBytes(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

inline std::uint16_t ReadBigEndian16(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

inline std::uint32_t ReadBigEndian32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
           std::uint32_t{b[3]};
}

}  // namespace UHotline
