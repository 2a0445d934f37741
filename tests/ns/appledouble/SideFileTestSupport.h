#pragma once

// What the AppleDouble tests share: a side file in memory that can be made
// to fail, builders of side-file bytes, and a holder that releases.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/stream/Stream.h"
#include "tests/support/MemoryStream.h"
#include "ns/appledouble/AppleDoubleReader.h"
#include "tests/support/TestSupport.h"

namespace adtest {

using u64 = std::uint64_t;
using u32 = std::uint32_t;

using quortest::CMemoryStream;
using quortest::Held;

inline std::string Be32(u32 value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}
inline std::string Be16(std::uint16_t value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value)};
}
inline u32 ReadBe32(const std::string& bytes, u64 at) {
    u32 value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

struct Descriptor {
    u32 id, offset, length;
};

// Magic, version, zero filler, the count and the descriptors, padded with
// zeros to size (when larger).
inline std::string SideFile(const std::vector<Descriptor>& descriptors, u64 size = 0,
                            u32 version = 1, u32 magic = 0x00051607) {
    std::string bytes = Be32(magic) + Be32(version) + std::string(16, '\0') +
                        Be16(static_cast<std::uint16_t>(descriptors.size()));
    for (const Descriptor& d : descriptors) bytes += Be32(d.id) + Be32(d.offset) + Be32(d.length);
    if (bytes.size() < size) bytes.resize(size, '\0');
    return bytes;
}

// Writes data at offset, growing the bytes as needed.
inline std::string& Put(std::string& bytes, u64 offset, const std::string& data) {
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size(), '\0');
    bytes.replace(offset, data.size(), data);
    return bytes;
}

// The descriptors as the file holds them now.
inline std::vector<Descriptor> StoredDescriptors(const std::string& bytes) {
    std::vector<Descriptor> found;
    const u32 count = static_cast<unsigned char>(bytes.at(24)) << 8 |
                      static_cast<unsigned char>(bytes.at(25));
    for (u32 i = 0; i < count; ++i) {
        const u64 at = 26 + 12 * i;
        found.push_back({ReadBe32(bytes, at), ReadBe32(bytes, at + 4), ReadBe32(bytes, at + 8)});
    }
    return found;
}

inline bool operator==(const Descriptor& a, const Descriptor& b) {
    return a.id == b.id && a.offset == b.offset && a.length == b.length;
}
inline std::ostream& operator<<(std::ostream& out, const Descriptor& d) {
    return out << "{id " << d.id << ", offset " << d.offset << ", length " << d.length << "}";
}

// Bytes that differ from their neighbours, so a misplaced byte shows.
inline std::string Pattern(size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    unsigned value = seed;
    for (char& c : bytes) {
        value = value * 1103515245u + 12345u;
        c = static_cast<char>(value >> 16);
    }
    return bytes;
}

using quortest::ThrownMessage;

}  // namespace adtest
