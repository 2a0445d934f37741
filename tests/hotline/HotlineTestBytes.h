#pragma once

// Byte vectors of the Hotline tests written as hexadecimal text.

#include <cstdint>
#include <cstdio>
#include <string>

#include "hotline/HotlineBytes.h"

namespace hltest {

// "07 70 00 00" to its bytes; blanks between the pairs are optional.
inline std::string Bytes(const std::string& hex) {
    std::string bytes;
    int high = -1;
    for (char c : hex) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else continue;
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high << 4 | digit);
            high = -1;
        }
    }
    return bytes;
}

// The bytes as "07 70 00 00", for readable failures.
inline std::string Hex(const std::string& bytes) {
    std::string text;
    char pair[4];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", c);
        text += pair;
    }
    return text;
}

// One field as it lies in a data part: ID, size, value.
inline std::string Field(std::uint16_t id, const std::string& value) {
    return UHotline::ToBytes(id) + UHotline::ToBytes(static_cast<std::uint16_t>(value.size())) + value;
}

// A whole transaction: header with both sizes equal, then the data part.
inline std::string Transaction(std::uint16_t flags, std::uint16_t type, std::uint32_t id,
                               std::uint32_t error, const std::string& data) {
    using UHotline::ToBytes;
    const auto size = static_cast<std::uint32_t>(data.size());
    return ToBytes(flags) + ToBytes(type) + ToBytes(id) + ToBytes(error) + ToBytes(size) + ToBytes(size) +
           data;
}

}  // namespace hltest
