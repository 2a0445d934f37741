#pragma once

#include <cstdint>
#include <cstring>

// Network byte order without the socket headers: the bytes as they lie in
// memory, most significant first, whatever the host's own order.
inline std::uint16_t NetworkToHost16(std::uint16_t value) {
    unsigned char bytes[2];
    std::memcpy(bytes, &value, sizeof bytes);
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}
