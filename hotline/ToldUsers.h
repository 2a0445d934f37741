#pragma once

// The users a client was told of, each as it was last told: the icon,
// flags and name of its entry, by slot. Every connection keeps one with an
// entry for every other user, so an entry is small and they lie in one
// sorted array (a map spent over 100 bytes on each, at 1,000 users nearly
// 100 KiB a connection). The Hotline ID is the slot's own while it lives.

#include <cstdint>
#include <string>
#include <vector>

namespace UHotline {

class CToldUsers {
public:
    // True when the user was told with exactly these values.
    bool IsToldAs(std::uint32_t slotID, std::uint16_t icon, std::uint16_t flags, const std::string& name) const;
    void Remember(std::uint32_t slotID, std::uint16_t icon, std::uint16_t flags, const std::string& name);
    // False when the user was never told.
    bool Forget(std::uint32_t slotID);
    // The name last told; null for a user never told.
    const std::string* NameOf(std::uint32_t slotID) const;
    std::size_t Count() const { return users_.size(); }

private:
    struct CUser {
        std::string name;
        std::uint32_t slotID;
        std::uint16_t icon;
        std::uint16_t flags;
    };

    std::vector<CUser>::const_iterator Find(std::uint32_t slotID) const;
    std::vector<CUser>::iterator Place(std::uint32_t slotID);

    std::vector<CUser> users_;  // by slot
};

}  // namespace UHotline
