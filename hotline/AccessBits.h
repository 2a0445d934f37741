#pragma once

// The 8-byte access bitmap of field 110 and the user flags of field 112.
// Bit 0 is the most significant bit of the first byte. Pure functions of
// their arguments.

#include <cstdint>
#include <string>

#include "kernel/text/StringUtils.h"

namespace UUserlist {
class CUser;
}

namespace UHotline {

constexpr std::size_t kAccessBitmapSize = 8;

// Every one of the 32 privileges with a bit, "yes" or "no"; bytes after the
// eighth are ignored, fewer than 8 are a std::runtime_error.
StringMap AccessBitsToPrivileges(const std::string& bitmap);
// 8 bytes; a bit is set only for a value of exactly "yes".
std::string PrivilegesToAccessBits(const StringMap& privileges);

enum : std::uint16_t {
    kUserFlagAway = 0x0001,
    kUserFlagAdmin = 0x0002,       // may kick users
    kUserFlagDeaf = 0x0004,
    kUserFlagNoChat = 0x0008,
    kUserFlagAllAccess = 0x0010,   // every privilege, the agreement one aside
    kUserFlagNoAccess = 0x0020,
};

// The flags word shown for the user in user entries and notifications.
std::uint16_t GetUserFlags(const UUserlist::CUser& user);

// What a user entry shows of a user, read from the user's description
// (CUser::Describe) as the CUser made from it would give it.
struct UserEntryFields {
    std::int16_t icon = 0;
    std::uint16_t flags = 0;
    std::string name;
    // The privilege "invisible" is "yes".
    bool invisible = false;
};
UserEntryFields ReadUserEntryFields(const std::string& description);

}  // namespace UHotline
