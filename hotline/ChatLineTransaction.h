#pragma once

// The chat line notification (106) written straight into a buffer: the
// same bytes as a CHotlineTask with fields 101 and 114, without building
// one. A chat line goes to every member of the chat, and under Wine every
// allocation takes the one heap lock that all the peers' threads share.

#include <cstdint>
#include <string>

namespace UHotline {

// Appends the transaction: flags 0, type 106, the ID, error 0, field 101
// the line (cut to the longest value a field holds), field 114 the chat.
void AppendChatLineTransaction(std::string& out, std::uint32_t id, std::uint32_t chatID, const std::string& line);

}  // namespace UHotline
