/*
 * Runs the chat commands as scripts do and checks their results, their refusals and the messages
 * that members receive. Most tests are tables of script rows run one after another against the
 * same chats, so a row may depend on what earlier rows created, joined or left. Words that are no
 * number read as 0, the ID of the public chat, which is why several rows and the ID of a new chat
 * are checked against 0. One test binds a procedure to spoken lines and calls back into the chat
 * commands from inside it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/platform/Platform.h"
#include "services/ChatManager.h"
#include "services/Userlist.h"
#include "tcl/TclBindManager.h"
#include "tcl/TclCommandsChat.h"
#include "tests/support/TestSupport.h"
#include "tests/tcl/ScriptGroupsFixture.h"

namespace {

using quortest::ScriptCase;

class TclCommandsChatTest : public quortest::ScriptGroupsTest {
protected:
    void SetUp() override {
        ScriptGroupsTest::SetUp();
        UTclBindManager::InstallEventBindings();
    }
    // Empties the table so that a pubm binding made by one test does not fire in the next.
    void TearDown() override {
        UTclBindManager::UnbindAll();
        ScriptGroupsTest::TearDown();
    }
    // One column holds either outcome. ErrorOf runs the script and answers <no error> when it
    // succeeds; only then is the interpreter's result read, which must happen before anything else
    // is evaluated there.
    void ExpectCases(const std::vector<ScriptCase>& cases) {
        for (const ScriptCase& c : cases) {
            const std::string got = ErrorOf(c.script);
            EXPECT_EQ(got == "<no error>" ? UKernel::GetInterp().GetStringResult() : got, c.result)
                << c.script;
        }
    }
};

TEST_F(TclCommandsChatTest, EveryCommandsRefusalsInTheirCheckOrder) {
    const std::string a = Id(0), b = Id(1), c = Id(2);
    // Cy now refuses invitations, which lets an invite row reach that check with a user who
    // exists.
    UUserlist::MergeUserAttributes(ID(2), {{"no-chat", "1"}}, false);
    const std::string chat = Eval("::vek::chat::create " + a);
    const std::string none = "4000000000";  // names no user and no chat
    // Rows break several conditions at once, and the message shows which is checked first.
    // Inviting Cy to a chat that does not exist complains about the invitation, so that check
    // comes before the chat's. create and adduser look at the user first, acceptinvite and
    // removeuser at the chat. lobby is read as 0, hence "No such user 0".
    ExpectCases({
        {"::vek::chat::create " + none, "No such user " + none},
        {"::vek::chat::create lobby", "No such user 0"},
        // invite: inviter, invitee, invitations refused, chat, inviter's membership, invitee's
        {"::vek::chat::invite " + none + " " + none + " " + none, "No such user " + none},
        {"::vek::chat::invite " + none + " " + a + " " + none, "No such user " + none},
        {"::vek::chat::invite " + none + " " + a + " " + c, "Target doesn't want to receive chat invitations"},
        {"::vek::chat::invite " + none + " " + a + " " + b, "No such chat #" + none},
        {"::vek::chat::invite " + chat + " " + b + " " + a,
         "Inviter " + b + " is not on chat #" + chat + " to invite user " + a},
        {"::vek::chat::invite " + chat + " " + a + " " + a, "Invitee " + a + " is already on chat #" + chat},
        {"::vek::chat::adduser " + none + " " + none, "No such user " + none},
        {"::vek::chat::adduser " + none + " " + b, "No such chat #" + none},
        {"::vek::chat::acceptinvite " + none + " " + none, "No such chat #" + none},
        {"::vek::chat::acceptinvite " + chat + " " + b, "User " + b + " has never been invited to chat #" + chat},
        {"::vek::chat::declineinvite " + chat + " " + b, "User " + b + " has never been invited to chat #" + chat},
        {"::vek::chat::removeuser " + none + " " + none, "No such chat #" + none},
        {"::vek::chat::removeuser " + chat + " " + b, "No such user " + b + " in chat #" + chat},
        {"::vek::chat::setsubject " + chat + " " + b + " s", "No such user " + b + " in chat #" + chat},
        {"::vek::chat::say " + chat + " " + b + " s", "No such user " + b + " in chat #" + chat},
        {"::vek::chat::sayemote " + chat + " " + b + " s", "No such user " + b + " in chat #" + chat},
        {"::vek::chat::getsubject " + none, "No such chat #" + none},
        {"::vek::chat::getusers " + none, "No such chat #" + none},
        {"::vek::chat::getinvitedusers " + none, "No such chat #" + none},
        {"::vek::chat::invite 0 " + a, "wrong # args: should be \"::vek::chat::invite chat inviter invitee\""},
        {"::vek::chat::create", "wrong # args: should be \"::vek::chat::create founder\""},
    });
    // Ann is the only member, so her leaving ends the chat and its ID is unknown from then on.
    EXPECT_EQ(Eval("::vek::chat::removeuser " + chat + " " + a), "");
    EXPECT_EQ(ErrorOf("::vek::chat::getusers " + chat), "No such chat #" + chat) << "left empty: gone";
}

TEST_F(TclCommandsChatTest, ChatsMembersInvitationsAndSubjects) {
    const std::string a = Id(0), b = Id(1), c = Id(2);
    const std::string chat = Eval("::vek::chat::create " + a);
    EXPECT_NE(chat, "0");
    // Cy is invited before Bob but listed after him, so the list does not follow the order of
    // inviting. Declining removes an invitation without closing the door: adduser later brings Cy
    // in without one, and adding him twice is no error and lists him once. When the last member
    // leaves, the chat's ID disappears from getids.
    ExpectCases({
        {"::vek::chat::getids extra", "0 " + chat},
        {"::vek::chat::getusers " + chat, a},
        {"::vek::chat::getsubject " + chat, ""},
        {"::vek::chat::invite " + chat + " " + a + " " + c, ""},
        {"::vek::chat::invite " + chat + " " + a + " " + b, ""},
        {"::vek::chat::getinvitedusers " + chat, b + " " + c},
        {"::vek::chat::declineinvite " + chat + " " + c, ""},
        {"::vek::chat::getinvitedusers " + chat, b},
        {"::vek::chat::acceptinvite " + chat + " " + b, ""},
        {"::vek::chat::adduser " + chat + " " + c + "; ::vek::chat::adduser " + chat + " " + c, ""},
        {"::vek::chat::getusers " + chat, a + " " + b + " " + c},
        {"::vek::chat::setsubject " + chat + " " + b + " {a subject}", ""},
        {"::vek::chat::getsubject " + chat, "a subject"},
        // Not a number: chat 0; "12abc" reads 12, " 7" reads 7.
        {"::vek::chat::getusers lobby", a + " " + b + " " + c},
        {"::vek::chat::getusers { 0}", a + " " + b + " " + c},
        {"::vek::chat::getsubject 12abc", "No such chat #12"},
        {"::vek::chat::removeuser " + chat + " " + a + "; ::vek::chat::removeuser " + chat + " " + b, ""},
        {"::vek::chat::removeuser " + chat + " " + c + " {a reason}", ""},
        {"::vek::chat::getids", "0"},
        {"::vek::chat::removeuser 0 " + c, ""},
        {"::vek::chat::getusers 0", a + " " + b},
        {"::vek::chat::adduser 0 " + c, ""},
    });
}

TEST_F(TclCommandsChatTest, SayingSendsTheLineAndRunsTheBindingsNestedOnTheKernelThread) {
    // The procedure asks for the chat's members while the say that fired it is still running. A
    // nested call that failed would leave no entry in ::fired.
    Eval("proc ::onpubm {chat user text} {"
         " lappend ::fired [list $chat $user $text [::vek::chat::getusers $chat]] }");
    UTclBindManager::Bind("pubm", "watch", "::onpubm");
    Eval("set ::fired {}");
    // Only one word is said: "world" is beyond the usage.
    EXPECT_EQ(Eval("::vek::chat::say 0 " + Id(1) + " hello world; set ::fired"),
              "{0 " + Id(1) + " hello {" + Id(0) + " " + Id(1) + " " + Id(2) + "}}");
    // The braces make the two words one argument, so all of the text is said this time.
    Eval("::vek::chat::sayemote 0 " + Id(1) + " {waves twice}");
    // The messages come grouped by member, so a line and an emote to three members give three
    // pairs of false and true. Only the emote carries the property with the value 1.
    std::vector<bool> emotes;
    for (const CSlotMessage& message : TakeAll()) {
        ASSERT_EQ(FourCharCodeToString(message.msg), "chat");
        EXPECT_EQ(message.param, 0u);
        const auto emote = message.properties.find("emote");
        emotes.push_back(emote != message.properties.end() && emote->second == "1");
    }
    EXPECT_EQ(emotes, (std::vector<bool>{false, true, false, true, false, true})) << "each member: the line, then the emote";
    // A plain line and an emote both fire pubm, once for each line and not once for each member.
    EXPECT_EQ(Eval("llength $::fired"), "2");
    EXPECT_EQ(Eval("lindex $::fired 1 2"), "waves twice");
}

// A new chat's ID is written unsigned; the service's refusals reach the
// script unchanged ("No free chat ID" among them: no answer of 0, which
// would name the public chat).
TEST_F(TclCommandsChatTest, CreateAnswersTheNewIDOrTheServicesRefusal) {
    // The value lies above 2147483647, so an ID written as a signed number would come out as
    // -294967296.
    UChatManager::SetCounterForTesting(4000000000u);
    ExpectCases({
        {"::vek::chat::create " + Id(1), "4000000000"},
        {"::vek::chat::getusers 4000000000", Id(1)},
        {"::vek::chat::create 4294967290", "No such user 4294967290"},
        {"::vek::chat::getids", "0 4000000000"},
    });
    // Chats created after this test start from low IDs again.
    UChatManager::SetCounterForTesting(1);
}

}  // namespace
