/*
 * Holds a dedicated writer of chat lines to the output of the general transaction writer, and then
 * to one transaction spelled out in bytes. The two must agree on number widths, field order and
 * lines above the field size limit. The dedicated writer appends, so text already in the buffer
 * has to stay in front.
 */
#include <gtest/gtest.h>

#include <string>

#include "hotline/ChatLineTransaction.h"
#include "hotline/FieldIds.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlineTask.h"
#include "hotline/TransactionIds.h"
#include "tests/hotline/HotlineTestBytes.h"

namespace {

using namespace UHotline;

// What the general transaction writer makes of the same notification.
std::string AsTask(std::uint32_t id, std::uint32_t chatID, const std::string& line) {
    CHotlineTask task(0, kTranChatMessage, id, 0);
    task.AddObject(kFieldChatId, CHotlineNumber(chatID));
    task.AddObject(kFieldData, CHotlineString(line));
    std::string out;
    task.Serialize(out);
    return out;
}

TEST(ChatLineTransaction, WritesWhatTheTransactionWriterWrites) {
    const std::string longest(CHotlineTask::kMaxFieldSize, 'x');
    struct Case {
        std::uint32_t id, chatID;
        std::string line;
    };
    // Chat ID 32767 fits in two bytes and 32768 takes four. The last two lines exceed the size
    // limit by one and two bytes.
    const Case cases[] = {
        {1, 0, "\r<Bob> hi"},     {7, 32767, ""},         {0xFFFFFFFF, 32768, "\r"},
        {2, 0xFFFFFFFF, "a\rb"},  {3, 5, longest},        {4, 5, longest + "y"},
        {5, 0, longest + "yz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chatID) + " " + std::to_string(c.line.size()));
        std::string out = "before";
        AppendChatLineTransaction(out, c.id, c.chatID, c.line);
        EXPECT_EQ(hltest::Hex(out), hltest::Hex("before" + AsTask(c.id, c.chatID, c.line)));
    }
}

TEST(ChatLineTransaction, ByteForByte) {
    std::string out;
    AppendChatLineTransaction(out, 9, 3, "\r<A> b");
    // The size 0x12 is 18: 2 for the field count, 4 + 6 for the text and 4 + 2 for the chat ID,
    // which comes second although AsTask adds it first.
    EXPECT_EQ(hltest::Hex(out), hltest::Hex(hltest::Bytes("00 00 00 6A 00 00 00 09 00 00 00 00 00 00 00 12 00 00 00 12"
                                                          "00 02 00 65 00 06 0D 3C 41 3E 20 62 00 72 00 02 00 03")));
}

}  // namespace
