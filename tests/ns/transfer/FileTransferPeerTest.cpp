/*
 * Runs real transfer peers against a remote party on loopback sockets and checks what is sent,
 * stored, charged, credited and refunded. A test prepares a callback with the streams to offer,
 * launches a peer that owns it, plays the other end of the connection and waits for events the
 * callback records. The peer works on its own thread, so the tests wait for events instead of
 * assuming progress, and compare final results only after "gone". Queue, throttle and registry are
 * the process's own, which is why the fixture resets options and leftover queue entries around
 * each test.
 */
#include <gtest/gtest.h>

#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/log/Log.h"
#include "kernel/platform/KernelPlatform.h"
#include "kernel/slots/SlotManager.h"
#include "ns/transfer/BandwidthThrottleManager.h"
#include "ns/transfer/DownloadQueueManager.h"
#include "ns/transfer/FileTransferPeer.h"
#include "ns/transfer/FileTransferPeerManager.h"
#include "tests/ns/support/FakeUserLookup.h"
#include "tests/ns/transfer/FakeTransferCredits.h"
#include "tests/ns/transfer/RemoteParty.h"
#include "tests/ns/transfer/TransferTestSupport.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MemoryStream.h"

namespace {

using namespace quortest;
using StreamPtr = CSharedPtr<CMemoryStream>;

constexpr std::uint32_t kUser = 7301;
constexpr std::uint32_t kOtherUser = 7302;
constexpr char kAccountClass[] = "vek-accounts";
constexpr char kLogin[] = "alice";

// What the peer told its callback, seen from the test's thread.
class PeerEvents {
public:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(event);
    }
    bool Has(const std::string& event) const {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const std::string& seen : events_)
            if (seen == event) return true;
        return false;
    }
    // Has takes the lock afresh at each look, so the peer's thread can add events in between.
    bool WaitFor(const std::string& event) const {
        return WaitUntil([&] { return Has(event); });
    }
    std::vector<std::string> All() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// For an upload, expectedSize is the number of bytes that fills the stream; 0 means the size is
// unknown and the end of the connection ends it. Downloads here leave it at 0.
struct StreamOffer {
    StreamPtr stream;
    std::uint64_t expectedSize;
};

// Owned by the peer; "gone" once the peer has freed it, after everything.
class TestCallback : public CFileTransferPeer::CCallback {
public:
    // Shares the event list with the test, because the destructor still writes to it and the test
    // reads it after the callback is gone.
    explicit TestCallback(std::shared_ptr<PeerEvents> events) : events_(std::move(events)) {}
    ~TestCallback() override { events_->Add("gone"); }

    void OnStart() override {
        events_->Add("start");
        // Lines without a source show the thread's name.
        ULog::LogMessage(ULog::kLevelDebug, "callback started");
    }
    void OnUploadComplete() override { events_->Add("complete"); }
    bool AcceptConnection() override {
        events_->Add("offered");
        // Counts down, so with refusals set to 1 the first connection is turned away and the
        // second accepted.
        if (refusals > 0) {
            --refusals;
            return false;
        }
        return true;
    }
    void OnFinishing() override { events_->Add("finishing"); }
    void OnFinished() override { events_->Add("finished"); }
    UNS::CStream* TakeStream(std::uint64_t& expectedSize) override {
        // Null tells the peer that there is nothing more to transfer; expectedSize is left
        // untouched then.
        if (offers.empty()) return nullptr;
        StreamOffer offer = offers.front();
        offers.pop_front();
        expectedSize = offer.expectedSize;
        // The caller gets a reference of its own. The local offer gives its reference back on
        // return, which could otherwise free the stream while its pointer is being handed out.
        offer.stream->Retain();
        return offer.stream.Get();
    }
    void OnQueuePosition(std::uint32_t position) override { events_->Add("quep " + std::to_string(position)); }
    void OnError() override { events_->Add("error"); }

    // Neither field has a lock, so a test fills them before Launch hands the callback to the peer.
    std::deque<StreamOffer> offers;
    int refusals = 0;

private:
    std::shared_ptr<PeerEvents> events_;
};

StreamPtr MemoryStream(const std::string& bytes = {}) { return StreamPtr(new CMemoryStream(bytes)); }

class FileTransferPeerTest : public ::testing::Test {
protected:
    // The account class and login are what a refund is booked to, so a test can compare them with
    // kAccountClass and kLogin.
    void SetUp() override {
        RecordAllLogs();
        users_.users[kUser].attributes = {{"account-class", kAccountClass}, {"login", kLogin}};
        SetOptions({});
    }
    // The queue belongs to the process: an entry left by a failed test would take a place from the
    // next one.
    void TearDown() override {
        SetOptions({});
        for (const UDownloadQueueManager::QueueEntry& entry : UDownloadQueueManager::GetQueue().GetEntries())
            UDownloadQueueManager::QueueEntryCompleted(entry.userSlotID, entry.referenceNumber);
    }
    // Queue and throttle take over new options only in their ReadOptions, so both calls have to
    // follow the reload.
    static void SetOptions(const CXML::Attributes& options) {
        ReloadServerOptions(options);
        UDownloadQueueManager::ReadOptions();
        UBandwidthThrottleManager::ReadOptions();
    }

    std::unique_ptr<TestCallback> NewCallback() { return std::make_unique<TestCallback>(events_); }

    // An active peer connects to the port, where the remote party must already listen; a passive
    // one listens there itself.
    void Launch(bool isUpload, bool passive, std::uint16_t port, std::unique_ptr<TestCallback> callback) {
        CFileTransferPeer::Launch(std::make_unique<CFileTransferPeer>(
            kUser, isUpload, "item.bin", passive, CInternetAddress(Loopback(port), 0), std::move(callback)));
    }

    // The event comes from the callback's destructor. Checks that something did not happen, such
    // as a refund, are only conclusive after it.
    bool PeerGone() const { return events_->WaitFor("gone"); }

    // Gives the source of the first line that matches, which is the thread's name for lines logged
    // without one. The placeholder makes a line that was not logged show up in the failed
    // comparison.
    std::string ThreadOfLine(const std::string& message) const {
        const std::vector<LogRecord> lines = LogRecorder::Get().WithMessage(message);
        return lines.empty() ? "(no line)" : lines.front().source;
    }

    // One throttled download of a user, read by a remote party of its own.
    struct SlowDownload {
        std::uint32_t user;
        std::unique_ptr<RemoteParty> remote = RemoteParty::Listening();
        std::shared_ptr<PeerEvents> events = std::make_shared<PeerEvents>();
        std::uint64_t received = 0;
    };

    // Starts a download of 2 MiB for each, far more than the throttle lets
    // through in the few seconds every remote party reads; returns those
    // seconds, counted from before the first start.
    static double RunForAFewSeconds(std::vector<SlowDownload>& downloads) {
        // Taken before any launch, so the returned time covers every second in which the throttle
        // could grant bytes.
        const auto start = std::chrono::steady_clock::now();
        for (SlowDownload& download : downloads) {
            auto callback = std::make_unique<TestCallback>(download.events);
            callback->offers = {{MemoryStream(PatternBytes(2 << 20)), 0}};
            CFileTransferPeer::Launch(std::make_unique<CFileTransferPeer>(
                download.user, false, "slow.bin", false, CInternetAddress(Loopback(download.remote->Port()), 0),
                std::move(callback)));
        }
        // One deadline for all readers, so a download launched later does not get a longer
        // measurement.
        const auto end = start + std::chrono::seconds(4);
        std::vector<std::thread> readers;
        // Each download needs its own reader, as reading one after the other would leave the rest
        // stalled. A reader writes only to its own element, and the vector must not change size
        // until all are joined.
        for (SlowDownload& download : downloads)
            readers.emplace_back([&download, end] {
                if (download.remote->Accept()) download.received = download.remote->CountUntil(end);
            });
        for (std::thread& reader : readers) reader.join();
        // The time really spent, somewhat above four seconds, because limits are checked against
        // it.
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Then waits for the next second of the throttle's clock, so that what
    // was charged in this one limits no later test.
    static void StopAll(std::vector<SlowDownload>& downloads) {
        // Aborts all of them before waiting for any, so that the peers wind down side by side.
        for (SlowDownload& download : downloads) download.remote->Abort();
        for (SlowDownload& download : downloads) EXPECT_TRUE(download.events->WaitFor("gone"));
        SetOptions({});
        const std::int32_t second = UKernel::GetClockSeconds();
        EXPECT_TRUE(WaitUntil([second] { return UKernel::GetClockSeconds() != second; }));
    }

    FakeUserLookup users_;
    FakeTransferCredits credits_;
    FakeTransferStatistics statistics_;
    std::shared_ptr<PeerEvents> events_ = std::make_shared<PeerEvents>();
};

// The remote party sees both streams as one run of bytes, while the credits see one charge per
// stream, 300000 and 1048583.
TEST_F(FileTransferPeerTest, ActiveDownloadSendsEveryStreamInOrderOnItsOwnThread) {
    const std::string first = PatternBytes(300000, 1);
    const std::string second = PatternBytes((1 << 20) + 7, 2);
    auto callback = NewCallback();
    callback->offers = {{MemoryStream(first), 0}, {MemoryStream(second), 0}};
    auto remote = RemoteParty::Listening();
    Launch(false, false, remote->Port(), std::move(callback));

    ASSERT_TRUE(remote->Accept());
    // Whatever arrives on a download connection is dropped.
    ASSERT_TRUE(remote->Send("unexpected bytes"));
    const std::string received = remote->Receive(first.size() + second.size());
    ASSERT_EQ(received.size(), first.size() + second.size());
    // Compared inside EXPECT_TRUE so that a failure does not print more than a megabyte of bytes.
    EXPECT_TRUE(received == first + second);
    // A peer that has sent everything waits for the other side to close, so without this "gone"
    // would not come.
    remote->Close();
    ASSERT_TRUE(PeerGone());

    EXPECT_EQ(ThreadOfLine("callback started"), "ft-peer");
    EXPECT_EQ(credits_.Charges(), (std::vector<std::uint64_t>{first.size(), second.size()}));
    EXPECT_TRUE(credits_.Refunds().empty());
    EXPECT_TRUE(UFileTransferPeerManager::GetTransfers(kUser).empty());
    EXPECT_EQ(statistics_.Value("total-downloads"), 1);
    EXPECT_EQ(statistics_.Value("current-downloads"), 0);
}

TEST_F(FileTransferPeerTest, DownloadCutShortRefundsTheUnsentRestToTheAccountOfAUserWhoLeft) {
    // 48 MiB, far more than the sockets are expected to buffer, so that a good part is still
    // unsent when the connection breaks.
    const std::uint64_t size = 48u << 20;
    auto callback = NewCallback();
    callback->offers = {{MemoryStream(std::string(size, 'd')), 0}};
    auto remote = RemoteParty::Listening();
    Launch(false, false, remote->Port(), std::move(callback));

    ASSERT_TRUE(remote->Accept());
    ASSERT_EQ(remote->Receive(1 << 20).size(), 1u << 20);
    // The peer may look its user up from its own thread, so the list is changed under its lock.
    // The user goes before the connection breaks, which proves that the refund does not need the
    // user to be present still.
    users_.LockUsers();
    users_.users.erase(kUser);
    users_.UnlockUsers();
    remote->Abort();
    ASSERT_TRUE(PeerGone());

    EXPECT_EQ(credits_.Charges(), std::vector<std::uint64_t>{size});
    const std::vector<Refund> refunds = credits_.Refunds();
    ASSERT_EQ(refunds.size(), 1u);
    EXPECT_EQ(refunds[0].accountClass, kAccountClass);
    EXPECT_EQ(refunds[0].login, kLogin);
    // The exact amount depends on what the sockets had taken, so only its bounds are checked:
    // above 0 and at most 48 - 1 = 47 MiB.
    EXPECT_GT(refunds[0].bytes, 0u);
    // What the remote party got was sent, and is never refunded.
    EXPECT_LE(refunds[0].bytes, size - (1u << 20));
}

// A file that grows while it is sent: its size when taken is what is charged.
class GrowingStream : public CMemoryStream {
public:
    GrowingStream(std::string bytes, std::uint64_t firstSize) : CMemoryStream(std::move(bytes)), firstSize_(firstSize) {}
    // The first call gives the size at the time the stream is taken, each later one the grown
    // size. In the test below that is 1000, then 5000.
    std::uint64_t GetSize() override { return sizeAsked_++ == 0 ? firstSize_ : data.size(); }

private:
    std::uint64_t firstSize_;
    int sizeAsked_ = 0;
};

TEST_F(FileTransferPeerTest, DownloadSendsNoMoreThanItChargedAndRefundsNoMore) {
    const std::string bytes = PatternBytes(5000);
    auto callback = NewCallback();
    callback->offers = {{StreamPtr(new GrowingStream(bytes, 1000)), 0}};
    auto remote = RemoteParty::Listening();
    Launch(false, false, remote->Port(), std::move(callback));

    ASSERT_TRUE(remote->Accept());
    ASSERT_TRUE(events_->WaitFor("finishing"));
    // Asks for all 5000 bytes, so anything sent beyond the 1000 charged would show up here.
    EXPECT_TRUE(remote->Receive(bytes.size(), 300) == bytes.substr(0, 1000));
    remote->Close();
    ASSERT_TRUE(PeerGone());
    EXPECT_EQ(credits_.Charges(), std::vector<std::uint64_t>{1000});
    // The 1000 charged bytes were all sent. A refund worked out from the grown size would wrongly
    // find 4000 unsent.
    EXPECT_TRUE(credits_.Refunds().empty());
}

// The charge comes before the first byte: when it is refused the callback hears an error, the
// remote party gets nothing, and there is no charge to refund.
TEST_F(FileTransferPeerTest, DownloadTheCreditsDoNotCoverSendsNothingAndRefundsNothing) {
    credits_.Refuse();
    auto callback = NewCallback();
    callback->offers = {{MemoryStream(PatternBytes(5000)), 0}};
    auto remote = RemoteParty::Listening();
    Launch(false, false, remote->Port(), std::move(callback));

    ASSERT_TRUE(remote->Accept());
    ASSERT_TRUE(events_->WaitFor("error"));
    EXPECT_EQ(remote->Receive(1, 300), "");
    remote->Close();
    ASSERT_TRUE(PeerGone());
    EXPECT_TRUE(events_->Has("finished"));
    EXPECT_TRUE(credits_.Charges().empty());
    EXPECT_TRUE(credits_.Refunds().empty());
}

// The callback has no offers, so the peer's first TakeStream gives null. The start is still
// reported, as the peer had its turn in the queue.
TEST_F(FileTransferPeerTest, DownloadWithoutStreamEndsAtItsTurnWithoutCharge) {
    auto remote = RemoteParty::Listening();
    Launch(false, false, remote->Port(), NewCallback());
    ASSERT_TRUE(remote->Accept());
    ASSERT_TRUE(events_->WaitFor("finishing"));
    EXPECT_TRUE(events_->Has("start"));
    remote->Close();
    ASSERT_TRUE(PeerGone());
    EXPECT_TRUE(credits_.Charges().empty());
    EXPECT_TRUE(credits_.Refunds().empty());
}

// The peer's own 'queu' wake, taken before the wait that follows, must not
// end the linger: the connection stays until the remote party closes it.
TEST_F(FileTransferPeerTest, FinishedDownloadKeepsTheConnectionUntilTheRemotePartyCloses) {
    const std::string bytes = PatternBytes(1000);
    auto callback = NewCallback();
    callback->offers = {{MemoryStream(bytes), 0}};
    auto remote = RemoteParty::Listening();
    Launch(false, false, remote->Port(), std::move(callback));

    ASSERT_TRUE(remote->Accept());
    EXPECT_TRUE(remote->Receive(bytes.size()) == bytes);
    ASSERT_TRUE(events_->WaitFor("finishing"));
    // By now the data is out and "finishing" reported, yet "finished" has to wait for the remote
    // party.
    EXPECT_TRUE(remote->StaysOpen(500));
    EXPECT_FALSE(events_->Has("finished"));
    remote->Close();
    ASSERT_TRUE(PeerGone());
}

// Stopped while the socket still holds output: the linger flushes that
// output but sends no further chunk, and the record marked done stays gone.
TEST_F(FileTransferPeerTest, DownloadStoppedWithOutputQueuedSendsNoMoreWhileItLingers) {
    const std::uint64_t size = 48u << 20;
    auto callback = NewCallback();
    callback->offers = {{MemoryStream(std::string(size, 'q')), 0}};
    auto remote = RemoteParty::Listening();
    Launch(false, false, remote->Port(), std::move(callback));
    ASSERT_TRUE(remote->Accept());
    // The remote party reads nothing until the socket is full.
    ASSERT_TRUE(WaitUntil([] {
        // Keeps waiting while there is no record or its state is negative; a state from 0 up is
        // the percentage of a download under way.
        const UFileTransferPeerManager::TransferMap records = UFileTransferPeerManager::GetTransfers(kUser);
        return !records.empty() && records.begin()->second.state >= 0;
    }));

    // Goes to every file transfer slot, and each peer compares the user ID with its own.
    USlotManager::BroadcastMessageToType(kSlotTypeFileTransfer, CSlotMessage(kMsgUserParted, kUser, ""));
    ASSERT_TRUE(events_->WaitFor("finishing"));
    // Asks for the whole size but gets only what was already under way: more than nothing, less
    // than 48 MiB.
    const std::size_t received = remote->Receive(size, 1000).size();
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, size);
    EXPECT_FALSE(events_->Has("finished"));
    EXPECT_TRUE(UFileTransferPeerManager::GetTransfers(kUser).empty());
    remote->Close();
    ASSERT_TRUE(PeerGone());
    // Looked at again after the end, since a progress report made during the linger would have
    // created the record anew.
    EXPECT_TRUE(UFileTransferPeerManager::GetTransfers(kUser).empty());
    EXPECT_EQ(credits_.Refunds().size(), 1u);
}

TEST_F(FileTransferPeerTest, ConnectionNobodyTakesEndsThePeer) {
    // A port closed and let go could be taken by another test program
    // running beside, whose listener would then take the connection.
    const auto refusing = RemoteParty::Refusing();
    auto callback = NewCallback();
    callback->offers = {{MemoryStream(PatternBytes(5000)), 0}};
    Launch(false, false, refusing->Port(), std::move(callback));
    ASSERT_TRUE(PeerGone());
    EXPECT_TRUE(events_->Has("finished"));
    // The connection failed before the peer had its turn, so nothing was started, charged or left
    // in the registry.
    EXPECT_FALSE(events_->Has("start"));
    EXPECT_TRUE(credits_.Charges().empty());
    EXPECT_TRUE(UFileTransferPeerManager::GetTransfers(kUser).empty());
}

TEST_F(FileTransferPeerTest, PartForAnotherUserChangesNothingAndForItsOwnStopsTheWait) {
    SetOptions({{"max-simultaneous-transfers", "1"}});
    // A real slot, because an entry whose notifier cannot be told is dropped and would not occupy
    // the place.
    SlotProbe running(MakeFourCharCode("cli+"));
    // Takes the only place, so the peer launched next waits at position 1 and stays there for the
    // whole test.
    UDownloadQueueManager::AppendToQueue(kOtherUser, running.ID(), 1);
    auto callback = NewCallback();
    callback->offers = {{MemoryStream(PatternBytes(5000)), 0}};
    auto remote = RemoteParty::Listening();
    Launch(false, false, remote->Port(), std::move(callback));
    ASSERT_TRUE(remote->Accept());
    ASSERT_TRUE(events_->WaitFor("quep 1"));
    EXPECT_EQ(UFileTransferPeerManager::GetTransfers(kUser).begin()->second.state,
              UFileTransferPeerManager::kStateQueued);

    USlotManager::BroadcastMessageToType(kSlotTypeFileTransfer, CSlotMessage(kMsgUserParted, kOtherUser, ""));
    // A message behind it shows that the first one was handled.
    UDownloadQueueManager::GetQueue().Schedule();
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> all = events_->All();
        // The first came when the peer entered the queue, the second from the pass above. Seeing
        // it means the message about the other user has been dealt with, so the missing
        // "finishing" is meaningful.
        return std::count(all.begin(), all.end(), "quep 1") == 2;
    }));
    EXPECT_FALSE(events_->Has("finishing"));

    USlotManager::BroadcastMessageToType(kSlotTypeFileTransfer, CSlotMessage(kMsgUserParted, kUser, ""));
    ASSERT_TRUE(events_->WaitFor("finishing"));
    // Ends after the user's ID because only this part of the message is looked for.
    const std::string line = "Stopping file transfer peer because user left server: \"" + std::to_string(kUser);
    EXPECT_EQ(ThreadOfLine(line), "ft-peer");
    EXPECT_EQ(LogRecorder::Get().WithMessage(line).front().level, ULog::kLevelDebug);
    EXPECT_EQ(remote->Receive(1, 300), "");
    remote->Close();
    ASSERT_TRUE(PeerGone());
    // The peer was stopped while still waiting, so it neither started nor touched the credits.
    EXPECT_FALSE(events_->Has("start"));
    EXPECT_TRUE(credits_.Charges().empty());
    EXPECT_TRUE(UFileTransferPeerManager::GetTransfers(kUser).empty());
}

// Two downloads of one user share that user's rate: together they get
// about what the single download of another user gets, not twice as much.
TEST_F(FileTransferPeerTest, RatePerUserHoldsAcrossAllTheUsersDownloads) {
    users_.users[kOtherUser].attributes = {{"login", "bob"}};
    // 64 KiB a second for each user; the 2 MiB of one download would take 32 seconds at that rate,
    // so none finishes within the run.
    SetOptions({{"max-rate-per-user", "65536"}});
    std::vector<SlowDownload> downloads(3);
    downloads[0].user = downloads[1].user = kUser;
    downloads[2].user = kOtherUser;
    RunForAFewSeconds(downloads);

    const double own = static_cast<double>(downloads[0].received + downloads[1].received);
    const double other = static_cast<double>(downloads[2].received);
    ASSERT_GT(other, 0.0);
    // A shared rate gives a ratio near 1, a rate for each download would give 2. The margin allows
    // for uneven timing and for bytes still buffered when the reading ends.
    EXPECT_GT(own / other, 0.6);
    EXPECT_LT(own / other, 1.45);
    // The registry follows a download that the throttle holds back.
    const UFileTransferPeerManager::TransferMap records = UFileTransferPeerManager::GetTransfers(kOtherUser);
    ASSERT_EQ(records.size(), 1u);
    // One second's grant of 65536 out of 2097152 bytes is 3 percent, so a few seconds lie well
    // inside these bounds.
    EXPECT_GT(records.begin()->second.state, 0);
    EXPECT_LT(records.begin()->second.state, 100);
    EXPECT_EQ(UFileTransferPeerManager::GetTransfers(kUser).size(), 2u);
    StopAll(downloads);
}

// Within each second of the clock the server's rate is shared by all.
TEST_F(FileTransferPeerTest, ServersRateHoldsForAllDownloadsTogether) {
    users_.users[kOtherUser].attributes = {{"login", "bob"}};
    constexpr std::uint64_t kRate = 131072;
    SetOptions({{"max-rate", std::to_string(kRate)}});
    std::vector<SlowDownload> downloads(2);
    downloads[0].user = kUser;
    downloads[1].user = kOtherUser;
    const double seconds = RunForAFewSeconds(downloads);

    // Two users, so that no limit per user could explain the result; only their sum is held
    // against the rate.
    const std::uint64_t total = downloads[0].received + downloads[1].received;
    // A run of s seconds touches at most floor(s) + 2 seconds of the clock.
    const double secondsOfTheClock = static_cast<double>(static_cast<std::uint64_t>(seconds) + 2);
    // After 4.02 seconds, for example, up to 4 + 2 = 6 seconds of the clock may each have granted
    // the full rate: a start at 0.99 ends at 5.01 and touches seconds 0 to 5.
    EXPECT_LE(static_cast<double>(total) / kRate, secondsOfTheClock);
    // Guards against a throttle that meets the upper bound by letting hardly anything through.
    EXPECT_GE(total, kRate);
    StopAll(downloads);
}

// Of the 170 bytes sent, 100 fill the first stream and 50 the second. The last 20 are stored
// nowhere and earn no credit, so 150 are credited.
TEST_F(FileTransferPeerTest, UploadFillsEachStreamToItsSizeCompletesAndDropsTheRest) {
    StreamPtr first = MemoryStream();
    StreamPtr second = MemoryStream();
    auto callback = NewCallback();
    callback->offers = {{first, 100}, {second, 50}};
    const std::string sent = PatternBytes(170);
    const std::uint16_t port = FreeTcpPort();
    Launch(true, true, port, std::move(callback));

    auto remote = RemoteParty::ConnectingTo(port);
    ASSERT_TRUE(remote->Connected());
    ASSERT_TRUE(remote->Send(sent));
    // Awaited before closing, so completion is seen to come from the full streams and not from the
    // end of the connection.
    ASSERT_TRUE(events_->WaitFor("complete"));
    remote->Close();
    ASSERT_TRUE(PeerGone());

    EXPECT_TRUE(first->data == sent.substr(0, 100));
    EXPECT_TRUE(second->data == sent.substr(100, 50));
    EXPECT_EQ(credits_.Credited(), 150u);
    EXPECT_TRUE(credits_.Charges().empty());
}

// With expectedSize 0 the peer cannot tell a whole file from a broken one, so it stores and
// credits all 3 MiB but does not report "complete".
TEST_F(FileTransferPeerTest, UploadWithoutSizeTakesEverythingUntilTheConnectionEnds) {
    StreamPtr stream = MemoryStream();
    auto callback = NewCallback();
    callback->offers = {{stream, 0}};
    const std::string sent = PatternBytes(3 << 20);
    auto remote = RemoteParty::Listening();
    Launch(true, false, remote->Port(), std::move(callback));

    ASSERT_TRUE(remote->Accept());
    ASSERT_TRUE(remote->Send(sent));
    remote->Close();
    ASSERT_TRUE(PeerGone());
    EXPECT_TRUE(stream->data == sent);
    EXPECT_EQ(ThreadOfLine("callback started"), "ft-peer");
    EXPECT_FALSE(events_->Has("complete"));
    EXPECT_EQ(credits_.Credited(), sent.size());
}

// The stream takes 10 of the 100 bytes. The peer stops there by itself, before the remote party
// closes, and credits only the 10 that were stored.
TEST_F(FileTransferPeerTest, UploadWhoseStreamWritesShortStops) {
    StreamPtr stream = MemoryStream();
    stream->writeLimit = 10;
    auto callback = NewCallback();
    callback->offers = {{stream, 0}};
    auto remote = RemoteParty::Listening();
    Launch(true, false, remote->Port(), std::move(callback));
    ASSERT_TRUE(remote->Accept());
    ASSERT_TRUE(remote->Send(PatternBytes(100)));
    ASSERT_TRUE(events_->WaitFor("finishing"));
    remote->Close();
    ASSERT_TRUE(PeerGone());
    EXPECT_EQ(stream->data.size(), 10u);
    EXPECT_EQ(credits_.Credited(), 10u);
}

TEST_F(FileTransferPeerTest, PassivePeerOwnsItsPortAndListensOnPastARefusedConnection) {
    StreamPtr stream = MemoryStream();
    auto callback = NewCallback();
    // Makes the callback turn down the first connection, so the peer has to go on listening for a
    // second.
    callback->refusals = 1;
    callback->offers = {{stream, 5}};
    const std::uint16_t port = FreeTcpPort();
    Launch(true, true, port, std::move(callback));

    auto refused = RemoteParty::ConnectingTo(port);
    ASSERT_TRUE(refused->Connected());
    EXPECT_TRUE(refused->SeesClose());

    // No other socket can take the listening port, not even one that asks to share it.
    SOCKET intruder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const BOOL reuse = TRUE;
    // On Windows this option lets a socket bind to a port already in use unless its holder claimed
    // it exclusively, so the failing bind below shows that the peer did.
    setsockopt(intruder, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_NE(bind(intruder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    closesocket(intruder);

    auto accepted = RemoteParty::ConnectingTo(port);
    ASSERT_TRUE(accepted->Connected());
    // Five bytes, exactly the expected size of the offered stream, so the upload completes.
    ASSERT_TRUE(accepted->Send("hello"));
    ASSERT_TRUE(events_->WaitFor("complete"));
    accepted->Close();
    ASSERT_TRUE(PeerGone());
    EXPECT_EQ(stream->data, "hello");
    // The callback is asked about a connection before anything else is reported, so the refused
    // one stands first in the list.
    EXPECT_EQ(events_->All().front(), "offered");
}

}  // namespace
