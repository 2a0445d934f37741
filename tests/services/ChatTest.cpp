/*
 * Exercises a chat room, CChat, and reads the three places where its operations show: the binding
 * calls that a probe records, the log, and the messages that land in users' slots. ChatTest owns
 * one room and three users. Members puts some of them in and then empties all three records, so
 * that a test sees only what its own calls cause. Reading a probe with Take also empties it, which
 * is why the order of Take calls matters: each covers just the steps since the one before. The
 * last test runs without the fixture and with no binding table installed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/log/Log.h"
#include "kernel/text/WordLists.h"
#include "services/Chat.h"
#include "services/EventBindings.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/services/support/BindingsProbe.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

using quortest::BindingsProbe;
using quortest::SlotProbe;
using Call = BindingsProbe::Call;

// Many expected texts below spell this number out, as in "chat #7" or the binding argument "7", so
// a new value has to be carried into them too.
constexpr std::uint32_t kChat = 7;
constexpr std::uint32_t kNoSlotUser = 0x7FFF0001;  // a user whose slot is gone

std::string Id(std::uint32_t id) { return ToString(id); }

// For slots that a test creates directly, with a waker of its own, and that have no SlotProbe to
// read them. Taking empties the slot, so a second call returns only what was posted in between.
std::vector<CSlotMessage> TakenMessages(CSlot& slot) {
    std::vector<CSlotMessage> messages;
    slot.Take().ForEach([&](const CSlotCommand& command) { messages.push_back(command.message); });
    return messages;
}

// A room with three users that have slots of their own, the bindings
// recorded and the log read.
class ChatTest : public quortest::RecordingLogTest {
protected:
    // The base class prepares the log recorder first; the probes follow, each with its own
    // front-end slot. The room already exists by then, because fixture members are constructed
    // before SetUp runs.
    void SetUp() override {
        RecordingLogTest::SetUp();
        for (auto& user : users_) user = std::make_unique<SlotProbe>(kSlotTypeFrontEnd);
    }

    std::uint32_t User(int index) const { return users_[index]->ID(); }
    SlotProbe& Slot(int index) { return *users_[index]; }
    // Puts users in without a trace in what the test then reads.
    void Members(std::initializer_list<int> indexes) {
        // These are real joins: they fire the "join" binding and any onExecType hook that is set,
        // and they add to the members already present instead of replacing them.
        for (const int index : indexes) room_.Join(User(index));
        // All three probes are emptied, not just those of the users named, because members who
        // were in the room before also receive the join notices.
        for (auto& user : users_) user->Take();
        bindings_.Clear();
        recorder().Clear();
    }
    // The debug lines of facility "user" with exactly this text.
    std::size_t Logged(const std::string& text) {
        std::size_t count = 0;
        // The same text logged at another level or for another facility is not counted, so an
        // expected count of 1 also pins where the line went.
        for (const quortest::LogRecord& record : recorder().WithMessage(text))
            if (record.facility == ULog::kFacilityUser && record.level == ULog::kLevelDebug) ++count;
        return count;
    }
    // Requires exactly one message and then compares it field by field. The ASSERT leaves only
    // this helper, which keeps messages[0] from being read on an empty list, while the calling
    // test goes on. With the default argument, a message that carries unexpected properties fails.
    static void ExpectMessage(const std::vector<CSlotMessage>& messages, std::uint32_t code,
                              const std::string& data, const CSlotMessage::Properties& properties = {}) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].msg, code);
        EXPECT_EQ(messages[0].param, kChat);
        EXPECT_EQ(messages[0].data, data);
        EXPECT_EQ(messages[0].properties, properties);
    }

    // Declaration order matters here: members are destroyed in reverse, so the room goes first,
    // while its users' slots and the binding probe still exist.
    BindingsProbe bindings_;
    std::unique_ptr<SlotProbe> users_[3];
    CChat room_{kChat};
};

TEST_F(ChatTest, AJoinFiresTheBindingsFirstThenLogsAndTellsEveryMemberTheJoinerIncluded) {
    Members({0});
    // The hook runs inside Join, so what it sees is the room's state at the moment the binding
    // fires: user 1 must not be a member yet.
    bindings_.onExecType = [&](const Call&) { EXPECT_FALSE(room_.IsMember(User(1))) << "not yet a member"; };
    room_.Join(User(1));
    EXPECT_EQ(bindings_.Calls(), (std::vector<Call>{{"join", "", {Id(kChat), Id(User(1))}}}));
    EXPECT_EQ(Logged("User " + Id(User(1)) + " has joined chat #7"), 1u);
    // User 0 was there before and user 1 is the joiner; both get the same single message. User 2,
    // who never joined, is checked for silence right after.
    for (const int index : {0, 1}) ExpectMessage(Slot(index).Take(), kMsgChatJoin, Id(User(1)));
    EXPECT_TRUE(Slot(2).Take().empty());

    // Joining again repeats everything; the member counts once.
    bindings_.onExecType = [](const Call&) {};
    // The first hook had to be replaced before this call: user 1 is a member by now, and its check
    // would fail.
    room_.Join(User(1));
    EXPECT_EQ(bindings_.Calls().size(), 2u);
    EXPECT_EQ(Logged("User " + Id(User(1)) + " has joined chat #7"), 2u);
    ExpectMessage(Slot(1).Take(), kMsgChatJoin, Id(User(1)));
    EXPECT_EQ(room_.CountUsers(), 2u);
    EXPECT_EQ(room_.GetUsers(), (CChat::CMembers{User(0), User(1)}));
}

TEST_F(ChatTest, InvitationsAreRefusedForStrangersAndMembersAndOtherwiseAnnounced) {
    Members({0, 1});
    const std::uint32_t a = User(0), b = User(1), c = User(2);
    // Two rules are broken at once, as c is no member and a already is one. The answer speaks of
    // the inviter, so that check comes before the one on the invitee.
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { room_.Invite(c, a); }),
              "Inviter " + Id(c) + " is not on chat #7 to invite user " + Id(a));
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { room_.Invite(a, b); }),
              "Invitee " + Id(b) + " is already on chat #7");
    // Inviting oneself has no rule of its own; it fails because the inviter is necessarily a
    // member already.
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { room_.Invite(a, a); }),
              "Invitee " + Id(a) + " is already on chat #7");
    EXPECT_TRUE(room_.GetInvitedUsers().empty());

    for (int round = 1; round <= 2; ++round) {  // a second invitation repeats it all
        room_.Invite(a, c);
        // The log is not cleared between the rounds, so the count grows with them: 1 after the
        // first invitation, 2 after the second. The slots are emptied each time and therefore show
        // one message per round.
        EXPECT_EQ(Logged("User " + Id(c) + " has been invited to chat #7 by " + Id(a)), static_cast<std::size_t>(round));
        for (const int index : {0, 1}) ExpectMessage(Slot(index).Take(), kMsgChatUserInvited, Id(a) + " " + Id(c));
        ExpectMessage(Slot(2).Take(), kMsgChatInvite, Id(a));
    }
    // Two invitations of the same user leave one entry.
    EXPECT_EQ(room_.GetInvitedUsers(), (CChat::CMembers{c}));
    EXPECT_TRUE(bindings_.Calls().empty());
}

TEST_F(ChatTest, AcceptingJoinsAndDecliningTellsTheMembersOnlyWithAnInvitation) {
    Members({0});
    const std::uint32_t a = User(0), b = User(1), c = User(2);
    const std::string neverB = "User " + Id(b) + " has never been invited to chat #7";
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { room_.AcceptInvitation(b); }), neverB);
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { room_.DeclineInvitation(b); }), neverB);

    room_.Invite(a, b);
    room_.Invite(a, c);
    // Drops the two notices about the invitations, so that the decline is the only message left
    // for the check below.
    Slot(0).Take();
    room_.DeclineInvitation(c);
    ExpectMessage(Slot(0).Take(), kMsgChatDeclined, Id(c));
    // The first decline used the invitation up, so a second one fails just as it does for a user
    // who was never invited.
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { room_.DeclineInvitation(c); }),
              "User " + Id(c) + " has never been invited to chat #7");

    bindings_.Clear();
    // Without this the invitation itself would still be in the slot, next to the join message, and
    // the check for exactly one message would fail.
    Slot(1).Take();
    room_.AcceptInvitation(b);
    // Accepting takes the same course as a plain Join: the "join" binding fires, and the new
    // member hears its own join.
    EXPECT_EQ(bindings_.Calls(), (std::vector<Call>{{"join", "", {"7", Id(b)}}}));
    ExpectMessage(Slot(1).Take(), kMsgChatJoin, Id(b));
    EXPECT_TRUE(room_.IsMember(b));
    EXPECT_TRUE(room_.GetInvitedUsers().empty());
}

TEST_F(ChatTest, LeavingFiresPartWithTheReasonAsGivenAndTellsTheLeaverToo) {
    Members({0, 1});
    const std::uint32_t a = User(0), b = User(1);
    room_.Invite(a, User(2));
    // The second reason holds braces and brackets, which mean something to Tcl. It has to reach
    // the binding as it was given, neither substituted nor split.
    for (const std::string& reason : {std::string(), std::string("gone {for} [now]")}) {
        // Brings b back for the second round and clears the records. In the first round b is a
        // member already, and joining again is harmless.
        Members({1});
        room_.Leave(b, reason);
        EXPECT_EQ(bindings_.Calls(), (std::vector<Call>{{"part", "", {"7", Id(b), reason}}}));
        // Only the log replaces an empty reason with words; the binding and the message keep it
        // empty.
        const std::string shown = reason.empty() ? "(no reason)" : reason;
        EXPECT_EQ(Logged("User " + Id(b) + " has left chat #7: " + shown), 1u);
        // The message data is a list of user and reason. For a user 12 it reads 12 "" without a
        // reason, and 12 "gone {for} [now]" with one: quotes keep the blanks inside one element.
        const std::string data = reason.empty() ? Id(b) + " \"\"" : Id(b) + " \"gone {for} [now]\"";
        for (const int index : {0, 1}) ExpectMessage(Slot(index).Take(), kMsgChatPart, data);
        EXPECT_FALSE(room_.IsMember(b));
    }
    EXPECT_EQ(room_.GetInvitedUsers(), (CChat::CMembers{User(2)}));  // untouched
    bindings_.Clear();
    // The membership check comes before the binding, so the refused call leaves no "part" behind.
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { room_.Leave(b, ""); }),
              "No such user " + Id(b) + " in chat #7");
    EXPECT_TRUE(bindings_.Calls().empty());
}

TEST_F(ChatTest, AUserLeavingTheServerIsTakenOutAsMemberAndAsInviteeWithoutBindings) {
    Members({0});
    const std::uint32_t a = User(0), b = User(1);
    // b joins without accepting, as the registry lets happen: member and invited.
    room_.Invite(a, b);
    room_.Invite(a, User(2));
    // After this b is both a member and an invitee, while user 2 is only invited. RemoveUser has
    // to deal with both roles in one call.
    Members({1});

    EXPECT_TRUE(room_.RemoveUser(b, "quit"));
    // Unlike the line that Leave writes, this one carries no reason; "quit" shows only in the
    // message to the members.
    EXPECT_EQ(Logged("User " + Id(b) + " has left chat #7"), 1u);
    const std::vector<CSlotMessage> toA = Slot(0).Take();
    ASSERT_EQ(toA.size(), 2u);
    // The part is announced before the withdrawn invitation. That order is why b, no longer a
    // member by the second step, hears of its part alone.
    EXPECT_EQ(quortest::CodesOf(toA), (std::vector<std::uint32_t>{kMsgChatPart, kMsgChatDeclined}));
    EXPECT_EQ(toA[0].data, Id(b) + " quit");
    EXPECT_EQ(toA[1].data, Id(b));
    ExpectMessage(Slot(1).Take(), kMsgChatPart, Id(b) + " quit");  // no 'cuid': no longer a member

    // The result tells whether the user was a member. False does not mean that nothing happened:
    // the pending invitation is dropped and the members are told.
    EXPECT_FALSE(room_.RemoveUser(User(2), ""));  // only invited
    ExpectMessage(Slot(0).Take(), kMsgChatDeclined, Id(User(2)));
    EXPECT_FALSE(room_.RemoveUser(kNoSlotUser, ""));  // a stranger
    EXPECT_TRUE(Slot(0).Take().empty());
    EXPECT_TRUE(room_.GetInvitedUsers().empty());
    EXPECT_TRUE(bindings_.Calls().empty());
}

TEST_F(ChatTest, ASubjectIsStoredAfterItsBindingsAndSentAsAList) {
    Members({0, 1});
    // Runs while the "subject" binding fires and must still find the old, empty subject, which
    // shows that storing comes after the binding.
    bindings_.onExecType = [&](const Call&) { EXPECT_EQ(room_.GetSubject(), "") << "not yet stored"; };
    room_.SetSubject(User(0), "two words");
    EXPECT_EQ(bindings_.Calls(), (std::vector<Call>{{"subject", "", {"7", Id(User(0)), "two words"}}}));
    EXPECT_EQ(room_.GetSubject(), "two words");
    EXPECT_EQ(Logged("Subject set on chat #7: two words"), 1u);
    for (const int index : {0, 1})
        ExpectMessage(Slot(index).Take(), kMsgChatSubject, Id(User(0)) + " \"two words\"");
    // A refused change leaves the stored subject alone, as the line after it confirms.
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { room_.SetSubject(User(2), "x"); }),
              "No such user " + Id(User(2)) + " in chat #7");
    EXPECT_EQ(room_.GetSubject(), "two words");
}

// One line of chat with what the "pub" binding should get from it. With firesPub false, pubName
// and rest are not looked at.
struct SayCase {
    const char* label;
    std::string text;
    bool firesPub;
    std::string pubName;
    std::string rest;
};

class ChatSayTest : public ChatTest, public ::testing::WithParamInterface<SayCase> {};

// Which "pub" binding a line reaches, with what rest, and that an untaken
// line goes to "pubm", the log and every member.
TEST_P(ChatSayTest, PubGetsTheFirstWordAndTheRestAsTyped) {
    const SayCase& c = GetParam();
    Members({0, 1});
    room_.Say(User(0), c.text, false);
    std::vector<Call> expected;
    // The order is part of the expectation: "pub" is asked first with the split line, then "pubm"
    // gets the whole text untouched.
    if (c.firesPub) expected.push_back({"pub", c.pubName, {"7", Id(User(0)), c.rest}});
    expected.push_back({"pubm", "", {"7", Id(User(0)), c.text}});
    EXPECT_EQ(bindings_.Calls(), expected);
    EXPECT_EQ(Logged("User " + Id(User(0)) + " said in chat #7: " + c.text), 1u);
    std::string data;
    // The expected data is built with FormatList, so quoting of odd texts such as a lone quote
    // need not be written out here. Other tests compare against literal data.
    FormatList({Id(User(0)), c.text}, data);
    for (const int index : {0, 1}) ExpectMessage(Slot(index).Take(), kMsgChat, data, {{"emote", "0"}});
}

// The first word is parsed and the rest is kept as typed. From "a b"  'c d' e with trailing
// blanks, the name is a b without its quotes, and the rest starts at 'c d' with quotes and
// trailing blanks kept. In the escape case, a backslash and t inside the first word become a tab.
// Text without a word fires no "pub" but is still said.
INSTANTIATE_TEST_SUITE_P(
    Lines, ChatSayTest,
    ::testing::Values(SayCase{"four_words", "!roll two dice now", true, "!roll", "two dice now"},
                      SayCase{"one_word", "hello", true, "hello", ""},
                      SayCase{"quoted_words", "\"a b\"  'c d' e  ", true, "a b", "'c d' e  "},
                      SayCase{"escapes_in_the_first_word", "x\\ty [y]", true, "x\ty", "[y]"},
                      SayCase{"blanks_only", " \t ", false, "", ""},
                      SayCase{"empty", "", false, "", ""},
                      SayCase{"lone_quote_after_a_word", "hi \"", true, "hi", ""}),
    [](const ::testing::TestParamInfo<SayCase>& info) { return std::string(info.param.label); });

TEST_F(ChatTest, ANonZeroPubResultTakesTheLineAndNothingElseHappens) {
    Members({0, 1});
    struct Answer {
        std::function<std::int32_t()> pub;
        bool taken;
    };
    // Any result other than 0 takes the line, negative ones included. A script that throws counts
    // as not having taken it, so the line is still said.
    const std::vector<Answer> answers = {
        {[] { return 1; }, true},
        {[] { return 2; }, true},
        {[] { return -1; }, true},
        {[] { return 0; }, false},
        {[]() -> std::int32_t { throw std::runtime_error("script failed"); }, false},
    };
    for (const Answer& answer : answers) {
        bindings_.Clear();
        recorder().Clear();
        bindings_.onExec = [&](const Call&) { return answer.pub(); };
        room_.Say(User(0), "!cmd arg", true);
        const std::vector<Call> calls = bindings_.Calls();
        ASSERT_FALSE(calls.empty());
        // A taken line stops after "pub", one call; otherwise "pubm" follows, which makes two.
        EXPECT_EQ(calls.size(), answer.taken ? 1u : 2u);
        EXPECT_EQ(Logged("User " + Id(User(0)) + " said in chat #7: !cmd arg"), answer.taken ? 0u : 1u);
        for (const int index : {0, 1}) {
            const std::vector<CSlotMessage> messages = Slot(index).Take();
            if (answer.taken)
                EXPECT_TRUE(messages.empty());
            else
                ExpectMessage(messages, kMsgChat, Id(User(0)) + " \"!cmd arg\"", {{"emote", "1"}});
        }
    }
}

TEST_F(ChatTest, FailingBindingsNeverStopTheRoomsOwnWork) {
    Members({0});
    // Each binding fired through this hook throws, yet none of the four operations below may pass
    // the exception on or skip its own messages.
    bindings_.onExecType = [](const Call&) { throw std::runtime_error("binding failed"); };
    room_.Join(User(1));
    room_.SetSubject(User(1), "s");
    room_.Say(User(1), "line", false);
    room_.Leave(User(1), "");
    EXPECT_EQ(quortest::CodesOf(Slot(0).Take()),
              (std::vector<std::uint32_t>{kMsgChatJoin, kMsgChatSubject, kMsgChat, kMsgChatPart}));
    EXPECT_EQ(room_.GetSubject(), "s");
}

TEST_F(ChatTest, SayingOutsideTheRoomFiresNothing) {
    Members({0});
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { room_.Say(User(1), "hi", false); }),
              "No such user " + Id(User(1)) + " in chat #7");
    EXPECT_TRUE(bindings_.Calls().empty());
    EXPECT_TRUE(Slot(0).Take().empty());
}

TEST_F(ChatTest, MembersWhoseSlotIsGoneAreSkipped) {
    Members({0});
    // A member is just an ID to the room: one without a slot can join and speak, and the others
    // hear it as usual. Only delivery to the missing slot is left out.
    room_.Join(kNoSlotUser);
    room_.Say(kNoSlotUser, "still here", false);
    EXPECT_EQ(quortest::CodesOf(Slot(0).Take()), (std::vector<std::uint32_t>{kMsgChatJoin, kMsgChat}));
}

// Members that doze hear of others coming and going when their doze ends;
// the one who joins or leaves is woken for its own notice at once.
TEST_F(ChatTest, AJoinOrPartWakesOnlyTheUserItIsAboutFromADoze) {
    // Counts wake-ups, which tells a message that was merely queued from one that also roused the
    // slot's owner.
    class CCountingWaker : public CSlot::CSlotWaker {
    public:
        void Wake() override { ++wakes; }
        int wakes = 0;
    };
    CCountingWaker wakers[2];
    std::uint32_t ids[2];
    std::shared_ptr<CSlot> slots[2];
    // Made by hand, since the test needs to pass in a waker of its own for each slot.
    for (int i = 0; i < 2; ++i) {
        ids[i] = USlotManager::CreateSlot(kSlotTypeFrontEnd, &wakers[i]);
        slots[i] = USlotManager::FindSlot(ids[i]);
    }
    room_.Join(ids[0]);
    slots[0]->Take();
    // Forgets whatever the first user's own join did to the counter, so that the zero expected
    // below concerns only the second join.
    wakers[0].wakes = 0;
    const auto doze = [&] {
        for (const auto& slot : slots) ASSERT_TRUE(slot->BeginDoze());
    };
    doze();
    room_.Join(ids[1]);
    EXPECT_EQ(wakers[0].wakes, 0) << "a member dozing is left to its doze";
    EXPECT_EQ(wakers[1].wakes, 1) << "the joiner hears its own join at once";
    // The dozing member was not woken, but its message is in the slot all the same and comes out
    // with the next Take.
    for (const auto& slot : slots)
        EXPECT_EQ(quortest::CodesOf(TakenMessages(*slot)), (std::vector<std::uint32_t>{kMsgChatJoin}));
    doze();
    room_.Leave(ids[1], "");
    EXPECT_EQ(wakers[0].wakes, 0);
    // The counter runs on from the join: one wake for that, one for the part.
    EXPECT_EQ(wakers[1].wakes, 2) << "the leaver hears its own part at once";
    room_.Leave(ids[0], "");
    for (const std::uint32_t id : ids) USlotManager::DeleteSlot(id);
}

TEST_F(ChatTest, ARoomDestroyedWithMembersLogsHowManyRemain) {
    {
        CChat room(3);
        room.Join(User(0));
        room.Join(User(1));
        // Removes the join lines, so that what is logged next comes from the destructor at the end
        // of this block.
        recorder().Clear();
    }
    // The logged text is nothing but the number of members left; an empty room, as the next check
    // shows, logs nothing at all.
    EXPECT_EQ(Logged("2"), 1u);
    recorder().Clear();
    { CChat empty(4); }
    EXPECT_TRUE(recorder().Records().empty());
}

// Until the binding table installs itself, firing fails as for a type
// never bound, in the table's own words, and the rooms go on regardless.
TEST(EventBindingsStandIn, FailsAsForATypeNeverBound) {
    UEventBindings::Install(nullptr);
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([] { UEventBindings::ExecType("join", {"0", "1"}); }),
              "Can't list type \"join\" because no such type exists");
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([] { UEventBindings::Exec("pub", "hi", {}); }),
              "Can't get binding proc of type \"pub\" with name \"hi\" because no such type exists");
    // The IfBound forms answer false in the situation where the plain forms above throw, so a
    // caller needs no handler for an unbound type.
    EXPECT_FALSE(UEventBindings::ExecTypeIfBound("join", {"0", "1"}));
    EXPECT_FALSE(UEventBindings::ExecIfBound("pub", "hi", {}));
    SlotProbe member(kSlotTypeFrontEnd);
    CChat room(9);
    room.Join(member.ID());
    room.Say(member.ID(), "hi", false);
    EXPECT_EQ(quortest::CodesOf(member.Take()), (std::vector<std::uint32_t>{kMsgChatJoin, kMsgChat}));
    room.Leave(member.ID(), "");
}

}  // namespace
