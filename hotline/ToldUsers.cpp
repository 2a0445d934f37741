#include "hotline/ToldUsers.h"

#include <algorithm>

namespace UHotline {

namespace {

// Where the slot's user is or would go.
template <class Users>
auto PlaceIn(Users& users, std::uint32_t slotID) {
    return std::lower_bound(users.begin(), users.end(), slotID,
                            [](const auto& user, std::uint32_t id) { return user.slotID < id; });
}

}  // namespace

std::vector<CToldUsers::CUser>::iterator CToldUsers::Place(std::uint32_t slotID) { return PlaceIn(users_, slotID); }

std::vector<CToldUsers::CUser>::const_iterator CToldUsers::Find(std::uint32_t slotID) const {
    const auto place = PlaceIn(users_, slotID);
    return place != users_.end() && place->slotID == slotID ? place : users_.end();
}

bool CToldUsers::IsToldAs(std::uint32_t slotID, std::uint16_t icon, std::uint16_t flags,
                          const std::string& name) const {
    const auto told = Find(slotID);
    return told != users_.end() && told->icon == icon && told->flags == flags && told->name == name;
}

void CToldUsers::Remember(std::uint32_t slotID, std::uint16_t icon, std::uint16_t flags, const std::string& name) {
    auto place = Place(slotID);
    if (place != users_.end() && place->slotID == slotID) {
        place->icon = icon;
        place->flags = flags;
        place->name = name;
        return;
    }
    // Grown by an eighth, not doubled: every connection holds one of these.
    if (users_.size() == users_.capacity()) {
        const auto at = place - users_.begin();
        users_.reserve(users_.size() + users_.size() / 8 + 8);
        place = users_.begin() + at;
    }
    users_.insert(place, CUser{name, slotID, icon, flags});
}

bool CToldUsers::Forget(std::uint32_t slotID) {
    const auto told = Find(slotID);
    if (told == users_.end()) return false;
    users_.erase(told);
    return true;
}

const std::string* CToldUsers::NameOf(std::uint32_t slotID) const {
    const auto told = Find(slotID);
    return told == users_.end() ? nullptr : &told->name;
}

}  // namespace UHotline
