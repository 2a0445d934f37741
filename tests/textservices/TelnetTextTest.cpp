/*
 * Checks the text that telnet users and Tcl shell users get to see. Byte-level helpers are tested
 * first, then two tables pair a slot message with the line each kind of peer makes of it, where an
 * empty string means the message gives no line. Two small helpers build the message data that
 * carries several words or a user's description.
 */
#include <gtest/gtest.h>

#include <string>

#include "kernel/slots/SlotMessage.h"
#include "kernel/text/WordLists.h"
#include "services/AccountManager.h"
#include "services/Chat.h"
#include "services/NewsManager.h"
#include "services/UserArrival.h"
#include "services/UserMessages.h"
#include "services/Userlist.h"
#include "textservices/TclShell.h"
#include "textservices/TelnetChat.h"
#include "textservices/TelnetText.h"

namespace {

// A line feed gains a carriage return only if none stands before it, so text that already has CRLF
// is not given a second one. A lone carriage return is left as it is.
TEST(TelnetText, BareLineFeedsBecomeCRLFAndByte255IsDoubled) {
    const struct {
        std::string text, lineEnds;
    } cases[] = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb", "a\r\nb"},  // Windows text stays as it is
        {"\n\n", "\r\n\r\n"},
        {"\r", "\r"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UTelnetText::ToTelnetLineEnds(c.text), c.lineEnds) << c.text;
    // The literals are split before "b" because b is a hex digit and would otherwise be read as
    // part of the \xFF escape.
    EXPECT_EQ(UTelnetText::EscapeTelnetData("a\xFF\xFF" "b"), "a\xFF\xFF\xFF\xFF" "b");
    // Line does both jobs, doubling byte 255 and adding the line end: two bytes in, five out.
    EXPECT_EQ(UTelnetText::Line("x\xFF"), "x\xFF\xFF\r\n");
}

// Packs several words into one data string from which each can be taken back whole, so "gone home"
// stays one word and an empty reason still counts as a word.
std::string List(const StringVector& words) {
    std::string list;
    FormatList(words, list);
    return list;
}

// The name goes in the first map and the invisible flag in the second, which is empty for a
// visible user.
std::string Describe(const char* name, bool invisible) {
    return UUserlist::CUser({{"name", name}}, invisible ? StringMap{{"invisible", "yes"}} : StringMap{}).Describe();
}

// The message's number is the user or the chat, depending on its kind, and the data holds the
// rest. For "5 hello" on chat 0, the first word is the speaker and the remainder the text, giving
// "<5#0> hello". In an invitation notice the first word is the inviter and the second the invited
// user. An empty reason reads "(no reason)" for a closing server or a chat part, but stays empty
// for a disconnect. A chat part with no second word gives no line at all.
TEST(TelnetChatNotifications, EachSlotMessageGivesItsLine) {
    const struct {
        const char* what;
        CSlotMessage message;
        bool readsChat;
        const char* line;
    } cases[] = {
        {"quii", CSlotMessage(kMsgQuitting, 0, ""), true, "*** Server is closing: (no reason)"},
        {"quii why", CSlotMessage(kMsgQuitting, 0, "maintenance"), true, "*** Server is closing: maintenance"},
        {"acco", CSlotMessage(UAccountManager::kMsgAccountsChanged, 0, ""), true, ""},
        {"disc", CSlotMessage(UUserlist::kMsgDisconnect, 7, "bye"), true, "*** You have been disconnected by 7: bye"},
        {"disc server", CSlotMessage(UUserlist::kMsgDisconnect, 0, ""), true, "*** You have been disconnected by 0: "},
        {"squi", CSlotMessage(UUserlist::kMsgSelfQuit, 0, ""), true, ""},
        {"join", CSlotMessage(UUserlist::kMsgJoin, 9, Describe("Ann", false)), true, "*** User joined: Ann [id=9]"},
        {"join invisible", CSlotMessage(UUserlist::kMsgJoin, 9, Describe("Ann", true)), true, ""},
        {"part", CSlotMessage(UUserlist::kMsgPart, 9, Describe("Ann", false)), true, "*** User left: Ann [id=9]"},
        {"chge", CSlotMessage(UUserlist::kMsgChange, 9, Describe("Anna", false)), true, "*** User changed: Anna [id=9]"},
        {"chge invisible", CSlotMessage(UUserlist::kMsgChange, 9, Describe("Anna", true)), true, ""},
        {"bcst", CSlotMessage(UUserlist::kMsgBroadcast, 0, "hi"), true, "*** Administrator Broadcast: hi"},
        {"msg ", CSlotMessage(UUserlist::kMsgPrivate, 4, "psst"), true, "*4* psst"},
        {"cjoi", CSlotMessage(kMsgChatJoin, 3, "5"), true, "*** User 5 has joined chat #3"},
        {"cpar", CSlotMessage(kMsgChatPart, 3, List({"5", "gone home"})), true, "*** User 5 has left chat #3: gone home"},
        {"cpar empty reason", CSlotMessage(kMsgChatPart, 3, List({"5", ""})), true, "*** User 5 has left chat #3: (no reason)"},
        {"cpar one word", CSlotMessage(kMsgChatPart, 3, "5"), true, ""},
        {"csub", CSlotMessage(kMsgChatSubject, 3, List({"5", "New topic"})), true, "*** Subject changed on chat #3 by user 5: New topic"},
        {"cinv", CSlotMessage(kMsgChatInvite, 3, "5"), true, "*** You've been invited to chat #3 by 5"},
        {"cuiv", CSlotMessage(kMsgChatUserInvited, 3, List({"5", "6"})), true, "*** User 6 invited on chat #3 by user 5"},
        {"cuid", CSlotMessage(kMsgChatDeclined, 3, "6"), true, "*** User 6 declined invitation to chat on chat #3"},
        {"chat", CSlotMessage(kMsgChat, 0, "5 hello"), true, "<5#0> hello"},
        {"chat emote", CSlotMessage(kMsgChat, 0, List({"5", "waves hi"}), {{"emote", "1"}}), true, ">>> 5#0 waves hi"},
        {"chat not read", CSlotMessage(kMsgChat, 0, "5 hello"), false, ""},
        {"post", CSlotMessage(UNewsManager::kMsgPost, 0, ""), false, "*** New post"},
        {"awch", CSlotMessage(MakeFourCharCode("awch"), 0, ""), true, ""},
    };
    // Turning chat reading off silences the chat row, while a news post is still announced.
    for (const auto& c : cases) EXPECT_EQ(CTelnetChatPeer::NotificationOf(c.message, c.readsChat), c.line) << c.what;
}

// A shell hears of closing, broadcasts and its own disconnection, in wording that differs from the
// chat's: no leading stars, and a bracketed broadcast label. Joins, chat, private messages and
// news posts give nothing.
TEST(TclShellNotifications, OnlyServerLinesReachAShell) {
    const struct {
        CSlotMessage message;
        const char* line;
    } cases[] = {
        {CSlotMessage(kMsgQuitting, 0, ""), "Server is closing: (no reason)"},
        {CSlotMessage(UUserlist::kMsgBroadcast, 0, "hi"), "[Administrator Broadcast] hi"},
        {CSlotMessage(UUserlist::kMsgDisconnect, 7, "bye"), "You have been disconnected by 7: bye"},
        {CSlotMessage(UUserlist::kMsgJoin, 9, Describe("Ann", false)), ""},
        {CSlotMessage(kMsgChat, 0, "5 hello"), ""},
        {CSlotMessage(UUserlist::kMsgPrivate, 4, "psst"), ""},
        {CSlotMessage(UNewsManager::kMsgPost, 0, ""), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CTclShPeer::NotificationOf(c.message), c.line) << c.message.msg;
    EXPECT_EQ(CTclShPeer::Banner(), "Quor Server running on platform \"Win32/i586\" with frontend \"gui\"");
}

}  // namespace
