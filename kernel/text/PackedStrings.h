#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/text/StringUtils.h"

// Lengths kept before the bytes they count, seven bits to a byte, the high
// bit set on every byte but the last: one byte for any text under 128.
namespace UPackedStrings {

std::size_t LengthSize(std::size_t length);
// Bytes: a std::string or std::vector<char>.
template <class Bytes>
void AppendLength(Bytes& bytes, std::size_t length) {
    do {
        const auto low = static_cast<unsigned char>(length & 0x7F);
        length >>= 7;
        bytes.push_back(static_cast<char>(length != 0 ? low | 0x80 : low));
    } while (length != 0);
}
// The text whose length starts at at; at moves past the text.
std::string_view ReadText(const char* data, std::size_t& at);

}  // namespace UPackedStrings

// Names and their values, by name, in one block: a map spends a node of
// over 100 bytes on each entry, and every logged-in user's record holds a
// dozen short ones and shares its privileges. No lock: callers guard it.
class CPackedStringMap {
public:
    CPackedStringMap() = default;
    explicit CPackedStringMap(const StringMap& map);

    // None when absent.
    std::optional<std::string_view> Find(std::string_view name) const;
    bool Contains(std::string_view name) const { return Find(name).has_value(); }
    // Adds or overwrites; removes nothing.
    void Merge(const StringMap& entries);
    StringMap ToMap() const;
    bool operator==(const CPackedStringMap& other) const { return bytes_ == other.bytes_; }
    bool operator!=(const CPackedStringMap& other) const { return bytes_ != other.bytes_; }

private:
    // Calls visit(name, value) in name order until it returns false.
    template <class Visit>
    void ForEach(Visit visit) const;
    static std::size_t EntrySize(std::string_view name, std::string_view value);
    static void Append(std::string& bytes, std::string_view name, std::string_view value);

    std::string bytes_;
};
