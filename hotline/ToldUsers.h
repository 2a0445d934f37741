#pragma once

// The users a client was told of, each as it was last told: the icon,
// flags and name of its entry, by slot. Every connection keeps one with an
// entry for every other user, so an entry is small: 12 bytes in one sorted
// array, each name after its length in one buffer (a map spent over 100
// bytes on each, and entries holding their own strings 40, at 1,000 users
// 40 KiB a connection). The Hotline ID is the slot's own while it lives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace UHotline {

class CToldUsers {
public:
    // True when the user was told with exactly these values.
    bool IsToldAs(std::uint32_t slotID, std::uint16_t icon, std::uint16_t flags, std::string_view name) const;
    void Remember(std::uint32_t slotID, std::uint16_t icon, std::uint16_t flags, std::string_view name);
    // Room for this many users and name bytes in all, made at once: a list
    // told whole grows the arrays once, not by steps that each leave the
    // last block behind.
    void Expect(std::size_t users, std::size_t nameBytes);
    // False when the user was never told.
    bool Forget(std::uint32_t slotID);
    // The name last told, valid until the next change; none for a user never told.
    std::optional<std::string_view> NameOf(std::uint32_t slotID) const;
    std::size_t Count() const { return users_.size(); }
    // The bytes the names and their lengths take, those no longer told among them.
    std::size_t NameBytes() const { return names_.size(); }

private:
    struct CUser {
        std::uint32_t slotID;
        std::uint32_t nameAt;  // its length's first byte in names_
        std::uint16_t icon;
        std::uint16_t flags;
    };

    std::vector<CUser>::const_iterator Find(std::uint32_t slotID) const;
    std::vector<CUser>::iterator Place(std::uint32_t slotID);
    std::string_view NameIn(const CUser& user) const;
    // Its length and bytes, as the buffer holds them.
    std::size_t StoredSize(const CUser& user) const;
    void StoreName(CUser& user, std::string_view name);
    void Unused(std::size_t bytes);

    std::vector<CUser> users_;  // by slot
    std::vector<char> names_;
    std::size_t unusedNameBytes_ = 0;  // of names changed or forgotten
};

}  // namespace UHotline
