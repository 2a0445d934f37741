/*
 * Follows a user through UUserlist::AddUser and RemoveUser and checks the traces left in the user
 * list, slots, statistics, chats and file transfers. Arrival lists the user and announces the join
 * before it makes the slot a logged-in one and counts the user; leaving takes the entry out first
 * and clears the user's transfers after the slot is deleted. Several tests rest on that order,
 * above all the one where the slot doesn't exist and the later steps are never reached. These
 * tables outlive a test, so the fixture resets or clears what the newcomer left in them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/slots/SlotManager.h"
#include "ns/transfer/FileTransferPeerManager.h"
#include "platform/win32/EventSlotWaker.h"
#include "services/ChatManager.h"
#include "services/Statistics.h"
#include "services/UserArrival.h"
#include "services/Userlist.h"
#include "tests/services/support/BindingsProbe.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/services/support/UsersLockProbe.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

using quortest::SlotProbe;
using UUserlist::CUser;
using Codes = std::vector<std::uint32_t>;

// A slot that RemoveUser may delete: nothing else deletes it twice.
class UserSlot {
public:
    // Passes the address of waker_ while id_ is being set, so waker_ must be declared, and thus
    // built, before id_.
    explicit UserSlot(std::uint32_t type) : id_(USlotManager::CreateSlot(type, &waker_)) {}
    // DeleteSlot throws when RemoveUser has already deleted the slot. The exception is caught
    // because one leaving a destructor would end the program. The slot goes before waker_, which
    // it points to.
    ~UserSlot() {
        try {
            USlotManager::DeleteSlot(id_);
        } catch (const std::logic_error&) {
        }
    }
    // A copy would hold the same ID, and both would try to delete the slot.
    UserSlot(const UserSlot&) = delete;
    UserSlot& operator=(const UserSlot&) = delete;
    std::uint32_t ID() const { return id_; }
    bool Exists() const { return USlotManager::GetSlots().count(id_) != 0; }

private:
    CEventSlotWaker waker_;
    std::uint32_t id_;
};

// A base folder of its own for "Statistics.xml", the counts at zero.
class UserArrivalTest : public quortest::RecordingLogTest {
protected:
    // Chats outlive the single test, so Init runs only when there are none yet; the tests count on
    // chat 0 being there.
    static void SetUpTestSuite() {
        if (UChatManager::GetChatIDs().empty()) UChatManager::Init();
    }
    // The load resets the counts, which lets the tests expect absolute numbers such as "1".
    void SetUp() override {
        RecordingLogTest::SetUp();
        quortest::WriteFileBytes("Statistics.xml", "<vek></vek>\n");
        UStatistics::Load();
        loggedIn_.Take();
        transfers_.Take();
    }
    // Runs after a test that failed halfway as well as after one that already removed the
    // newcomer, so both calls have to accept an ID that is no longer listed.
    void TearDown() override {
        UUserlist::EraseUser(newcomer_.ID());
        UChatManager::RemoveUserFromAllChats(newcomer_.ID(), "");
        EXPECT_EQ(UChatManager::GetChatIDs(), (Codes{0})) << "chats left behind";
        RecordingLogTest::TearDown();
    }

    // A count that was never raised isn't in the table; the fallback makes it read as zero.
    static std::string Stat(const char* name) { return UStatistics::GetStatistic(name, "0"); }
    static std::vector<CSlotMessage> Of(std::uint32_t code, const std::vector<CSlotMessage>& messages) {
        std::vector<CSlotMessage> found;
        for (const CSlotMessage& message : messages)
            if (message.msg == code) found.push_back(message);
        return found;
    }

    quortest::TempFolder folder_;
    quortest::CurrentDirectory inFolder_{folder_.Path()};
    quortest::BindingsProbe bindings_;
    SlotProbe loggedIn_{UUserlist::kSlotTypeLoggedIn};
    SlotProbe transfers_{UUserlist::kSlotTypeTransfer};
    // Starts as a client that isn't logged in, the state AddUser expects to change.
    UserSlot newcomer_{UUserlist::kSlotTypeClient};
    const CUser record_{{{"login", "ann"}, {"name", "Ann B"}}, {{"read-chat", "yes"}}};
};

TEST_F(UserArrivalTest, AddUserAnnouncesTheRecordToLoggedInClientsOnlyThenListsAndCountsIt) {
    UUserlist::AddUser(newcomer_.ID(), record_);

    const std::vector<CSlotMessage> joins = loggedIn_.Take();
    ASSERT_EQ(quortest::CodesOf(joins), (Codes{UUserlist::kMsgJoin}));
    EXPECT_EQ(joins[0].param, newcomer_.ID());
    EXPECT_EQ(joins[0].data, record_.Describe());
    EXPECT_TRUE(joins[0].properties.empty());
    EXPECT_TRUE(transfers_.Take().empty());
    // PopMessages throws on an empty queue. The join goes out by slot type, and the newcomer's
    // slot isn't of the logged-in type yet at that moment.
    EXPECT_THROW(USlotManager::PopMessages(newcomer_.ID()), std::out_of_range);  // no 'join' of its own

    EXPECT_EQ(USlotManager::GetSlotType(newcomer_.ID()), UUserlist::kSlotTypeLoggedIn);
    EXPECT_EQ(UUserlist::GetUser(newcomer_.ID()).GetAttributes(), record_.GetAttributes());
    EXPECT_EQ(UUserlist::GetUser(newcomer_.ID()).GetPrivileges(), record_.GetPrivileges());
    EXPECT_EQ(Stat(UStatistics::kCurrentlyConnectedUsers), "1");
    EXPECT_EQ(Stat(UStatistics::kTotalUsers), "1");
}

TEST_F(UserArrivalTest, AddingAListedUserAgainKeepsTheEntryButAnnouncesAndCountsTheNewRecord) {
    UUserlist::AddUser(newcomer_.ID(), record_);
    loggedIn_.Take();
    const CUser other({{"login", "other"}}, {});
    UUserlist::AddUser(newcomer_.ID(), other);

    EXPECT_EQ(UUserlist::GetUser(newcomer_.ID()).GetAttributes(), record_.GetAttributes());
    const std::vector<CSlotMessage> joins = loggedIn_.Take();
    ASSERT_EQ(quortest::CodesOf(joins), (Codes{UUserlist::kMsgJoin}));
    EXPECT_EQ(joins[0].data, other.Describe());
    // The first AddUser made the slot a logged-in one, so this second join reaches the newcomer
    // too.
    EXPECT_EQ(USlotManager::PopMessages(newcomer_.ID()).size(), 1u);  // now 'cli+' itself
    // Each call counts, listed or not: one user added twice gives 2.
    EXPECT_EQ(Stat(UStatistics::kCurrentlyConnectedUsers), "2");
}

TEST_F(UserArrivalTest, RemoveUserAnnouncesThePartThenCleansChatsSlotAndTransfers) {
    UUserlist::AddUser(newcomer_.ID(), record_);
    // The last argument, false, keeps the change from being announced. It makes the stored entry
    // differ from record_, so the test can tell which of them the part carries.
    UUserlist::MergeUserAttributes(newcomer_.ID(), {{"icon", "7"}}, false);
    const std::string stored = UUserlist::GetUser(newcomer_.ID()).Describe();
    UChatManager::AddUser(0, newcomer_.ID());
    const std::uint32_t privateChat = UChatManager::CreateChat(newcomer_.ID());
    UFileTransferPeerManager::UpdateTransfer(newcomer_.ID(), 1, {"file", false, 5});
    loggedIn_.Take();

    UUserlist::RemoveUser(newcomer_.ID());

    // A part goes to transfer slots as well, unlike a join, which they don't get.
    for (SlotProbe* probe : {&loggedIn_, &transfers_}) {
        const std::vector<CSlotMessage> parts = probe->Take();
        ASSERT_EQ(quortest::CodesOf(parts), (Codes{UUserlist::kMsgPart}));
        EXPECT_EQ(parts[0].param, newcomer_.ID());
        EXPECT_EQ(parts[0].data, stored);  // the stored entry, not the record given at arrival
    }
    EXPECT_THROW(UUserlist::GetUser(newcomer_.ID()), std::logic_error);
    EXPECT_EQ(Stat(UStatistics::kCurrentlyConnectedUsers), "0");
    // Leaving lowers the current count, from 1 to 0, but not the total.
    EXPECT_EQ(Stat(UStatistics::kTotalUsers), "1");
    EXPECT_TRUE(UChatManager::GetUsers(0).empty());
    // The private chat ends with its last member, while chat 0 stays even when empty.
    EXPECT_EQ(UChatManager::GetChatIDs(), (Codes{0})) << "chat #" << privateChat << " outlived its last member";
    EXPECT_FALSE(newcomer_.Exists());
    EXPECT_TRUE(UFileTransferPeerManager::GetTransfers(newcomer_.ID()).empty());
}

TEST_F(UserArrivalTest, RemovingAnUnlistedSlotSendsNoPartAndCountsNothingYetCleansUp) {
    UUserlist::AddUser(loggedIn_.ID(), record_);  // a listed user in chat 0 who stays
    // InsertUser lists the user without a join or a count, so the current count stays at the 1
    // from the AddUser above.
    UUserlist::InsertUser(newcomer_.ID(), record_);
    UChatManager::AddUser(0, newcomer_.ID());
    UUserlist::EraseUser(newcomer_.ID());  // a chat member no longer listed
    UChatManager::AddUser(0, loggedIn_.ID());
    UFileTransferPeerManager::UpdateTransfer(newcomer_.ID(), 2, {"up", true, 1});
    loggedIn_.Take();

    UUserlist::RemoveUser(newcomer_.ID());

    // The member who stays in chat 0 may get chat messages about the leaving, so only parts are
    // looked for.
    EXPECT_TRUE(Of(UUserlist::kMsgPart, loggedIn_.Take()).empty());
    EXPECT_TRUE(transfers_.Take().empty());
    EXPECT_EQ(Stat(UStatistics::kCurrentlyConnectedUsers), "1");
    EXPECT_EQ(UChatManager::GetUsers(0), (CChat::CMembers{loggedIn_.ID()}));
    EXPECT_FALSE(newcomer_.Exists());
    EXPECT_TRUE(UFileTransferPeerManager::GetTransfers(newcomer_.ID()).empty());

    // TearDown clears up after newcomer_ alone, so this second user is taken out here.
    UChatManager::RemoveUserFromAllChats(loggedIn_.ID(), "");
    UUserlist::EraseUser(loggedIn_.ID());
}

// A join, change or part reaches every user: each is woken once the users
// lock is let go, not while the one who arrives or leaves holds it.
TEST_F(UserArrivalTest, ArrivalsChangesAndLeavingsWakeTheUsersAfterTheLock) {
    quortest::UsersLockProbe listener;
    // The order is part of the test: each step works on the state the one before left, and the
    // user must be listed before a change or a part.
    const std::vector<std::pair<const char*, std::function<void()>>> announcements = {
        {"join", [&] { UUserlist::AddUser(newcomer_.ID(), record_); }},
        {"change", [&] { UUserlist::MergeUserAttributes(newcomer_.ID(), {{"icon", "7"}}, true); }},
        {"privileges", [&] { UUserlist::SetUserPrivilegesAndMergeAttributes(newcomer_.ID(), {}, {}); }},
        {"part", [&] { UUserlist::RemoveUser(newcomer_.ID()); }},
    };
    int wakes = 0;
    for (const auto& [what, announce] : announcements) {
        announce();
        // Wakes() is a running total that Drain() doesn't reset, so 1, 2, 3 and 4 are expected in
        // turn.
        EXPECT_EQ(listener.Wakes(), ++wakes) << what;
        EXPECT_EQ(listener.UnderTheLock(), 0) << what;
        listener.Drain();
    }
}

TEST_F(UserArrivalTest, AnIDThatNamesNoSlotFailsAtTheSlotAndLeavesTheLockFree) {
    const std::uint32_t noSlot = 0x7FFF0101;
    EXPECT_EQ(quortest::TextOf<std::logic_error>([&] { UUserlist::AddUser(noSlot, record_); }), "No such slot ID");
    EXPECT_TRUE(UUserlist::Exists(noSlot));  // entered and announced before the slot refused
    EXPECT_EQ(quortest::CodesOf(loggedIn_.Take()), (Codes{UUserlist::kMsgJoin}));
    // Counting comes after the slot step, so the failed arrival isn't counted.
    EXPECT_EQ(Stat(UStatistics::kCurrentlyConnectedUsers), "0");

    UFileTransferPeerManager::UpdateTransfer(noSlot, 3, {"kept", false, 0});
    // The entry is erased before the slot is looked up, so the user is gone from the list although
    // the call throws.
    EXPECT_EQ(quortest::TextOf<std::logic_error>([&] { UUserlist::RemoveUser(noSlot); }), "No such slot ID");
    EXPECT_FALSE(UUserlist::Exists(noSlot));
    EXPECT_EQ(UFileTransferPeerManager::GetTransfers(noSlot).size(), 1u);  // after the refusal: not reached
    UFileTransferPeerManager::RemoveUserTransfers(noSlot);

    // The guard let go of gLock as the exception left: another thread gets it.
    bool taken = false;
    // A second thread is needed because the owner of a Windows critical section may enter it
    // again, so a try from this thread would prove nothing. If the lock were still held, join()
    // would never return.
    std::thread other([&] {
        CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
        taken = true;
    });
    other.join();
    EXPECT_TRUE(taken);
}

}  // namespace
