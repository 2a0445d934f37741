/*
 * Remembers what a client was last told about each user, so that callers can tell whether an
 * update would be news. Entries stay sorted by slot and point by offset into one shared name
 * buffer. New names are appended there; a replaced or forgotten name leaves its bytes behind, and
 * Unused counts these until a rebuild pays off. Nothing here locks, so calls on one object must
 * not overlap.
 */
#include "hotline/ToldUsers.h"

#include <algorithm>

#include "kernel/text/PackedStrings.h"

namespace UHotline {

using UPackedStrings::AppendLength;
using UPackedStrings::LengthSize;

namespace {

// Where the slot's user is or would go.
template <class Users>
auto PlaceIn(Users& users, std::uint32_t slotID) {
    // A binary search, correct while the array is sorted by slot. With slots 3, 7 and 9, asking
    // for 8 gives the place of 9, where 8 would be inserted.
    return std::lower_bound(users.begin(), users.end(), slotID,
                            [](const auto& user, std::uint32_t id) { return user.slotID < id; });
}

// Grown by an eighth, not doubled: every connection holds these.
template <class Items>
void MakeRoom(Items& items, std::size_t more) {
    if (items.size() + more <= items.capacity()) return;
    // With 80 items in a full array and one more to come, this reserves 98: 80, an eighth of it
    // and 8.
    items.reserve(std::max(items.size() + more, items.size() + items.size() / 8 + 8));
}

// Names changed or forgotten are let go once they are half the buffer.
constexpr std::size_t kUnusedBytesBeforeCompacting = 256;

}  // namespace

std::string_view CToldUsers::NameIn(const CUser& user) const {
    std::size_t at = user.nameAt;
    return UPackedStrings::ReadText(names_.data(), at);
}

std::size_t CToldUsers::StoredSize(const CUser& user) const {
    const std::size_t length = NameIn(user).size();
    return LengthSize(length) + length;
}

void CToldUsers::Expect(std::size_t users, std::size_t nameBytes) {
    users_.reserve(users);
    // Counts one length byte for each name. A low estimate does no harm, as StoreName makes room
    // itself.
    names_.reserve(nameBytes + users);
}

std::vector<CToldUsers::CUser>::iterator CToldUsers::Place(std::uint32_t slotID) { return PlaceIn(users_, slotID); }

std::vector<CToldUsers::CUser>::const_iterator CToldUsers::Find(std::uint32_t slotID) const {
    const auto place = PlaceIn(users_, slotID);
    return place != users_.end() && place->slotID == slotID ? place : users_.end();
}

bool CToldUsers::IsToldAs(std::uint32_t slotID, std::uint16_t icon, std::uint16_t flags,
                          std::string_view name) const {
    const auto told = Find(slotID);
    return told != users_.end() && told->icon == icon && told->flags == flags && NameIn(*told) == name;
}

void CToldUsers::StoreName(CUser& user, std::string_view name) {
    MakeRoom(names_, LengthSize(name.size()) + name.size());
    user.nameAt = static_cast<std::uint32_t>(names_.size());
    AppendLength(names_, name.size());
    names_.insert(names_.end(), name.begin(), name.end());
}

void CToldUsers::Remember(std::uint32_t slotID, std::uint16_t icon, std::uint16_t flags, std::string_view name) {
    auto place = Place(slotID);
    if (place != users_.end() && place->slotID == slotID) {
        place->icon = icon;
        place->flags = flags;
        if (NameIn(*place) == name) return;
        // Measured before StoreName points the entry at the new name; afterwards the old length
        // could not be found.
        const std::size_t old = StoredSize(*place);
        StoreName(*place, name);
        Unused(old);
        return;
    }
    if (users_.size() == users_.capacity()) {
        // Growing the array invalidates the iterator, so the position is carried over as an index.
        const auto at = place - users_.begin();
        MakeRoom(users_, 1);
        place = users_.begin() + at;
    }
    CUser user{slotID, 0, icon, flags};
    StoreName(user, name);
    users_.insert(place, user);
}

bool CToldUsers::Forget(std::uint32_t slotID) {
    const auto told = Find(slotID);
    if (told == users_.end()) return false;
    const std::size_t stored = StoredSize(*told);
    users_.erase(told);
    // Called after the erase, so a rebuild copies the remaining users' names and not this one.
    Unused(stored);
    return true;
}

// Compacting moves every name: a name given out by NameOf is valid only
// until the next change.
void CToldUsers::Unused(std::size_t bytes) {
    unusedNameBytes_ += bytes;
    // With 700 bytes in the buffer, 300 unused ones are left alone (600 is below 700), while 350
    // start a rebuild.
    if (unusedNameBytes_ < kUnusedBytesBeforeCompacting || unusedNameBytes_ * 2 < names_.size()) return;
    std::vector<char> kept;
    kept.reserve(names_.size() - unusedNameBytes_ + names_.size() / 8);
    for (CUser& user : users_) {
        const auto from = names_.begin() + user.nameAt;
        // The size is read through the old offset, so it has to come before nameAt is changed.
        const auto size = static_cast<std::ptrdiff_t>(StoredSize(user));
        user.nameAt = static_cast<std::uint32_t>(kept.size());
        kept.insert(kept.end(), from, from + size);
    }
    names_.swap(kept);
    unusedNameBytes_ = 0;
}

std::optional<std::string_view> CToldUsers::NameOf(std::uint32_t slotID) const {
    const auto told = Find(slotID);
    if (told == users_.end()) return std::nullopt;
    return NameIn(*told);
}

}  // namespace UHotline
