/*
 * Drives the chat rooms through their whole life: creation, invitations, joining, talking, leaving
 * and removal, alone and from several threads at once. The fixture logs in three users whose slots
 * collect the messages sent to them, and a probe that records the event bindings each operation
 * fires. Tests compare those messages, the bindings and the chat list with what is expected. Much
 * of it concerns the users lock: which work may hold it, and what has to be checked again after a
 * binding ran without it. Chat 0 is public and outlives every test.
 */
#include <gtest/gtest.h>

#include <tcl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "services/ChatManager.h"
#include "services/EventBindings.h"
#include "services/Userlist.h"
#include "tcl/wrap/TclInterp.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/services/support/UsersLockProbe.h"
#include "tests/services/support/BindingsProbe.h"
#include "tests/services/support/KernelLoop.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

using quortest::BindingsProbe;
using quortest::SlotProbe;
using Call = BindingsProbe::Call;
using IDs = std::vector<std::uint32_t>;

// Passed where an ID with no user behind it is needed; kNoUser + 1 serves as a second one.
constexpr std::uint32_t kNoUser = 0x7FFF0002;
constexpr std::uint32_t kNoChat = 424242;

std::string Id(std::uint32_t id) { return ToString(id); }

// Logged-in users with slots of their own; whatever chats the test leaves
// go with them.
class ChatManagerTest : public quortest::RecordingLogTest {
protected:
    static void SetUpTestSuite() {
        // Chats are global and Init throws when chat 0 already exists, so it runs only while there
        // are no chats at all.
        if (UChatManager::GetChatIDs().empty()) UChatManager::Init();
    }
    void SetUp() override {
        RecordingLogTest::SetUp();
        for (auto& slot : slots_) {
            slot = std::make_unique<SlotProbe>(UUserlist::kSlotTypeLoggedIn);
            UUserlist::InsertUser(slot->ID(), UUserlist::CUser());
        }
    }
    // Removing the users from their chats also ends private chats that become empty. Only chat 0
    // may be left then; any other would change the IDs that later tests expect.
    void TearDown() override {
        for (auto& slot : slots_) {
            UChatManager::RemoveUserFromAllChats(slot->ID(), "");
            UUserlist::EraseUser(slot->ID());
        }
        EXPECT_EQ(UChatManager::GetChatIDs(), (IDs{0})) << "chats left behind";
        RecordingLogTest::TearDown();
    }

    std::uint32_t User(int index) const { return slots_[index]->ID(); }
    SlotProbe& Slot(int index) { return *slots_[index]; }

    BindingsProbe bindings_;
    std::unique_ptr<SlotProbe> slots_[3];
};

// A member told of a join, an invitation or a part is woken once the users
// lock is let go: hundreds woken one by one under it kept every other user
// waiting for it.
TEST_F(ChatManagerTest, MembersAreWokenAfterTheUsersLockIsReleased) {
    // Joins the public chat as a listener. The probe notes each wake and whether it came while the
    // users lock was held.
    quortest::UsersLockProbe member;
    UUserlist::InsertUser(member.ID(), UUserlist::CUser());
    UChatManager::AddUser(0, member.ID());
    // Taken after the probe's own join, so wakes from the setup are not counted.
    const int before = member.Wakes();
    const std::vector<std::function<void()>> told = {
        [&] { UChatManager::AddUser(0, User(0)); },
        [&] { UChatManager::Invite(0, User(0), User(1)); },
        [&] { UChatManager::RemoveUser(0, User(0), "bye"); },
    };
    for (const auto& change : told) {
        // Emptied before each change, so that every change finds a member with nothing waiting.
        member.Drain();
        change();
    }
    // One wake for each of the three changes: a join, an invitation to somebody else, and a part.
    EXPECT_EQ(member.Wakes() - before, 3);
    EXPECT_EQ(member.UnderTheLock(), 0);
    UChatManager::RemoveUserFromAllChats(member.ID(), "");
    UUserlist::EraseUser(member.ID());
}

// Every speaker took the users lock for each line: with many speakers
// nearly every take of it queued.
TEST_F(ChatManagerTest, ALineReachesTheMembersWhileAnotherThreadHoldsTheUsersLock) {
    UChatManager::AddUser(0, User(0));
    UChatManager::AddUser(0, User(1));
    // Throws away the join messages, so the line spoken next is the only thing left to find.
    Slot(1).Take();
    // The lock stays with another thread for the whole call, so Say finishes only if it never
    // waits for it.
    ASSERT_TRUE(quortest::DoneWhileTheUsersLockIsHeld([this] { UChatManager::Say(0, User(0), "hi", false); }))
        << "the line waited for the users lock";
    EXPECT_EQ(quortest::CodesOf(Slot(1).Take()), (IDs{kMsgChat}));
    // Being logged in is not enough to speak: this user has a slot but never joined chat 0.
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([this] { UChatManager::Say(0, User(2), "hi", false); }),
              "No such user " + Id(User(2)) + " in chat #0");
}

// Init ran in the suite setup, so a second call must be refused and not replace the room.
TEST_F(ChatManagerTest, StartsWithThePublicChatAloneWhichIsMadeOnce) {
    EXPECT_EQ(UChatManager::GetChatIDs(), (IDs{0}));
    EXPECT_TRUE(UChatManager::GetUsers(0).empty());
    EXPECT_EQ(quortest::TextOf<std::logic_error>([] { UChatManager::Init(); }),
              "A chat by that ID already exists: 0");
}

// From 0 the search skips the public chat and gives 1, then 2. Chat 1 ends with its only member,
// but the counter has moved on, so the next is 3. Set to 0xFFFFFFFF, that ID is used first; then
// the counter wraps to 0, finds it taken and settles on 1, which is free again.
TEST_F(ChatManagerTest, NewChatsTakeTheNextFreeIDOfAWrappingCounter) {
    UChatManager::SetCounterForTesting(0);
    EXPECT_EQ(UChatManager::CreateChat(User(0)), 1u);
    EXPECT_EQ(UChatManager::CreateChat(User(1)), 2u);
    EXPECT_EQ(UChatManager::GetUsers(1), (CChat::CMembers{User(0)}));
    EXPECT_EQ(quortest::CodesOf(Slot(0).Take()), (IDs{kMsgChatJoin}));
    // The founder's entry fires an ordinary join binding with the chat and the user as arguments.
    EXPECT_EQ(bindings_.Calls().front(), (Call{"join", "", {"1", Id(User(0))}}));

    UChatManager::RemoveUser(1, User(0), "");
    EXPECT_EQ(recorder().WithMessage("Chat #1 destroyed").size(), 1u);
    EXPECT_EQ(UChatManager::CreateChat(User(0)), 3u);  // not 1 again before the counter wraps

    UChatManager::SetCounterForTesting(0xFFFFFFFF);
    EXPECT_EQ(UChatManager::CreateChat(User(2)), 0xFFFFFFFFu);
    EXPECT_EQ(UChatManager::CreateChat(User(2)), 1u);  // past 0, which chat 0 holds
    EXPECT_EQ(UChatManager::GetChatIDs(), (IDs{0, 1, 2, 3, 0xFFFFFFFF}));
}

// An 8-bit ID type lets the search run through its whole range. It starts at the counter, wraps
// after 255 and stops before the value just below the start: from 0 it still finds 254 but not
// 255, and from 9 it doesn't find 8. With nothing else free the answer is nullopt.
TEST(ChatIDSearch, WrapsAndNeverTriesTheValueBelowTheCounter) {
    using ID = std::uint8_t;
    // Gives a predicate that calls every ID taken except one, which leaves the search a single
    // possible hit.
    const auto takenAllBut = [](int free) { return [free](ID id) { return id != free; }; };
    const auto nothingTaken = [](ID) { return false; };
    EXPECT_EQ(UChatManager::FindFreeID<ID>(5, nothingTaken), ID{5});
    EXPECT_EQ(UChatManager::FindFreeID<ID>(255, nothingTaken), ID{255});
    EXPECT_EQ(UChatManager::FindFreeID<ID>(255, takenAllBut(0)), ID{0});
    EXPECT_EQ(UChatManager::FindFreeID<ID>(0, takenAllBut(254)), ID{254});
    EXPECT_EQ(UChatManager::FindFreeID<ID>(0, takenAllBut(255)), std::nullopt);
    EXPECT_EQ(UChatManager::FindFreeID<ID>(9, takenAllBut(8)), std::nullopt);
    EXPECT_EQ(UChatManager::FindFreeID<ID>(9, [](ID) { return true; }), std::nullopt);
}

// The founder is checked before an ID is used up: after the failure the next chat still gets 6.
TEST_F(ChatManagerTest, AFounderWhoIsNoUserCreatesNothing) {
    UChatManager::SetCounterForTesting(6);
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([] { UChatManager::CreateChat(kNoUser); }),
              "No such user " + Id(kNoUser));
    EXPECT_EQ(UChatManager::GetChatIDs(), (IDs{0}));
    EXPECT_EQ(UChatManager::CreateChat(User(0)), 6u);
}

// Each call breaks several rules at once, so the error it gives shows which is checked first:
// inviter, invitee, the invitee's wish, then the chat. Bad users and wishes throw runtime_error,
// an unknown chat logic_error.
TEST_F(ChatManagerTest, InvitationsCheckBothUsersThenTheInviteesWishThenTheChat) {
    UChatManager::AddUser(0, User(0));
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([] { UChatManager::Invite(kNoChat, kNoUser, kNoUser + 1); }),
              "No such user " + Id(kNoUser));
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { UChatManager::Invite(kNoChat, User(0), kNoUser); }),
              "No such user " + Id(kNoUser));
    // The attribute is read as a leading number, and any value but zero refuses: " 2x" counts as
    // 2. In the accepting list below, an empty text and "yes" have no number and count as 0.
    for (const char* refusing : {"1", "-3", " 2x"}) {
        UUserlist::MergeUserAttributes(User(1), {{UUserlist::kNoChat, refusing}}, false);
        EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { UChatManager::Invite(0, User(0), User(1)); }),
                  "Target doesn't want to receive chat invitations")
            << refusing;
    }
    // The wish comes before the chat.
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { UChatManager::Invite(kNoChat, User(0), User(1)); }),
              "Target doesn't want to receive chat invitations");
    for (const char* accepting : {"0", "", "yes"}) {
        UUserlist::MergeUserAttributes(User(1), {{UUserlist::kNoChat, accepting}}, false);
        UChatManager::Invite(0, User(0), User(1));
        EXPECT_EQ(UChatManager::GetInvitedUsers(0), (CChat::CMembers{User(1)})) << accepting;
        // Clears the invitation, so the next round starts with an empty list.
        UChatManager::DeclineInvitation(0, User(1));
    }
    EXPECT_EQ(quortest::TextOf<std::logic_error>([&] { UChatManager::Invite(kNoChat, User(0), User(1)); }),
              "No such chat #" + Id(kNoChat));
}

// The user is valid throughout, so the chat is the only thing to refuse. The empty call list at
// the end shows that no binding heard of an operation that was not going to happen.
TEST_F(ChatManagerTest, EveryChatOperationRefusesAnUnknownChat) {
    const std::uint32_t user = User(0);
    const std::vector<std::function<void()>> operations = {
        [&] { UChatManager::AddUser(kNoChat, user); },
        [&] { UChatManager::AcceptInvitation(kNoChat, user); },
        [&] { UChatManager::DeclineInvitation(kNoChat, user); },
        [&] { UChatManager::RemoveUser(kNoChat, user, ""); },
        [&] { UChatManager::GetSubject(kNoChat); },
        [&] { UChatManager::SetSubject(kNoChat, user, "s"); },
        [&] { UChatManager::GetUsers(kNoChat); },
        [&] { UChatManager::GetInvitedUsers(kNoChat); },
        [&] { UChatManager::Say(kNoChat, user, "hi", false); },
        [&] { UChatManager::DestroyChat(kNoChat, true); },
    };
    for (const auto& operation : operations)
        EXPECT_EQ(quortest::TextOf<std::logic_error>(operation), "No such chat #" + Id(kNoChat));
    EXPECT_TRUE(bindings_.Calls().empty());
}

TEST_F(ChatManagerTest, APrivateChatGoesWithItsLastMemberAndThePublicChatStays) {
    UChatManager::SetCounterForTesting(5);
    ASSERT_EQ(UChatManager::CreateChat(User(0)), 5u);
    UChatManager::AddUser(5, User(1));
    // The flag decides what happens while members remain: false throws, true leaves the chat alone
    // without an error.
    EXPECT_EQ(quortest::TextOf<std::logic_error>([] { UChatManager::DestroyChat(5, false); }),
              "Chat #5 has still users!");
    UChatManager::DestroyChat(5, true);  // members left: it stays
    UChatManager::RemoveUser(5, User(0), "bye");
    // The chat still works with one member left; it ends only when that one parts.
    UChatManager::SetSubject(5, User(1), "last one here");
    EXPECT_EQ(UChatManager::GetSubject(5), "last one here");
    UChatManager::RemoveUser(5, User(1), "");
    EXPECT_EQ(recorder().WithMessage("Chat #5 destroyed").size(), 1u);
    EXPECT_EQ(quortest::TextOf<std::logic_error>([] { UChatManager::GetSubject(5); }), "No such chat #5");

    // The public chat is exempt and stays with no members. Parting a second time is an error,
    // since the user is no longer in it.
    UChatManager::AddUser(0, User(0));
    UChatManager::RemoveUser(0, User(0), "");
    EXPECT_EQ(UChatManager::GetChatIDs(), (IDs{0}));
    EXPECT_TRUE(UChatManager::GetUsers(0).empty());
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { UChatManager::RemoveUser(0, User(0), ""); }),
              "No such user " + Id(User(0)) + " in chat #0");
}

// The leaver is in chat 0, alone in 3, together with another user in 8, and only invited to 4.
// Afterwards 3 is gone, the others remain, and neither their members nor their invitations mention
// the leaver.
TEST_F(ChatManagerTest, AUserLeavingTheServerLeavesEveryChatAndItsEmptyPrivateChatsGo) {
    const std::uint32_t leaver = User(0);
    UChatManager::AddUser(0, leaver);
    for (const std::uint32_t chatID : {3u, 8u}) {
        // Setting the counter picks the ID the next chat will get, so the checks can name it.
        UChatManager::SetCounterForTesting(chatID);
        ASSERT_EQ(UChatManager::CreateChat(leaver), chatID);
    }
    UChatManager::AddUser(8, User(1));
    UChatManager::SetCounterForTesting(4);
    ASSERT_EQ(UChatManager::CreateChat(User(2)), 4u);
    UChatManager::Invite(4, User(2), leaver);
    // Drops the join and invitation calls of the setup, so the check at the end proves that
    // leaving the server fires no binding at all.
    bindings_.Clear();

    UChatManager::RemoveUserFromAllChats(leaver, "");
    EXPECT_EQ(UChatManager::GetChatIDs(), (IDs{0, 4, 8}));
    for (const std::uint32_t chatID : {0u, 4u, 8u}) {
        EXPECT_EQ(UChatManager::GetUsers(chatID).count(leaver), 0u) << chatID;
        EXPECT_EQ(UChatManager::GetInvitedUsers(chatID).count(leaver), 0u) << chatID;
    }
    EXPECT_EQ(recorder().WithMessage("Chat #3 destroyed").size(), 1u);
    EXPECT_TRUE(bindings_.Calls().empty());
}

// The bindings run without the users lock, so a binding may change what
// the operation checked before it: the operation looks again afterwards.
TEST_F(ChatManagerTest, WhatABindingChangesIsCheckedAgainAfterIt) {
    const std::uint32_t user = User(0);
    // Does what a disconnect does: the user is erased first, then taken out of the chats. Called
    // from a join binding, it runs before the user has become a member.
    const auto leaveServer = [](std::uint32_t id) {
        UUserlist::EraseUser(id);
        UChatManager::RemoveUserFromAllChats(id, "");
    };

    // A user kicked by a join binding is not left behind as a member.
    bindings_.onExecType = [&](const Call& call) {
        if (call.type == "join") leaveServer(user);
    };
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { UChatManager::AddUser(0, user); }),
              "No such user " + Id(user));
    // If AddUser trusted its first check, the erased user would be listed here with nobody left to
    // remove it.
    EXPECT_TRUE(UChatManager::GetUsers(0).empty());

    // Nor is an empty private chat of a founder who went meanwhile.
    UUserlist::InsertUser(user, UUserlist::CUser());
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { UChatManager::CreateChat(user); }),
              "No such user " + Id(user));
    // The new chat has to go too, as it has no member whose leaving would end it.
    EXPECT_EQ(UChatManager::GetChatIDs(), (IDs{0}));

    // A speaker who left while "pubm" ran says nothing to the others.
    UUserlist::InsertUser(user, UUserlist::CUser());
    // Switches the kicking off again, so that the setup joins go through.
    bindings_.onExecType = [](const Call&) {};
    UChatManager::AddUser(0, user);
    UChatManager::AddUser(0, User(1));
    Slot(1).Take();
    bindings_.onExecType = [&](const Call& call) {
        if (call.type == "pubm") UChatManager::RemoveUser(0, user, "");
    };
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { UChatManager::Say(0, user, "hi", false); }),
              "No such user " + Id(user) + " in chat #0");
    // The other member sees the speaker part but not the line, because membership is checked again
    // after "pubm" has run.
    EXPECT_EQ(quortest::CodesOf(Slot(1).Take()), (IDs{kMsgChatPart}));

    // A chat that went while the join bindings ran is not joined.
    bindings_.onExecType = [](const Call&) {};
    UChatManager::SetCounterForTesting(11);
    ASSERT_EQ(UChatManager::CreateChat(User(1)), 11u);
    bindings_.onExecType = [&](const Call& call) {
        if (call.type == "join") UChatManager::RemoveUser(11, User(1), "");
    };
    // The binding removes the only member of chat 11 and so ends it while User(2) is on the way
    // in. AddUser looks the chat up again and reports it as unknown.
    EXPECT_EQ(quortest::TextOf<std::logic_error>([&] { UChatManager::AddUser(11, User(2)); }), "No such chat #11");
    EXPECT_EQ(UChatManager::GetChatIDs(), (IDs{0}));
}

// What a member saw of the room: code and data of every message, in order.
using Seen = std::vector<std::pair<std::uint32_t, std::string>>;

// Takes the messages out of the slot, so a second call would return only what arrived since.
Seen SeenBy(SlotProbe& slot) {
    Seen seen;
    for (const CSlotMessage& message : slot.Take()) seen.emplace_back(message.msg, message.data);
    return seen;
}

// Two speakers and a visitor work on chat 0 at the same time. Slots 0 and 1 stay throughout and
// must record identical sequences; the visitor's view is then worked out from one of them.
TEST_F(ChatManagerTest, LinesOfConcurrentSpeakersReachEveryMemberOnceInOneOrderWhileOthersComeAndGo) {
    constexpr int kLines = 300, kVisits = 60;
    UChatManager::AddUser(0, User(0));
    UChatManager::AddUser(0, User(1));
    // Slot 0 also saw its own join, which slot 1 did not, so both start empty to be comparable.
    Slot(0).Take();
    Slot(1).Take();
    std::vector<std::thread> threads;
    // The loop variable is captured by value, since it changes and goes away while the threads
    // run.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) UChatManager::Say(0, User(t), Id(i), false);
        });
    threads.emplace_back([this] {
        for (int i = 0; i < kVisits; ++i) {
            UChatManager::AddUser(0, User(2));
            UChatManager::RemoveUser(0, User(2), "");
        }
    });
    for (std::thread& thread : threads) thread.join();

    const Seen seen = SeenBy(Slot(0));
    EXPECT_EQ(SeenBy(Slot(1)), seen) << "both stayed: the same messages in the same order";
    // Each speaker's lines once each, in the order spoken.
    for (int t = 0; t < 2; ++t) {
        std::vector<std::string> lines;
        // A chat message's data starts with the speaker's ID and a space. The space keeps user 1
        // from also matching the lines of user 12.
        const std::string speaker = Id(User(t)) + " ";
        for (const auto& [code, data] : seen)
            if (code == kMsgChat && data.rfind(speaker, 0) == 0) lines.push_back(data.substr(speaker.size()));
        ASSERT_EQ(lines.size(), std::size_t{kLines}) << "speaker " << t;
        for (int i = 0; i < kLines; ++i) EXPECT_EQ(lines[i], Id(i)) << "speaker " << t;
    }
    // The visitor saw exactly what the others saw from each join to its part.
    Seen visited;
    bool inside = false;
    const std::string visitor = Id(User(2));
    for (const auto& entry : seen) {
        if (entry.first == kMsgChatJoin && entry.second == visitor) inside = true;
        if (inside) visited.push_back(entry);
        if (entry.first == kMsgChatPart && entry.second.rfind(visitor + " ", 0) == 0) inside = false;
    }
    // Guards against a comparison of too little: all 60 visits must have been found.
    EXPECT_EQ(std::count(visited.begin(), visited.end(), Seen::value_type(kMsgChatJoin, visitor)), kVisits);
    EXPECT_EQ(SeenBy(Slot(2)), visited);
}

// The bindings' procedures use the user list and the chats, as the
// scripts' commands do: on the kernel thread, under the users lock.
int TouchUsers(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
    // A worker that held this lock while waiting for the kernel thread to run a binding would
    // block here for good. That is the deadlock the last test would show.
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    UUserlist::GetUserIDList();
    UChatManager::GetUsers(0);
    return TCL_OK;
}

// Fires a binding as the Tcl layer does: a procedure evaluated through
// the kernel, which waits for the kernel thread when called elsewhere.
class KernelBindings : public UEventBindings::CImplementation {
public:
    std::int32_t Exec(const std::string&, const std::string&, const UEventBindings::Arguments&) override {
        throw std::runtime_error("not bound");
    }
    void ExecType(const std::string& type, const UEventBindings::Arguments& arguments) override {
        std::string script = "on_event " + type;
        // Braces keep an argument with blanks as one word: a join of user 7 to chat 0 becomes
        // "on_event join {0} {7}". That works for the plain texts used here, which hold no braces
        // of their own.
        for (const std::string& argument : arguments) script += " {" + argument + "}";
        UKernel::EvalTcl(script);
    }
};

TEST_F(ChatManagerTest, BindingsThatUseTheUserListRunWhileOtherThreadsUseItAndNothingDeadlocks) {
    // The procedures must be set up, and later run, on the thread that owns the interpreter.
    quortest::BecomeKernelThread();
    UTcl::CInterp& interp = UKernel::GetInterp();
    Tcl_CreateObjCommand(interp.GetInterp(), "touch_users", &TouchUsers, nullptr, nullptr);
    // Touching the user list comes before counting, so ::fired grows only for bindings that got
    // the lock and let it go again.
    interp.Eval("set ::fired 0; proc on_event {type args} { touch_users; incr ::fired }");
    KernelBindings kernelBindings;
    // Takes the place of the recording probe, which is put back further down, before this local
    // object is destroyed.
    UEventBindings::Install(&kernelBindings);

    constexpr int kRounds = 40;
    // Counts the speakers still at work. The two background loops have no round count of their own
    // and end when it reaches 0.
    std::atomic<int> chatting{2};
    std::vector<std::function<void()>> bodies;
    for (int t = 0; t < 2; ++t)
        bodies.push_back([&, t] {
            const std::uint32_t user = User(t);
            for (int i = 0; i < kRounds; ++i) {
                UChatManager::AddUser(0, user);                            // join
                UChatManager::Say(0, user, "hello there", false);          // pubm
                UChatManager::SetSubject(0, user, "round " + Id(i));       // subject
                UChatManager::RemoveUser(0, user, "");                     // part
                // Parting as the only member ends the new private chat at once, so the rounds
                // leave no chats behind.
                UChatManager::RemoveUser(UChatManager::CreateChat(user), user, "");  // join, part
            }
            --chatting;
        });
    bodies.push_back([&] {
        while (chatting > 0) {
            // Holds the users lock while calling into the user list and the chat list, so the
            // speakers keep meeting a thread that takes both in this order.
            CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
            UUserlist::MergeUserAttributes(User(2), {{"icon", "1"}}, true);
            UChatManager::GetChatIDs();
        }
    });
    bodies.push_back([&] {
        while (chatting > 0) UUserlist::GetUserIDList();
    });
    // The bodies run on other threads while the kernel loop serves their bindings. The time limit
    // turns a deadlock into a failure and not an endless wait.
    quortest::RunWithKernelLoop(bodies, std::chrono::seconds(90));
    UEventBindings::Install(&bindings_);
    // Six bindings a round: join, pubm, subject and part in chat 0, then join and part of the
    // private chat. With 40 rounds and two speakers that makes 480.
    EXPECT_EQ(UKernel::EvalTcl("set ::fired"), Id(kRounds * 2 * 6)) << "every binding ran";
}

}  // namespace
