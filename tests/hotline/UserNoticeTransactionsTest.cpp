/*
 * Checks that the two functions appending user-change and user-delete notifications directly to a
 * string produce the same bytes as a CHotlineTask built from the same values and serialized. One
 * test compares the two ways over edge values; the other pins the exact bytes, so that a mistake
 * shared by both ways would still show.
 */
#include <gtest/gtest.h>

#include <string>

#include "hotline/FieldIds.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlineTask.h"
#include "hotline/TransactionIds.h"
#include "hotline/UserNoticeTransactions.h"
#include "tests/hotline/HotlineTestBytes.h"

namespace {

using namespace UHotline;

// What the general transaction writer makes of the same notifications.
std::string ChangeAsTask(std::uint32_t id, std::uint16_t userID, std::int16_t icon, std::uint16_t flags,
                         const std::string& name) {
    // The fields go in with the name last, yet it is expected first on the wire, where they stand
    // by ascending ID: 0x66, 0x67, 0x68, 0x70.
    CHotlineTask task(0, kTranNotifyUserChange, id, 0);
    task.AddObject(kFieldUserId, CHotlineNumber(userID));
    task.AddObject(kFieldUserIconId, CHotlineNumber(icon));
    task.AddObject(kFieldUserFlags, CHotlineNumber(flags));
    task.AddObject(kFieldUserName, CHotlineString(name));
    std::string out;
    task.Serialize(out);
    return out;
}

std::string DeleteAsTask(std::uint32_t id, std::uint16_t userID) {
    CHotlineTask task(0, kTranNotifyUserDelete, id, 0);
    task.AddObject(kFieldUserId, CHotlineNumber(userID));
    std::string out;
    task.Serialize(out);
    return out;
}

// Numbers of 2 and 4 bytes (an ID or flags from 0x8000 on, a negative icon)
// and names up to past the longest a field holds.
TEST(UserNoticeTransactions, WriteWhatTheTransactionWriterWrites) {
    const std::string longest(CHotlineTask::kMaxFieldSize, 'x');
    struct Case {
        std::uint32_t id;
        std::uint16_t userID;
        std::int16_t icon;
        std::uint16_t flags;
        std::string name;
    };
    // The last two names are exactly the limit and one character over it; whatever the general
    // writer does with the extra character, the direct one must do too.
    const Case cases[] = {
        {1, 1, 0, 0, "Bob"},        {7, 0x7FFF, 32767, 0x7FFF, ""},  {0xFFFFFFFF, 0x8000, -1, 0x8000, "a b"},
        {2, 0xFFFF, -32768, 0xFFFF, longest}, {3, 2, 128, 0x0020, longest + "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.userID) + " " + std::to_string(c.icon) + " " + std::to_string(c.name.size()));
        // Text already in the string must survive, since the functions append and do not start
        // afresh.
        std::string out = "before";
        AppendUserChangeTransaction(out, c.id, c.userID, c.icon, c.flags, c.name);
        EXPECT_EQ(hltest::Hex(out), hltest::Hex("before" + ChangeAsTask(c.id, c.userID, c.icon, c.flags, c.name)));
        out = "before";
        AppendUserDeleteTransaction(out, c.id, c.userID);
        EXPECT_EQ(hltest::Hex(out), hltest::Hex("before" + DeleteAsTask(c.id, c.userID)));
    }
}

// The change has a body of 0x1A, or 26 bytes: 2 for the field count, then four fields of 6 bytes,
// each with a 2-byte ID, a 2-byte length and 2 bytes of data. The delete has one such field, hence
// 8. It follows directly in the same string.
TEST(UserNoticeTransactions, ByteForByte) {
    std::string out;
    AppendUserChangeTransaction(out, 9, 3, 128, 0x0002, "Al");
    AppendUserDeleteTransaction(out, 10, 3);
    EXPECT_EQ(hltest::Hex(out),
              hltest::Hex(hltest::Bytes("00 00 01 2D 00 00 00 09 00 00 00 00 00 00 00 1A 00 00 00 1A"
                                        "00 04 00 66 00 02 41 6C 00 67 00 02 00 03 00 68 00 02 00 80 00 70 00 02 00 02"
                                        "00 00 01 2E 00 00 00 0A 00 00 00 00 00 00 00 08 00 00 00 08"
                                        "00 01 00 67 00 02 00 03")));
}

}  // namespace
