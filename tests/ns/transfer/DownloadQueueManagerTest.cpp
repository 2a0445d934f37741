/*
 * Checks which queued downloads start, in what order, and what the waiting ones are told. Most
 * tests drive a queue of their own: they append entries, complete them or remove slots, then read
 * the messages that reached each entry's notifier slot. The rest use the process's single queue,
 * whose limits come from the server options and which hears of deleted slots through a hook.
 * Beside the messages, the tests watch the count of waiting downloads and the lowest value it ever
 * had, which shows a count taken down twice.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/slots/SlotManager.h"
#include "kernel/text/StringUtils.h"
#include "ns/transfer/DownloadQueueManager.h"
#include "tests/ns/transfer/TransferTestSupport.h"
#include "tests/services/support/SlotProbe.h"

namespace {

using UDownloadQueueManager::CDownloadQueue;
using UDownloadQueueManager::kMsgQueuePosition;
using UDownloadQueueManager::kMsgQueueStarted;

constexpr std::uint32_t kSlotTypeTransfer = MakeFourCharCode("xfer");
constexpr char kWaiting[] = "waiting-downloads";

// One received message cut down to the two fields the tests compare.
struct Message {
    std::uint32_t code;
    std::uint32_t value;
    bool operator==(const Message& other) const { return code == other.code && value == other.value; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Message; without it a failed comparison would print raw bytes.
void PrintTo(const Message& message, std::ostream* out) {
    *out << FourCharCodeToString(message.code) << " " << message.value;
}

Message Started(std::uint32_t reference) { return {kMsgQueueStarted, reference}; }
Message Position(std::uint32_t position) { return {kMsgQueuePosition, position}; }

// A transfer's notifier slot and what reached it.
class Notifier {
public:
    Notifier() : probe_(std::make_unique<quortest::SlotProbe>(kSlotTypeTransfer)) {}
    std::uint32_t ID() const { return id_; }
    // Hands over what arrived since the last call and forgets it, so each expectation covers only
    // the steps after the previous Take. Once the slot is deleted the result is empty.
    std::vector<Message> Take() {
        std::vector<Message> messages;
        if (probe_)
            for (const CSlotMessage& message : probe_->Take()) messages.push_back({message.msg, message.param});
        return messages;
    }
    // Deleting the slot runs the slot registry's deletion hooks.
    void Delete() { probe_.reset(); }

private:
    std::unique_ptr<quortest::SlotProbe> probe_;
    // Read from probe_, which therefore has to be declared first. Being a copy, it still gives the
    // ID after Delete, when a test needs the number of a slot that no longer exists.
    const std::uint32_t id_ = probe_->ID();
};

// User slot IDs here need not be slots: a queue of its own only compares them.
constexpr std::uint32_t kUserA = 9001;
constexpr std::uint32_t kUserB = 9002;
constexpr std::uint32_t kUserC = 9003;

class DownloadQueueTest : public ::testing::Test {
protected:
    std::int32_t Waiting() const { return statistics_.Value(kWaiting); }

    // Members are destroyed in reverse order: the notifiers first, then the queue, and the
    // statistics last.
    quortest::FakeTransferStatistics statistics_;
    CDownloadQueue queue_;
    Notifier a_, b_, c_, d_;
};

TEST_F(DownloadQueueTest, WithoutLimitsEveryEntryStartsAtOnceAndNothingWaits) {
    queue_.AppendToQueue(kUserA, a_.ID(), 11);
    queue_.AppendToQueue(kUserA, b_.ID(), 12);
    EXPECT_EQ(a_.Take(), std::vector<Message>{Started(11)});
    EXPECT_EQ(b_.Take(), std::vector<Message>{Started(12)});
    EXPECT_EQ(Waiting(), 0);
    // Counted up before any pass could count it down.
    EXPECT_EQ(statistics_.Lowest(kWaiting), 0);
}

// With room for two, entries 1 and 2 start and 3 and 4 wait at places 1 and 2. The third entry
// hears its place twice, once for its own append and once for the fourth's.
TEST_F(DownloadQueueTest, GlobalLimitStartsInArrivalOrderAndTellsPlacesFromOne) {
    queue_.SetLimits(2, 0);
    queue_.AppendToQueue(kUserA, a_.ID(), 1);
    queue_.AppendToQueue(kUserB, b_.ID(), 2);
    queue_.AppendToQueue(kUserC, c_.ID(), 3);
    queue_.AppendToQueue(kUserC, d_.ID(), 4);
    EXPECT_EQ(a_.Take(), std::vector<Message>{Started(1)});
    EXPECT_EQ(b_.Take(), std::vector<Message>{Started(2)});
    // Every pass tells every waiting entry, changed or not.
    EXPECT_EQ(c_.Take(), (std::vector<Message>{Position(1), Position(1)}));
    EXPECT_EQ(d_.Take(), std::vector<Message>{Position(2)});
    EXPECT_EQ(Waiting(), 2);

    // Frees one of the two places: entry 3 starts and entry 4 moves up from 2 to 1.
    queue_.QueueEntryCompleted(kUserA, 1);
    EXPECT_EQ(c_.Take(), std::vector<Message>{Started(3)});
    EXPECT_EQ(d_.Take(), std::vector<Message>{Position(1)});
    EXPECT_EQ(Waiting(), 1);

    // A waiting entry that ends leaves the count too; a second completion
    // of the same pair changes nothing.
    queue_.QueueEntryCompleted(kUserC, 4);
    queue_.QueueEntryCompleted(kUserC, 4);
    queue_.QueueEntryCompleted(kUserA, 1);
    EXPECT_EQ(Waiting(), 0);
    // Entries 2 and 3 are left, both running; the repeated completions took neither of them away.
    EXPECT_EQ(queue_.GetEntries().size(), 2u);
    EXPECT_EQ(statistics_.Lowest(kWaiting), 0);
}

// Zero as the first limit leaves the total open, so only the limit of one per user holds entry 2
// back. Entry 3 belongs to another user and starts although it arrived later.
TEST_F(DownloadQueueTest, UserAtItsLimitWaitsWhileOthersPassIt) {
    queue_.SetLimits(0, 1);
    queue_.AppendToQueue(kUserA, a_.ID(), 1);
    queue_.AppendToQueue(kUserA, b_.ID(), 2);
    queue_.AppendToQueue(kUserB, c_.ID(), 3);
    EXPECT_EQ(a_.Take(), std::vector<Message>{Started(1)});
    // Only the last message counts here, as the append of entry 3 made another pass that told the
    // place again.
    EXPECT_EQ(b_.Take().back(), Position(1));
    EXPECT_EQ(c_.Take(), std::vector<Message>{Started(3)});

    queue_.QueueEntryCompleted(kUserA, 1);
    EXPECT_EQ(b_.Take(), std::vector<Message>{Started(2)});
    EXPECT_EQ(Waiting(), 0);
}

// User B has nothing running and is within its own limit, yet waits because the one place for all
// is taken by user A.
TEST_F(DownloadQueueTest, GlobalLimitStopsTheWalkBeforeAnyOtherUser) {
    queue_.SetLimits(1, 1);
    queue_.AppendToQueue(kUserA, a_.ID(), 1);
    queue_.AppendToQueue(kUserB, b_.ID(), 2);
    EXPECT_EQ(b_.Take(), std::vector<Message>{Position(1)});

    // A lowered limit stops nothing that runs; a raised one starts at once.
    queue_.SetLimits(2, 1);
    EXPECT_EQ(b_.Take(), std::vector<Message>{Started(2)});
    queue_.SetLimits(1, 1);
    EXPECT_EQ(queue_.GetEntries().size(), 2u);
    EXPECT_TRUE(queue_.GetEntries()[1].started);
}

TEST_F(DownloadQueueTest, RemovedSlotTakesItsUsersEntriesAndTheNextStart) {
    queue_.SetLimits(2, 0);
    queue_.AppendToQueue(kUserA, a_.ID(), 1);
    queue_.AppendToQueue(kUserA, b_.ID(), 2);
    queue_.AppendToQueue(kUserA, c_.ID(), 3);
    queue_.AppendToQueue(kUserB, d_.ID(), 4);
    EXPECT_EQ(Waiting(), 2);
    // Drops the place told on arrival, so that the next Take shows only what the removal caused.
    d_.Take();

    // Takes away three entries at once, two running and one waiting. The waiting count goes from 2
    // to 0: one for the removed entry 3 and one for entry 4, which starts.
    queue_.RemoveSlot(kUserA);
    EXPECT_EQ(d_.Take(), std::vector<Message>{Started(4)});
    EXPECT_EQ(Waiting(), 0);
    ASSERT_EQ(queue_.GetEntries().size(), 1u);
    EXPECT_EQ(queue_.GetEntries()[0].userSlotID, kUserB);
}

TEST_F(DownloadQueueTest, EntryWhoseNotifierIsGoneOrRefusesGivesWayToTheNext) {
    queue_.SetLimits(1, 0);
    // A notifier slot that went before its entry started, and the ID the
    // slot registry refuses outright.
    Notifier gone;
    const std::uint32_t goneID = gone.ID();
    gone.Delete();
    queue_.AppendToQueue(kUserC, a_.ID(), 1);
    queue_.AppendToQueue(kUserA, goneID, 2);
    queue_.AppendToQueue(kUserB, USlotManager::kNoSlotID, 3);
    queue_.AppendToQueue(kUserB, b_.ID(), 4);
    // The refused one still waits, and the one behind it hears its place.
    EXPECT_EQ(b_.Take(), std::vector<Message>{Position(3)});

    // One completion has to carry the walk past two entries: 2 and 3 cannot be told to start and
    // are dropped, then 4 takes the place. All three leave the waiting count, which ends at 0 and
    // not below.
    queue_.QueueEntryCompleted(kUserC, 1);
    EXPECT_EQ(b_.Take(), std::vector<Message>{Started(4)});
    EXPECT_EQ(queue_.GetEntries().size(), 1u);
    EXPECT_EQ(Waiting(), 0);
    EXPECT_EQ(statistics_.Lowest(kWaiting), 0);
}

// Here RemoveSlot gets the ID of a notifier, not of a user, and the entry has to go in that case
// too; otherwise it would hold the only place for good.
TEST_F(DownloadQueueTest, RunningEntryOfADeletedNotifierNoLongerCounts) {
    queue_.SetLimits(1, 0);
    queue_.AppendToQueue(kUserA, a_.ID(), 1);
    queue_.AppendToQueue(kUserB, b_.ID(), 2);
    // The transfer's own slot went without completing its entry.
    queue_.RemoveSlot(a_.ID());
    EXPECT_EQ(b_.Take().back(), Started(2));
}

// The process's queue, told of deleted slots by the slot registry as the
// program composition arranges it.
class ProcessQueueTest : public ::testing::Test {
protected:
    // The hook stays installed for the life of the process, while this function runs again when
    // the tests are repeated. The once_flag keeps a second hook from being added.
    static void SetUpTestSuite() {
        static std::once_flag installed;
        std::call_once(installed,
                       [] { USlotManager::AddDeleteSlotHook(&UDownloadQueueManager::RemoveSlot); });
    }
    // The process's queue outlives each test, so limits and entries left here would reach the next
    // one. This runs while statistics_ still exists, as members are destroyed only after TearDown.
    void TearDown() override {
        SetOptions({});
        for (const UDownloadQueueManager::QueueEntry& entry : UDownloadQueueManager::GetQueue().GetEntries())
            UDownloadQueueManager::QueueEntryCompleted(entry.userSlotID, entry.referenceNumber);
    }
    static void SetOptions(const CXML::Attributes& options) {
        quortest::ReloadServerOptions(options);
        UDownloadQueueManager::ReadOptions();
    }

    quortest::FakeTransferStatistics statistics_;
};

// With one place, entry 1 runs and the others wait at 1 and 2. Raising the limit to 3 starts both
// from within ReadOptions, with no further append or completion.
TEST_F(ProcessQueueTest, LimitsComeFromTheOptions) {
    Notifier a, b, c;
    SetOptions({{"max-simultaneous-transfers", "1"}, {"max-simultaneous-transfers-per-user", "x"}});
    UDownloadQueueManager::AppendToQueue(kUserA, a.ID(), 1);
    UDownloadQueueManager::AppendToQueue(kUserA, b.ID(), 2);
    UDownloadQueueManager::AppendToQueue(kUserB, c.ID(), 3);
    EXPECT_EQ(b.Take().back(), Position(1));
    EXPECT_EQ(c.Take().back(), Position(2));

    // Unreadable per-user text means no per-user limit.
    SetOptions({{"max-simultaneous-transfers", "3"}, {"max-simultaneous-transfers-per-user", "x"}});
    EXPECT_EQ(b.Take(), std::vector<Message>{Started(2)});
    EXPECT_EQ(c.Take(), std::vector<Message>{Started(3)});
}

// The user is a real slot this time, because only the deletion of a registered slot reaches the
// queue through the hook.
TEST_F(ProcessQueueTest, DeletingAUsersSlotReleasesItsEntriesAndTheNextStarts) {
    Notifier a, b, c;
    SetOptions({{"max-simultaneous-transfers", "1"}});
    auto leaving = std::make_unique<quortest::SlotProbe>(MakeFourCharCode("cli+"));
    UDownloadQueueManager::AppendToQueue(leaving->ID(), a.ID(), 1);
    UDownloadQueueManager::AppendToQueue(leaving->ID(), b.ID(), 2);
    UDownloadQueueManager::AppendToQueue(kUserB, c.ID(), 3);
    EXPECT_EQ(statistics_.Value(kWaiting), 2);

    // Destroying the probe deletes its slot. The hook removes running entry 1 and waiting entry 2,
    // and entry 3 gets the free place, so the waiting count falls from 2 to 0.
    leaving.reset();
    EXPECT_EQ(c.Take().back(), Started(3));
    EXPECT_EQ(statistics_.Value(kWaiting), 0);
    EXPECT_EQ(UDownloadQueueManager::GetQueue().GetEntries().size(), 1u);

    // A transfer's own slot deleted while it runs frees its place too.
    UDownloadQueueManager::AppendToQueue(kUserA, b.ID(), 4);
    // Entry 4 was waiting behind entry 3; deleting the notifier of entry 3 removes that entry and
    // lets 4 start.
    c.Delete();
    EXPECT_EQ(b.Take().back(), Started(4));
}

}  // namespace
