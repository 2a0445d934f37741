/*
 * Keeps a string map in a single byte string: entries in name order, each a name and a value with
 * its length in front. Reading walks the entries from the first one, without an index. Merge
 * builds a new block beside the old one and keeps the name order, on which both Find and the next
 * Merge depend.
 */
#include "kernel/text/PackedStrings.h"

namespace UPackedStrings {

// One byte for every 7 bits, and one for length 0: 127 takes 1 byte, 128 takes 2.
std::size_t LengthSize(std::size_t length) {
    std::size_t size = 1;
    while (length >>= 7) ++size;
    return size;
}

// The length comes low group first, and a set high bit announces another byte: AC 02 is 44 + 256 =
// 300. There is no bounds check, so at must stand on a complete entry part. The view points into
// data and copies nothing.
std::string_view ReadText(const char* data, std::size_t& at) {
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(data[at++]);
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) break;
    }
    const std::string_view text(data + at, length);
    at += length;
    return text;
}

}  // namespace UPackedStrings

using UPackedStrings::AppendLength;
using UPackedStrings::LengthSize;
using UPackedStrings::ReadText;

CPackedStringMap::CPackedStringMap(const StringMap& map) { Merge(map); }

template <class Visit>
void CPackedStringMap::ForEach(Visit visit) const {
    const char* const data = bytes_.data();
    for (std::size_t at = 0; at < bytes_.size();) {
        const std::string_view name = ReadText(data, at);
        const std::string_view value = ReadText(data, at);
        if (!visit(name, value)) return;
    }
}

std::size_t CPackedStringMap::EntrySize(std::string_view name, std::string_view value) {
    return LengthSize(name.size()) + name.size() + LengthSize(value.size()) + value.size();
}

void CPackedStringMap::Append(std::string& bytes, std::string_view name, std::string_view value) {
    AppendLength(bytes, name.size());
    bytes.append(name);
    AppendLength(bytes, value.size());
    bytes.append(value);
}

std::optional<std::string_view> CPackedStringMap::Find(std::string_view name) const {
    std::optional<std::string_view> found;
    ForEach([&](std::string_view entryName, std::string_view value) {
        // Names are sorted, so the first one not below name settles the search. The view found is
        // valid only until bytes_ changes.
        if (entryName < name) return true;
        if (entryName == name) found = value;
        return false;
    });
    return found;
}

void CPackedStringMap::Merge(const StringMap& entries) {
    if (entries.empty()) return;
    // Both in name order: one pass sizes the result, a second writes it.
    auto merge = [&](auto emit) {
        // Starts afresh on each pass, so that the sizing and the writing see the same entries.
        auto next = entries.begin();
        ForEach([&](std::string_view name, std::string_view value) {
            for (; next != entries.end() && std::string_view(next->first) < name; ++next)
                emit(next->first, next->second);
            // On equal names the new value wins: a=1, c=3 merged with b=2, c=4 gives a=1, b=2,
            // c=4.
            if (next != entries.end() && std::string_view(next->first) == name) {
                emit(next->first, next->second);
                ++next;
            } else {
                emit(name, value);
            }
            return true;
        });
        // Entries behind the last stored name, or all of them when the block was empty.
        for (; next != entries.end(); ++next) emit(next->first, next->second);
    };
    std::size_t size = 0;
    merge([&](std::string_view name, std::string_view value) { size += EntrySize(name, value); });
    // Exactly: a user record keeps its block as long as the user stays.
    std::string merged;
    merged.reserve(size);
    // The old block is still being read here, so it is replaced only afterwards.
    merge([&](std::string_view name, std::string_view value) { Append(merged, name, value); });
    bytes_.swap(merged);
}

StringMap CPackedStringMap::ToMap() const {
    StringMap map;
    ForEach([&](std::string_view name, std::string_view value) {
        // Names arrive in order, so the end is the right hint and spares a search.
        map.emplace_hint(map.end(), name, value);
        return true;
    });
    return map;
}
