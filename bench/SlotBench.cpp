/*
 * Times slot messages between the calling thread and CSlotOwnerThread owners in three patterns: a
 * request with its reply, single posts to an idle owner, and broadcasts to many owners. The
 * calling thread sends, the handlers answer or count on the owners' threads, and kMsgBenchDone
 * followed by Join ends each owner. Wake counters and latency samples are plain data written by
 * the owner, so they are read after Join.
 */
#include "bench/SlotBench.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/SlotOwnerThread.h"

namespace quorbench {

namespace {

// The user slots and chat lines of the server, as plain codes.
constexpr std::uint32_t kSlotTypeBenchUser = MakeFourCharCode("cli+");
constexpr std::uint32_t kMsgBenchPing = MakeFourCharCode("ping");
constexpr std::uint32_t kMsgBenchChat = MakeFourCharCode("chat");

// A time point as a plain integer, so that an atomic can carry it to the owner thread; FromTicks
// is the exact inverse.
std::int64_t Ticks(Clock::time_point at) { return at.time_since_epoch().count(); }

Clock::time_point FromTicks(std::int64_t ticks) {
    return Clock::time_point(Clock::duration(ticks));
}

}  // namespace

CFigures MeasureSlotRoundTrips(const CBenchCounts& counts) {
    CSlotOwnerThread owner(kSlotTypeBenchUser, [](CSlotCommand& command) {
        if (command.IsRepliable()) command.Pulse(CSlotMessage(kMsgOk, "pong"));
    });
    const CSlotMessage ping(kMsgBenchPing, "ping");
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < counts.roundTrips; ++i) {
        if (USlotManager::SendMessageAndWaitReply(owner.GetSlotID(), ping).msg != kMsgOk)
            throw std::runtime_error("a round trip was not answered");
    }
    const double micros = MicrosecondsBetween(start, Clock::now());
    // The clock has stopped by now, so ending the owner does not count in the round-trip time.
    USlotManager::SendMessage(owner.GetSlotID(), CSlotMessage(kMsgBenchDone, ""));
    owner.Join();
    // The wake for kMsgBenchDone counts too: 20001 wakes for 20000 round trips give 1.00005.
    return {{"round trip", micros / static_cast<double>(counts.roundTrips), "us"},
            {"owner wakes per round trip",
             static_cast<double>(owner.GetWakes()) / static_cast<double>(counts.roundTrips), ""}};
}

CFigures MeasureSlotOneWay(const CBenchCounts& counts) {
    // The sender waits for each receipt, so nothing queues behind a post.
    std::atomic<std::int64_t> postedAt{0};
    // Raised after the sample is stored, so once the sender sees i + 1 the owner is done with
    // latencies for that post.
    std::atomic<std::size_t> received{0};
    std::vector<double> latencies;
    // Reserved up front, so no reallocation on the owner thread delays a receipt.
    latencies.reserve(counts.oneWayPosts);
    // Declared after everything its handler refers to: if a send throws, the owner is destroyed
    // first and its thread joined while those variables still exist.
    CSlotOwnerThread owner(kSlotTypeBenchUser, [&](CSlotCommand&) {
        latencies.push_back(MicrosecondsBetween(FromTicks(postedAt.load()), Clock::now()));
        received.fetch_add(1);
    });
    const CSlotMessage line(kMsgBenchChat, "one chat line of a usual length, about sixty bytes");
    std::vector<double> postCalls;
    postCalls.reserve(counts.oneWayPosts);
    for (std::size_t i = 0; i < counts.oneWayPosts; ++i) {
        const Clock::time_point posted = Clock::now();
        // Stored before the send, since the handler may run before SendMessage returns.
        postedAt.store(Ticks(posted));
        USlotManager::SendMessage(owner.GetSlotID(), line);
        // Taken before the wait for the receipt, so this figure covers the SendMessage call alone.
        postCalls.push_back(MicrosecondsBetween(posted, Clock::now()));
        while (received.load() != i + 1) std::this_thread::yield();
    }
    USlotManager::SendMessage(owner.GetSlotID(), CSlotMessage(kMsgBenchDone, ""));
    owner.Join();
    return {{"post to receive, median", Median(latencies), "us"},
            {"post to receive, mean", Mean(latencies), "us"},
            {"SendMessage call, mean", Mean(postCalls), "us"}};
}

CFigures MeasureSlotFanOut(const CBenchCounts& counts) {
    std::atomic<std::uint64_t> delivered{0};
    std::vector<std::unique_ptr<CSlotOwnerThread>> owners;
    for (std::size_t i = 0; i < counts.fanOutSlots; ++i)
        owners.push_back(std::make_unique<CSlotOwnerThread>(
            kSlotTypeBenchUser, [&delivered](CSlotCommand&) { delivered.fetch_add(1); }));

    const CSlotMessage line(kMsgBenchChat, "one chat line of a usual length, about sixty bytes");
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < counts.fanOutMessages; ++i)
        USlotManager::BroadcastMessageToType(kSlotTypeBenchUser, line);
    // The time the sender spent in the broadcast calls; owners may still have commands queued.
    const double broadcastSeconds = SecondsSince(start);
    // The last command every owner meets.
    USlotManager::BroadcastMessageToType(kSlotTypeBenchUser, CSlotMessage(kMsgBenchDone, ""));
    std::uint64_t wakes = 0;
    std::uint64_t emptyWakes = 0;
    for (auto& owner : owners) {
        owner->Join();
        wakes += owner->GetWakes();
        emptyWakes += owner->GetEmptyWakes();
    }
    // Ends when the last owner has been joined, so the total includes emptying every queue and
    // ending the threads.
    const double seconds = SecondsSince(start);

    // 100 slots times 5000 messages must give 500000 deliveries. The closing kMsgBenchDone never
    // reaches the handler and is not counted.
    const std::uint64_t expected = counts.fanOutSlots * counts.fanOutMessages;
    if (delivered.load() != expected) throw std::runtime_error("fan-out lost deliveries");
    return {{"total", seconds, "s"},
            {"deliveries", static_cast<double>(expected) / seconds, "/s"},
            {"broadcast calls", broadcastSeconds, "s"},
            {"owner wakes", static_cast<double>(wakes), ""},
            {"empty wakes", static_cast<double>(emptyWakes), ""}};
}

}  // namespace quorbench
