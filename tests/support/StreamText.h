#pragma once

// Stream bytes as text for the tests of every stream class.

#include <cstdint>
#include <string>

#include "kernel/stream/Stream.h"

namespace quortest {

// Up to count bytes from the current position; throws what Read throws.
inline std::string ReadText(UNS::CStream& stream, std::uint64_t count) {
    std::string bytes(count, '\0');
    stream.Read(count, &bytes[0]);
    bytes.resize(count);
    return bytes;
}

// The number of bytes Write reports written.
inline std::uint64_t WriteText(UNS::CStream& stream, const std::string& text) {
    std::uint64_t count = text.size();
    stream.Write(count, text.data());
    return count;
}

}  // namespace quortest
