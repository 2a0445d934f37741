/*
 * Runs private chats over real client connections and compares the replies and notifications with
 * the state the chat manager holds in the same process. Three users log in before each test, and
 * their rising slots give the order in which member lists are expected. A chat starts with request
 * 112, whose reply gives its ID in field 114; later requests pass that ID back to invite (113),
 * decline (114), join (115), leave (116) or set the subject (120). The number 114 is thus both a
 * request type and a field. The last test adds a second thread to check locking during a join.
 */
#include <atomic>
#include <future>

#include "tests/hotline/PeerFixture.h"
#include "tests/services/support/BindingsProbe.h"

namespace {

using namespace quortest::hotlinepeer;
using FieldList = std::vector<std::pair<std::uint32_t, std::string>>;
using FieldMap = std::map<std::uint32_t, std::string>;
using Members = CChat::CMembers;

// What the member lists and the create reply show for Alice, who logs in with the admin account;
// Bob and Carol are expected with 0.
constexpr std::uint16_t kAdminFlags = UHotline::kUserFlagAdmin | UHotline::kUserFlagAllAccess;

// Builds one member as field 300 carries it: the ID, a zero word, the flags, the length of the
// name and the name. For "Alice" the length word is 5.
std::string Entry(const std::string& hotlineID, std::uint16_t flags, const std::string& name) {
    return hotlineID + Word16(0) + Word16(flags) + Word16(static_cast<std::uint16_t>(name.size())) + name;
}

// Error texts quote slots and chats in decimal, unlike the binary words in the fields.
std::string Id(std::uint32_t value) { return std::to_string(value); }

// Bob is the name used in the code for the guest account's user; on the wire he is called "Guest".
class HotlinePrivateChatsTest : public HotlineDispatchTest {
protected:
    void SetUp() override {
        HotlineDispatchTest::SetUp();
        alice_ = std::make_unique<User>(LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice"));
        bob_ = std::make_unique<User>(LogIn(fixture::kGuest, "", "Guest"));
        carol_ = std::make_unique<User>(LogIn(kAnyName, kAnyNamePassword, "Carol"));
        // The expected member lists are written as Alice, Bob, Carol, so a different slot order
        // would make them fail for the wrong reason. These checks stop the test at once in that
        // case.
        ASSERT_LT(alice_->slot, bob_->slot);
        ASSERT_LT(bob_->slot, carol_->slot);
    }

    // The reply to the request, notifications passed over.
    Received Ask(User& user, std::uint16_t type, const Fields& fields) {
        // One counter serves the three users, so no two requests made through here share an ID
        // within a test.
        return RequestReply(user.client, type, ++lastID_, fields);
    }

    // A new chat of Alice's; the invitee named by its Hotline ID.
    std::uint32_t Create(const std::string& invitee) {
        // With Alice's own ID as the invitee the chat starts with no invitation pending, which
        // several tests use as a plain starting state.
        const Received reply = Ask(Alice(), 112, {{103, invitee}});
        EXPECT_EQ(reply.error, 0u);
        // 0 is returned when the reply has no chat ID. That is also the public chat's number, so
        // the failed check above is what tells a refusal apart.
        return reply.fields.count(114) != 0 ? Number(reply.fields.at(114)) : 0;
    }

    User& Alice() { return *alice_; }
    User& Bob() { return *bob_; }
    User& Carol() { return *carol_; }

    std::unique_ptr<User> alice_, bob_, carol_;
    std::uint32_t lastID_ = 100;
};

TEST_F(HotlinePrivateChatsTest, CreateInviteAndJoinListTheSubjectThenEveryMemberInSlotOrder) {
    const Received created = Ask(Alice(), 112, {{103, Bob().hotlineID}});
    ASSERT_EQ(created.error, 0u);
    const std::uint32_t chat = Number(created.fields.at(114));
    // The raw bytes are kept beside the number: notifications are compared with them as sent,
    // while requests encode the number again with Word32.
    const std::string chatBytes = created.fields.at(114);
    // The reply describes the creator, not the invitee.
    EXPECT_EQ(created.fieldList, (FieldList{{102, "Alice"},
                                            {103, Alice().hotlineID},
                                            {104, Word16(0)},
                                            {112, Word16(kAdminFlags)},
                                            {114, chatBytes}}));
    // Creating a chat makes just the creator a member. The invitee stays on a separate list until
    // joining.
    EXPECT_EQ(UChatManager::GetUsers(chat), Members{Alice().slot});
    EXPECT_EQ(UChatManager::GetInvitedUsers(chat), Members{Bob().slot});
    const Received invitation = NextOfType(Bob().client, 113);
    EXPECT_EQ(invitation.fields, (FieldMap{{102, "Alice"}, {103, Alice().hotlineID}, {114, chatBytes}}));

    const Received joined = Ask(Bob(), 115, {{114, Word32(chat)}});
    ASSERT_EQ(joined.error, 0u);
    // Alice is invisible, and listed all the same.
    EXPECT_EQ(joined.fieldList, (FieldList{{115, ""},
                                           {300, Entry(Alice().hotlineID, kAdminFlags, "Alice")},
                                           {300, Entry(Bob().hotlineID, 0, "Guest")}}));

    // A member invites without "create-chat"; no reply follows.
    Bob().client.Send(Transaction(113, 60, {{114, Word32(chat)}, {103, Carol().hotlineID}}));
    // The keep-alive marks the end of what the invitation could cause. Whatever Bob receives
    // before the answer to 61 must have flags 0, as notifications do; a reply to 60 would have 1.
    // The completeness check ends the loop if the connection closes.
    Bob().client.Send(Transaction(500, 61, {}));
    for (Received task = ReadTransaction(Bob().client); task.id != 61; task = ReadTransaction(Bob().client)) {
        ASSERT_TRUE(task.complete);
        EXPECT_EQ(task.flags, 0u) << task.type;
    }
    // Bob's own invitation was used up by his join, so Carol's is the one left.
    EXPECT_EQ(UChatManager::GetInvitedUsers(chat), Members{Carol().slot});

    EXPECT_EQ(Ask(Carol(), 115, {{114, Word32(chat)}}).fieldList,
              (FieldList{{115, ""},
                         {300, Entry(Alice().hotlineID, kAdminFlags, "Alice")},
                         {300, Entry(Bob().hotlineID, 0, "Guest")},
                         {300, Entry(Carol().hotlineID, 0, "Carol")}}));

    const Received subject = Ask(Carol(), 120, {{114, Word32(chat)}, {115, "Plans"}});
    EXPECT_EQ(subject.error, 0u);
    EXPECT_TRUE(subject.fieldList.empty());
    // The member who set the subject gets the notice as well as the others.
    for (User* member : {&Alice(), &Bob(), &Carol()}) {
        const Received notice = NextOfType(member->client, 119);
        EXPECT_EQ(notice.fields, (FieldMap{{114, chatBytes}, {115, "Plans"}}));
    }
    EXPECT_EQ(UChatManager::GetSubject(chat), "Plans");

    // The creator leaves last here; the chat lasts until its final member has gone.
    for (User* member : {&Bob(), &Carol(), &Alice()}) {
        const Received left = Ask(*member, 116, {{114, Word32(chat)}});
        EXPECT_EQ(left.error, 0u);
        EXPECT_TRUE(left.fieldList.empty());
    }
    const std::vector<std::uint32_t> chats = UChatManager::GetChatIDs();
    EXPECT_EQ(std::count(chats.begin(), chats.end(), chat), 0) << "the empty chat is destroyed";
}

TEST_F(HotlinePrivateChatsTest, NamingItselfTheCreatorGetsAChatOfItsOwn) {
    // The creator is already a member, so naming herself succeeds and leaves no invitation behind.
    const std::uint32_t chat = Create(Alice().hotlineID);
    EXPECT_EQ(UChatManager::GetUsers(chat), Members{Alice().slot});
    EXPECT_TRUE(UChatManager::GetInvitedUsers(chat).empty());
}

TEST_F(HotlinePrivateChatsTest, ADeclinedInvitationIsGoneAndTheMembersAreTold) {
    const std::uint32_t chat = Create(Bob().hotlineID);
    const Received declined = Ask(Bob(), 114, {{114, Word32(chat)}});
    EXPECT_EQ(declined.error, 0u);
    EXPECT_TRUE(declined.fieldList.empty());
    EXPECT_TRUE(UChatManager::GetInvitedUsers(chat).empty());
    // The two lines are read in the order of the events: first the invitation from creating the
    // chat, then the refusal.
    EXPECT_EQ(NextOfType(Alice().client, 106).fields.at(101), "\r>>>>>> User Guest invited by user Alice");
    EXPECT_EQ(NextOfType(Alice().client, 106).fields.at(101), "\r>>>>>> User Guest declined invitation to chat");
    // Declining removes the invitation, so a later join gets the same error as from a user who was
    // never invited.
    const Received join = Ask(Bob(), 115, {{114, Word32(chat)}});
    EXPECT_EQ(join.fields.at(100), "User " + Id(Bob().slot) + " has never been invited to chat #" + Id(chat));
}

TEST_F(HotlinePrivateChatsTest, RefusedRequestsGetTheErrorAndChangeNothing) {
    const std::uint32_t chat = Create(Alice().hotlineID);
    const std::string c = Word32(chat);
    const std::string a = Id(Alice().slot), b = Id(Bob().slot), n = Id(chat);
    // Taken after the chat is created, so the comparison at the end shows whether a refused
    // request added or removed one.
    const std::vector<std::uint32_t> chatsBefore = UChatManager::GetChatIDs();
    struct Case {
        const char* name;
        User& user;
        std::uint16_t type;
        Fields fields;
        std::string error;
    };
    // The rows share one chat with Alice alone in it and nobody invited. Bob stands for the
    // outsider, and Alice, who has the privileges and the membership, is used where a field is
    // missing or the target is wrong. Numbers in the error texts are the real slots and chat ID,
    // except for "No such object ID", which names the absent field.
    const std::vector<Case> cases{
        {"create without create-chat", Bob(), 112, {{103, Carol().hotlineID}}, "Privilege needed: create-chat"},
        {"create for an ID of nobody", Alice(), 112, {{103, Word16(0xFFF0)}}, "Couldn't find local mapping for Slot ID"},
        {"create without an invitee", Alice(), 112, {}, "No such object ID: 103"},
        {"join uninvited", Bob(), 115, {{114, c}}, "User " + b + " has never been invited to chat #" + n},
        {"join the public chat", Bob(), 115, {{114, Word32(0)}}, "User " + b + " has never been invited to chat #0"},
        {"invite by a non-member", Bob(), 113, {{114, c}, {103, Carol().hotlineID}},
         "Inviter " + b + " is not on chat #" + n + " to invite user " + Id(Carol().slot)},
        {"invite a member", Alice(), 113, {{114, c}, {103, Alice().hotlineID}},
         "Invitee " + a + " is already on chat #" + n},
        {"invite to no chat", Alice(), 113, {{114, Word32(999999)}, {103, Bob().hotlineID}}, "No such chat #999999"},
        {"decline uninvited", Bob(), 114, {{114, c}}, "User " + b + " has never been invited to chat #" + n},
        {"subject by a non-member", Bob(), 120, {{114, c}, {115, "x"}}, "No such user " + b + " in chat #" + n},
        {"leave by a non-member", Bob(), 116, {{114, c}}, "No such user " + b + " in chat #" + n},
        {"subject without a subject", Alice(), 120, {{114, c}}, "No such object ID: 115"},
        {"subject without a chat", Alice(), 120, {{115, "x"}}, "No such object ID: 114"},
        {"join without a chat", Bob(), 115, {}, "No such object ID: 114"},
        {"leave without a chat", Alice(), 116, {}, "No such object ID: 114"},
        {"decline without a chat", Bob(), 114, {}, "No such object ID: 114"},
        {"invite without a chat", Alice(), 113, {{103, Bob().hotlineID}}, "No such object ID: 114"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Received reply = Ask(k.user, k.type, k.fields);
        ASSERT_TRUE(reply.complete);
        EXPECT_EQ(reply.error, 1u);
        // Comparing the whole map also shows that the error text is the sole field in the reply.
        EXPECT_EQ(reply.fields, (FieldMap{{100, k.error}}));
    }
    // This covers the refused creations too: an invitee ID that belongs to nobody leaves no chat
    // behind.
    EXPECT_EQ(UChatManager::GetChatIDs(), chatsBefore);
    EXPECT_EQ(UChatManager::GetUsers(chat), Members{Alice().slot});
    EXPECT_TRUE(UChatManager::GetInvitedUsers(chat).empty());
    EXPECT_EQ(UChatManager::GetSubject(chat), "");
}

// The chat exists before the invitation is tried, so the request fails and yet the number of chats
// grows by one.
TEST_F(HotlinePrivateChatsTest, AnInviteeRefusingInvitationsLeavesTheNewChatWithItsCreator) {
    UUserlist::MergeUserAttributes(Carol().slot, {{"no-chat", "1"}}, true);
    const std::vector<std::uint32_t> before = UChatManager::GetChatIDs();
    const Received refused = Ask(Alice(), 112, {{103, Carol().hotlineID}});
    EXPECT_EQ(refused.error, 1u);
    EXPECT_EQ(refused.fields, (FieldMap{{100, "Target doesn't want to receive chat invitations"}}));
    const std::vector<std::uint32_t> after = UChatManager::GetChatIDs();
    ASSERT_EQ(after.size(), before.size() + 1);
    // The error reply gives no chat ID, so the new chat is taken from the end of the list.
    const std::uint32_t chat = after.back();
    EXPECT_EQ(UChatManager::GetUsers(chat), Members{Alice().slot});
    EXPECT_TRUE(UChatManager::GetInvitedUsers(chat).empty());
}

TEST_F(HotlinePrivateChatsTest, LeavingThePublicChatKeepsIt) {
    // Bob never asked to join chat 0: logging in put him there.
    EXPECT_EQ(Ask(Bob(), 116, {{114, Word32(0)}}).error, 0u);
    EXPECT_EQ(UChatManager::GetUsers(0).count(Bob().slot), 0u);
    EXPECT_EQ(UChatManager::GetChatIDs().front(), 0u);
}

// A join's binding runs a script on the kernel thread, which reads the user
// list under the users lock: the joining peer must not hold it meanwhile.
TEST_F(HotlinePrivateChatsTest, AJoinsBindingMayTakeTheUsersLockOnAnotherThread) {
    // Bob joins while a second thread waits to take the users lock. The binding for the join
    // releases that thread and then waits for it. If Bob's peer held the lock at that moment,
    // neither side could go on and the wait would run out after ten seconds.
    const std::uint32_t chat = Create(Bob().hotlineID);
    std::promise<void> firing;
    std::promise<void> locked;
    std::future<void> fired = firing.get_future();
    std::future<void> gotLock = locked.get_future();
    std::thread kernel([&] {
        // The inner braces let go of the lock before the result is announced, so the waiting
        // binding never resumes while this thread still has it.
        fired.wait();
        { CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__); }
        locked.set_value();
    });
    std::atomic<bool> firedOnce{false};
    std::atomic<bool> lockedMeanwhile{false};
    quortest::BindingsProbe probe;
    probe.onExecType = [&](const quortest::BindingsProbe::Call& call) {
        // Just the first join counts: a promise can be set once, and a second set_value would
        // throw.
        if (call.type != "join" || firedOnce.exchange(true)) return;
        firing.set_value();
        lockedMeanwhile = gotLock.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    const Received joined = Ask(Bob(), 115, {{114, Word32(chat)}});
    // If no binding ran, the other thread would wait forever and join() would hang. Releasing it
    // here lets the test end, with lockedMeanwhile still false and so reported as a failure.
    if (!firedOnce.exchange(true)) firing.set_value();
    kernel.join();
    EXPECT_EQ(joined.error, 0u);
    // One field for the subject and one for each of the two members.
    EXPECT_EQ(joined.fieldList.size(), 3u);
    EXPECT_TRUE(lockedMeanwhile) << "the users lock was held while the binding ran";
}

}  // namespace
