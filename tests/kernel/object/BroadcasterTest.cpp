/*
 * Checks how broadcasters and listeners keep their two-sided registration, in which order a
 * broadcast reaches its listeners, and what holds when the list changes, a callback throws or
 * either side is destroyed. The probes write their ids into a vector owned by the test, so one
 * sequence shows both who was called and when. A probe can also run a function from inside its
 * callback, which lets a test change the registration while a broadcast is under way.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/support/LogRecorder.h"
#include "kernel/object/Broadcaster.h"

namespace {

// Records what it hears and can act from inside its callback.
class Probe : public CListener {
public:
    explicit Probe(std::vector<int>* heard = nullptr, int id = 0) : heard_(heard), id_(id) {}
    void ListenToMessage(std::int32_t message, void* data) override {
        ++calls;
        // Stored before onMessage runs, because a callback may branch on lastMessage.
        lastMessage = message;
        lastData = data;
        if (heard_) heard_->push_back(id_);
        // No member is touched after this call, since the callback may destroy the probe.
        if (onMessage) onMessage();
    }
    int calls = 0;
    std::int32_t lastMessage = 0;
    void* lastData = nullptr;
    std::function<void()> onMessage;

private:
    // Not owned and may be null; the probe then just counts its calls.
    std::vector<int>* heard_;
    int id_;
};

TEST(BroadcasterTest, DeliversInRegistrationOrder) {
    CBroadcaster source;
    std::vector<int> heard;
    Probe a(&heard, 1), b(&heard, 2), c(&heard, 3);
    // Registered as 2, 1, 3, so that neither the ids nor the order of declaration can pass for the
    // order of registration.
    source.AddListener(&b);
    source.AddListener(&a);
    source.AddListener(&c);
    int payload = 0;
    source.Broadcast(4, &payload);
    EXPECT_EQ(heard, (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(a.lastMessage, 4);
    EXPECT_EQ(a.lastData, &payload);
    EXPECT_TRUE(a.HasBroadcaster(&source));
    EXPECT_TRUE(source.HasListener(&a));
}

// Both switches, one on the source and one on the listener, mute delivery without undoing the
// registration. The count stays 0 through two muted broadcasts and becomes 1 once both are on
// again.
TEST(BroadcasterTest, FlagsSwitchDeliveryOnly) {
    CBroadcaster source;
    Probe probe;
    source.Broadcast(1, nullptr);  // nobody listens
    EXPECT_FALSE(source.IsBroadcastInProgress());
    source.AddListener(&probe);
    source.StopBroadcasting();
    EXPECT_FALSE(source.IsBroadcasting());
    source.Broadcast(1, nullptr);
    EXPECT_EQ(probe.calls, 0);
    EXPECT_FALSE(source.IsBroadcastInProgress());
    source.StartBroadcasting();
    probe.StopListening();
    source.Broadcast(1, nullptr);
    EXPECT_EQ(probe.calls, 0);
    EXPECT_TRUE(source.HasListener(&probe));
    probe.StartListening();
    source.Broadcast(1, nullptr);
    EXPECT_EQ(probe.calls, 1);
}

TEST(BroadcasterTest, SecondRegistrationIsLoggedAndRefused) {
    auto& recorder = quortest::RecordAllLogs();
    CBroadcaster source;
    Probe probe;
    source.AddListener(&probe);
    source.AddListener(&probe);
    source.Broadcast(1, nullptr);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_TRUE(source.HasListener(&probe));
    const auto records =
        recorder.WithMessage("You cannot call CBroadcaster::AddListener() twice on the same listener");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, ULog::kLevelDebug);
    // rfind with position 0 tests for a prefix; what follows the colon is left open.
    EXPECT_EQ(records[0].source.rfind("CBroadcaster:", 0), 0u);
    // One registration: one removal leaves none.
    source.RemoveListener(&probe);
    EXPECT_FALSE(probe.HasBroadcaster(&source));
    ULog::ClearRules();
}

TEST(BroadcasterTest, NullArgumentsFailTheirChecks) {
    CBroadcaster source;
    Probe probe;
    // Caught by hand instead of with EXPECT_THROW, because the text of the exception is checked
    // too.
    try {
        source.AddListener(nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Nil value not expected");
    }
    // The two sides refuse null with different types: neither runtime_error nor logic_error
    // derives from the other.
    EXPECT_THROW(probe.AddBroadcaster(nullptr), std::logic_error);
}

TEST(BroadcasterTest, RemovingAnUnregisteredListenerChangesNothing) {
    CBroadcaster source;
    Probe registered, stranger;
    source.AddListener(&registered);
    source.RemoveListener(&stranger);
    EXPECT_TRUE(source.HasListener(&registered));
}

// A removal counts at once, even for a listener whose turn is still to come in the running
// broadcast. The third must still be called, so the removal may not shift the walk past it.
TEST(BroadcasterTest, ListenerRemovedDuringABroadcastIsSkipped) {
    CBroadcaster source;
    std::vector<int> heard;
    Probe first(&heard, 1), second(&heard, 2), third(&heard, 3);
    first.onMessage = [&] { source.RemoveListener(&second); };
    source.AddListener(&first);
    source.AddListener(&second);
    source.AddListener(&third);
    source.Broadcast(1, nullptr);
    EXPECT_EQ(heard, (std::vector<int>{1, 3}));
    EXPECT_FALSE(second.HasBroadcaster(&source));
}

// A listener added during a broadcast waits for the next one. The first broadcast gives 1; by the
// second the leaver is gone and the late one is in, which adds 2.
TEST(BroadcasterTest, ListenerRemovingItselfAndOneAddedDuringABroadcast) {
    CBroadcaster source;
    std::vector<int> heard;
    Probe leaver(&heard, 1), late(&heard, 2);
    leaver.onMessage = [&] {
        source.RemoveListener(&leaver);
        source.AddListener(&late);
    };
    source.AddListener(&leaver);
    source.Broadcast(1, nullptr);
    EXPECT_EQ(heard, (std::vector<int>{1}));
    source.Broadcast(1, nullptr);
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
}

TEST(BroadcasterTest, ListenerDestroyingItselfInItsCallback) {
    CBroadcaster source;
    std::vector<int> heard;
    auto doomed = std::make_unique<Probe>(&heard, 1);
    Probe after(&heard, 2);
    // Captures the owning pointer by reference, so the reset destroys the probe whose callback is
    // running. The broadcast must not use that listener afterwards, yet still has to reach the
    // next one.
    doomed->onMessage = [&] { doomed.reset(); };
    source.AddListener(doomed.get());
    source.AddListener(&after);
    source.Broadcast(1, nullptr);
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
    EXPECT_FALSE(doomed);
}

TEST(BroadcasterTest, InBroadcastFlagIsRestoredAlsoWhenAListenerThrows) {
    CBroadcaster source;
    Probe thrower, never;
    bool seenInside = false;
    bool nestedInside = false;
    thrower.onMessage = [&] {
        seenInside = source.IsBroadcastInProgress();
        if (thrower.lastMessage == 2) throw std::runtime_error("listener failed");
        if (thrower.lastMessage == 1) {
            // Message 3 matches neither branch of this callback, so the nesting ends after one
            // level.
            source.Broadcast(3, nullptr);  // nested: the flag stays set afterwards
            nestedInside = source.IsBroadcastInProgress();
        }
    };
    source.AddListener(&thrower);
    source.AddListener(&never);
    thrower.lastMessage = 0;
    source.Broadcast(1, nullptr);
    EXPECT_TRUE(seenInside);
    EXPECT_TRUE(nestedInside);
    EXPECT_FALSE(source.IsBroadcastInProgress());
    // This is 2 by now: one call from the nested message 3 and one from message 1.
    const int neverCalls = never.calls;
    // The exception passes through Broadcast to the caller and ends the round, so the listener
    // after the thrower is not called.
    EXPECT_THROW(source.Broadcast(2, nullptr), std::runtime_error);
    EXPECT_EQ(never.calls, neverCalls);
    EXPECT_FALSE(source.IsBroadcastInProgress());
}

// Three registrations, so that a destructor skipping entries while its list shrinks would leave
// one behind.
TEST(BroadcasterTest, DestroyedListenerLeavesEveryBroadcaster) {
    CBroadcaster a, b, c;
    auto probe = std::make_unique<Probe>();
    a.AddListener(probe.get());
    b.AddListener(probe.get());
    c.AddListener(probe.get());
    // Serves as a key to look up after the probe is gone; it must not be dereferenced then.
    const CListener* gone = probe.get();
    probe.reset();
    EXPECT_FALSE(a.HasListener(gone));
    EXPECT_FALSE(b.HasListener(gone));
    EXPECT_FALSE(c.HasListener(gone));
}

// The reverse direction: the listeners outlive the source and must not keep a pointer to it.
TEST(BroadcasterTest, DestroyedBroadcasterLeavesEveryListener) {
    Probe x, y;
    auto source = std::make_unique<CBroadcaster>();
    source->AddListener(&x);
    source->AddListener(&y);
    const CBroadcaster* gone = source.get();
    source.reset();
    EXPECT_FALSE(x.HasBroadcaster(gone));
    EXPECT_FALSE(y.HasBroadcaster(gone));
}

}  // namespace
