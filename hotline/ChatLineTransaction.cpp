/*
 * Appends a complete chat message transaction to a caller's buffer, writing the bytes directly in
 * wire order.
 */
#include "hotline/ChatLineTransaction.h"

#include <algorithm>

#include "hotline/FieldIds.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlineBytes.h"
#include "hotline/HotlineTask.h"
#include "hotline/TransactionIds.h"

namespace UHotline {

namespace {

void AppendFieldHead(std::string& out, std::uint16_t id, std::size_t size) {
    out += ToBytes(id);
    out += ToBytes(static_cast<std::uint16_t>(size));
}

}  // namespace

void AppendChatLineTransaction(std::string& out, std::uint32_t id, std::uint32_t chatID, const std::string& line) {
    // A longer line is cut, not refused; the field head has only 16 bits for the size.
    const std::size_t lineSize = std::min(line.size(), CHotlineTask::kMaxFieldSize);
    std::string chat;  // 2 or 4 bytes: no allocation
    CHotlineNumber(chatID).Serialize(chat);
    // The field count, then a 4-byte head and the data for each field: a 5-byte line with a 2-byte
    // chat ID gives 2 + 4 + 5 + 4 + 2 = 17.
    const auto dataSize = static_cast<std::uint32_t>(2 + 4 + lineSize + 4 + chat.size());
    out += ToBytes(std::uint16_t{0});
    out += ToBytes(kTranChatMessage);
    out += ToBytes(id);
    out += ToBytes(std::uint32_t{0});
    out += ToBytes(dataSize);
    out += ToBytes(dataSize);
    out += ToBytes(std::uint16_t{2});
    AppendFieldHead(out, kFieldData, lineSize);
    out.append(line, 0, lineSize);
    AppendFieldHead(out, kFieldChatId, chat.size());
    out += chat;
}

}  // namespace UHotline
