#pragma once

// The bits of the open mode that every opening of file data takes, and the
// access they ask for: reading with in, writing with out or app.

#include <cstdint>

namespace UNS {

constexpr std::uint8_t kOpenApp = 0x01;     // writable, positioned at the end once
constexpr std::uint8_t kOpenBinary = 0x04;  // no effect on a stream
constexpr std::uint8_t kOpenIn = 0x08;      // readable
constexpr std::uint8_t kOpenOut = 0x10;     // writable
constexpr std::uint8_t kOpenTrunc = 0x20;   // emptied when opened

constexpr bool IsReadableMode(std::uint8_t mode) { return (mode & kOpenIn) != 0; }
constexpr bool IsWritableMode(std::uint8_t mode) { return (mode & (kOpenOut | kOpenApp)) != 0; }

}  // namespace UNS
