/*
 * Exercises the atomic counter, the re-entrant lock, the event built on a system handle and the
 * condition-variable event for in-process waits, each alone and most of them between threads. The
 * tests read no result from an event's Wait, so they learn whether it was signalled from the
 * handle or from the time the wait took. Waits that must time out have a lower time bound, and
 * those that must be released have a generous upper one. Tests that record logs clear the log
 * rules when they are done.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

#include "kernel/log/Check.h"
#include "kernel/platform/AtomicLong.h"
#include "kernel/platform/Platform.h"
#include "platform/win32/ConditionEvent.h"
#include "platform/win32/CriticalSection.h"
#include "platform/win32/Event.h"
#include "platform/win32/EventSlotWaker.h"
#include "tests/support/LogRecorder.h"

namespace {

// Counter.

TEST(AtomicLongTest, EachOperationReturnsWhatItShould) {
    CAtomicLong counter(1);
    // Increment and Decrement return the new value, while Set, Add and Subtract return the old
    // one: Add(3) on 5 returns 5 and leaves 8.
    EXPECT_EQ(counter.Increment(), 2);
    EXPECT_EQ(counter.Decrement(), 1);
    EXPECT_EQ(counter.Set(5), 1);
    EXPECT_EQ(counter.Get(), 5);
    EXPECT_EQ(counter.Add(3), 5);
    EXPECT_EQ(counter.Value(), 8);
    EXPECT_EQ(counter.Subtract(2), 8);
    EXPECT_EQ(counter.Value(), 6);
    // The new value comes first, the expected one second, and the result is what was there before.
    // 6 matches, so 0 is stored; the later call expects 1, finds 0 and stores nothing.
    EXPECT_EQ(counter.CompareExchange(0, 6), 6);
    EXPECT_EQ(counter.Value(), 0);
    EXPECT_EQ(counter.CompareExchange(9, 1), 0);
    EXPECT_EQ(counter.Value(), 0);
}

TEST(AtomicLongTest, SubtractThreeFromTen) {
    CAtomicLong counter(10);
    // Goes through the base reference, so that the interface is shown to give the same results as
    // the concrete class.
    CAtomicLongInt& portable = counter;
    EXPECT_EQ(portable.Subtract(3), 10);
    EXPECT_EQ(portable.Get(), 7);
}

TEST(AtomicLongTest, SubtractOfTheSmallestValueWraps) {
    CAtomicLong counter(0);
    // 0 minus -2147483648 would be 2147483648, one more than the type can hold, so the result
    // wraps back to the smallest value.
    EXPECT_EQ(counter.Subtract(INT32_MIN), 0);
    EXPECT_EQ(counter.Value(), INT32_MIN);
}

TEST(AtomicLongTest, AllOperationsStayAtomicUnderContention) {
    CAtomicLong counter(0);
    CAtomicLong claims(0);
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // The four calls add 1 - 1 + 3 - 2 = 1 in each round, so 8 threads of 20000 rounds
                // must end at 160000; a single lost update changes the total.
                counter.Increment();
                counter.Add(3);
                counter.Subtract(2);
                counter.Decrement();
                // Each CompareExchange win is counted once: the sum of the
                // wins equals the final claims value.
                for (;;) {
                    const std::int32_t seen = claims.Get();
                    // Wins only if the value is still the one just read. Any other result means
                    // that another thread came first, so the loop reads again.
                    if (claims.CompareExchange(seen + 1, seen) == seen) break;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter.Value(), kThreads * kRounds);
    EXPECT_EQ(claims.Value(), kThreads * kRounds);
}

// Lock.

TEST(CriticalSectionTest, ReEnteredByItsHolderAndFreeAfterAsManyLeaves) {
    CCriticalSection lock;
    {
        CCriticalSectionInt::CLocker outer(lock, __FILE__, __LINE__);
        CCriticalSectionInt::CLocker inner(&lock, __FILE__, __LINE__);
        // Counts entries, not threads: the same thread is in twice, once through each form of the
        // constructor.
        EXPECT_EQ(lock.GetUsers(), 2);
    }
    EXPECT_EQ(lock.GetUsers(), 0);
    bool entered = false;
    // Needs a second thread, because the holder could enter again even if a leave were missing.
    // The join orders the write to the plain bool before it is read.
    std::thread other([&] {
        CCriticalSectionInt::CLocker locker(lock, __FILE__, __LINE__);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
}

TEST(CriticalSectionTest, GuardExcludesOtherThreadsUntilUnlocked) {
    CCriticalSection lock;
    CCriticalSectionInt::CLocker locker(lock, __FILE__, __LINE__);
    // Atomic, unlike in the test above, because it is read while the other thread is still
    // running.
    std::atomic<bool> entered{false};
    std::thread other([&] {
        CCriticalSectionInt::CLocker theirs(lock, __FILE__, __LINE__);
        entered = true;
    });
    // The holder and the waiting thread, once the other one got there (a
    // loaded machine may take a while to run it).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lock.GetUsers() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(lock.GetUsers(), 2);
    // Gives a lock that fails to exclude time to let the other thread in before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    locker.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
    locker.Unlock();  // a second unlock leaves nothing
    EXPECT_EQ(lock.GetUsers(), 0);
}

TEST(CriticalSectionTest, CopyIsASeparateLock) {
    CCriticalSection original;
    CCriticalSectionInt::CLocker locker(original, __FILE__, __LINE__);
    // Made while the original is held: neither the holder nor the count may carry over. Were the
    // lock shared, the other thread would block on it and the join would never return.
    CCriticalSection copy(original);
    CCriticalSection assigned;
    assigned = original;
    EXPECT_EQ(copy.GetUsers(), 0);
    bool entered = false;
    std::thread other([&] {
        CCriticalSectionInt::CLocker a(copy, __FILE__, __LINE__);
        CCriticalSectionInt::CLocker b(assigned, __FILE__, __LINE__);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
}

TEST(CriticalSectionTest, DestroyedWhileHeldIsReported) {
    auto& recorder = quortest::RecordAllLogs();
    {
        CCriticalSection lock;
        // Entered without a matching leave, so the destructor finds a user still counted.
        lock.Enter(__FILE__, __LINE__);
    }
    const auto records = recorder.WithMessage("Destructor called while users MAY be still waiting");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, "CCriticalSectionInt");
    EXPECT_EQ(records[0].level, ULog::kLevelDebug);
    ULog::ClearRules();
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// Looks without blocking. On an auto-reset event a successful look also consumes the signal, so
// asking twice gives two answers; a manual-reset event is left as it is.
bool IsSignalled(CEvent& event) { return WaitForSingleObject(event.GetHandle(), 0) == WAIT_OBJECT_0; }

TEST(EventTest, NamesAndTheEmptyName) {
    CEvent unnamed;
    EXPECT_EQ(unnamed.GetName(), nullptr);
    // The arguments are the initial state, manual reset and the name. Without arguments the event
    // starts unsignalled and resets itself after one wait.
    CEvent named(false, false, "QuorSyncTestEvent");
    EXPECT_STREQ(named.GetName(), "QuorSyncTestEvent");
    try {
        // An empty name is refused with an exception instead of being treated as no name.
        CEvent empty(false, false, "");
        FAIL() << "empty name accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "1");
    }
}

TEST(EventTest, WaitWithZeroReturnsAtOnceAndConsumesAnAutoResetSignal) {
    CEvent event;
    const auto start = Clock::now();
    // Nothing is signalled yet, so this wait must give up at once; the one after Set must use the
    // signal up.
    event.Wait(0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    event.Set();
    event.Wait(0);
    EXPECT_FALSE(IsSignalled(event));
}

TEST(EventTest, SetBeforeWaitReleasesOneWaitOnly) {
    CEvent event;
    event.Set();
    auto start = Clock::now();
    event.Wait(2000);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    start = Clock::now();
    event.Wait(100);  // times out, unreported
    // The first wait took the only signal, so this one has to last its 100 ms, less a small
    // allowance for timer precision.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
}

TEST(EventTest, SignalAndUnsignalAreSetAndReset) {
    CEvent manual(false, true);
    manual.Signal();
    EXPECT_TRUE(IsSignalled(manual));
    EXPECT_TRUE(IsSignalled(manual));  // manual reset: stays signalled
    manual.Unsignal();
    EXPECT_FALSE(IsSignalled(manual));
    // Set and Reset through the interface must act on the same state as Signal and Unsignal do on
    // the class.
    CEventInt& portable = manual;
    portable.Set();
    EXPECT_TRUE(IsSignalled(manual));
    portable.Reset();
    EXPECT_FALSE(IsSignalled(manual));
    CEvent initially(true, true);
    EXPECT_TRUE(IsSignalled(initially));
}

TEST(EventTest, SetFromAnotherThreadWakesTheWaiter) {
    CEvent event;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    const auto start = Clock::now();
    event.Wait(CEventInt::kWaitForever);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    setter.join();
}

TEST(EventTest, PulseLeavesTheEventUnsignalled) {
    // Starts signalled and has no waiter, so it is the pulse itself that must leave the event
    // reset.
    CEvent manual(true, true);
    manual.Pulse();
    EXPECT_FALSE(IsSignalled(manual));
}

TEST(EventTest, FailedCallsThrowWithTheSystemError) {
    auto& recorder = quortest::RecordAllLogs();
    // A first logged check and exception open what the process opens only
    // once (handles among them): none may take the stale value below.
    try {
        Raise<std::runtime_error>("warm-up", "warm-up");
    } catch (const std::runtime_error&) {
    }
    // Removes the warm-up's own record, so that the count at the end covers only the four failing
    // calls.
    recorder.Clear();
    CEvent event;
    // Close the handle behind the event's back: every call then fails.
    // Nothing opens a handle before the event's destructor closes the stale
    // value again, which it does without looking at the result.
    CloseHandle(event.GetHandle());
    // The lambdas capture nothing and so convert to plain function pointers. Error 6 is
    // ERROR_INVALID_HANDLE, and the number after "CEvent" differs for each call, so a message
    // shows which one failed.
    const struct {
        void (*call)(CEvent&);
        const char* message;
    } cases[] = {
        {[](CEvent& e) { e.Set(); }, "CEvent:53: GetLastError() returned 6"},
        {[](CEvent& e) { e.Reset(); }, "CEvent:58: GetLastError() returned 6"},
        {[](CEvent& e) { e.Pulse(); }, "CEvent:63: GetLastError() returned 6"},
        {[](CEvent& e) { e.Wait(0); }, "CEvent:69: GetLastError() returned 6"},
    };
    for (const auto& c : cases) {
        try {
            c.call(event);
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // One record for each call that threw: the failure is logged as well as raised.
    EXPECT_EQ(recorder.Records().size(), 4u);
    ULog::ClearRules();
}

}  // namespace

// The condition-variable event of in-process waits.

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Whether a wait of that long ended before its time: the event was
// signalled (and the wait consumed the signal).
bool WaitEndsEarly(CEventInt& event, milliseconds limit = milliseconds(300)) {
    // Measures the wait, since Wait itself tells nothing here. With the default limit, anything
    // under 290 ms counts as signalled; the 10 ms margin covers a timeout that ends slightly
    // early. A wait expected to time out costs the full limit.
    const auto start = Clock::now();
    event.Wait(static_cast<std::uint32_t>(limit.count()));
    return Clock::now() - start < limit - milliseconds(10);
}

TEST(ConditionEventTest, IsAnAutoResetEventWithoutAKernelHandle) {
    CConditionEvent event;
    EXPECT_EQ(event.GetHandle(), nullptr);
    EXPECT_EQ(event.GetName(), nullptr);
    EXPECT_FALSE(WaitEndsEarly(event));  // starts unsignalled
    event.Set();
    event.Set();  // sets before a wait collapse into one
    EXPECT_TRUE(WaitEndsEarly(event, milliseconds(5000)));
    EXPECT_FALSE(WaitEndsEarly(event));
    // The reset must take back a signal that nobody has waited for yet.
    event.Signal();
    event.Unsignal();
    EXPECT_FALSE(WaitEndsEarly(event));
    event.Set();
    event.Wait(0);  // a zero wait consumes the signal too
    EXPECT_FALSE(WaitEndsEarly(event));
}

TEST(ConditionEventTest, TheFactoryAndTheSlotWakerUseIt) {
    // No kernel object for in-process waits.
    EXPECT_EQ(UPlatform::NewEvent()->GetHandle(), nullptr);
    CEventSlotWaker waker;
    waker.Wake();
    waker.Wake();
    const auto start = Clock::now();
    waker.Wait(5000);
    // Kept below the 5000 ms limit, so a wait that merely timed out cannot pass.
    EXPECT_LT(Clock::now() - start, milliseconds(4000));
    waker.Wait(0);
    const auto second = Clock::now();
    waker.Wait(200);  // the two wakes were one
    EXPECT_GE(Clock::now() - second, milliseconds(190));
}

TEST(ConditionEventTest, APulseReleasesOneWaiterAndLeavesNothingBehind) {
    CConditionEvent event;
    event.Pulse();  // nobody waits: nothing happens
    EXPECT_FALSE(WaitEndsEarly(event));

    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            event.Wait(CEventInt::kWaitForever);
            ++released;
        });
    // Pulse until a waiter was there to take one.
    for (const auto start = Clock::now(); released == 0 && Clock::now() - start < std::chrono::seconds(5);) {
        // A pulse that comes before a thread has begun to wait is lost, so one alone might release
        // nobody. The pause gives a released thread time to count itself before the loop decides
        // on another pulse.
        event.Pulse();
        std::this_thread::sleep_for(milliseconds(20));
    }
    // Leaves time for a second waiter, if the same pulse released it too, to show up in the count.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(released.load(), 1);
    EXPECT_FALSE(WaitEndsEarly(event, milliseconds(100)));
    // The remaining waiter has no time limit, so without this set its join would never return.
    event.Set();
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(released.load(), 2);
}

TEST(ConditionEventTest, NoSetIsLostBetweenTwoThreads) {
    CConditionEvent ping, pong;
    constexpr int kRounds = 2000;
    std::atomic<int> echoed{0};
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            ping.Wait(CEventInt::kWaitForever);
            // Counted before pong is set, so the main thread sees the new count as soon as its
            // wait is released: round 0 expects 1, round 1 expects 2.
            ++echoed;
            pong.Set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.Set();
        // Limited to ten seconds, so that a lost set in either direction ends in the check below
        // instead of a hang.
        pong.Wait(10000);
        if (echoed != i + 1) {
            // The partner sleeps on a lost set and would never end.
            ADD_FAILURE() << "a set was lost in round " << i;
            // Leaves without destructors or a join, because the partner may be blocked for good
            // and a join would never return. The nonzero status marks the run as failed.
            std::_Exit(2);
        }
    }
    partner.join();
}

}  // namespace
