#pragma once

// The user change (301) and user delete (302) notifications written
// straight into a buffer: the same bytes as a CHotlineTask with the same
// fields, without building one. Every arrival and departure goes to every
// user present, and under Wine every allocation takes the one heap lock
// that all the peers' threads share.

#include <cstdint>
#include <string>

namespace UHotline {

// Appends the transaction: flags 0, type 301, the ID, error 0, then fields
// 102 the name (cut to the longest value a field holds), 103 the user's
// Hotline ID, 104 the icon and 112 the flags.
void AppendUserChangeTransaction(std::string& out, std::uint32_t id, std::uint16_t userID, std::int16_t icon,
                                 std::uint16_t flags, const std::string& name);
// Appends the transaction: flags 0, type 302, the ID, error 0, field 103
// the user's Hotline ID.
void AppendUserDeleteTransaction(std::string& out, std::uint32_t id, std::uint16_t userID);

}  // namespace UHotline
