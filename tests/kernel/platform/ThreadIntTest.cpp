/*
 * Checks two things: the frame around a thread's Run, which logs what escapes from it and then
 * deletes the thread object, and the lock guard, which waits in steps of one second and reports a
 * long wait. The thread tests join the frame before they look at the log and at flags kept outside
 * the object, since the object is gone by then. The lock tests use a lock that fails a set number
 * of times, so long waits are played through without any time passing.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LogRecorder.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/platform/ThreadInt.h"

namespace {

// Runs its frame on a plain thread that Start joins, so that the frame is
// seen alone and synchronously.
class InlineThread : public CThreadInt {
public:
    enum class Ending { kReturn, kStandardException, kOtherException };
    // Both flags belong to the test and must outlive the object, which its own frame deletes.
    InlineThread(Ending ending, bool& deleted, bool& runningInRun)
        : ending_(ending), deleted_(deleted), runningInRun_(runningInRun) {}
    ~InlineThread() override { deleted_ = true; }
    void Start() override {
        std::thread frame([this] { ThreadMain(); });
        // ThreadMain has deleted this object by the time the join returns, so no member may be
        // used from here on.
        frame.join();
    }
    void Run() override {
        // Read inside Run, as the object no longer exists when the test checks it.
        runningInRun_ = running_.load();
        if (ending_ == Ending::kStandardException) throw std::out_of_range("work failed");
        // An int is not derived from std::exception, so a handler for standard exceptions does not
        // catch it.
        if (ending_ == Ending::kOtherException) throw 42;
    }

private:
    Ending ending_;
    bool& deleted_;
    bool& runningInRun_;
};

using ThreadFrameTest = quortest::RecordingLogTest;

TEST_F(ThreadFrameTest, ReturningRunEndsQuietlyAndDeletesTheObject) {
    bool deleted = false, running = false;
    (new InlineThread(InlineThread::Ending::kReturn, deleted, running))->Start();
    EXPECT_TRUE(running);
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(recorder().Records().empty());
}

TEST_F(ThreadFrameTest, StandardExceptionIsLoggedThenUnexpectedThenDeleted) {
    bool deleted = false, running = false;
    InlineThread* thread =
        new InlineThread(InlineThread::Ending::kStandardException, deleted, running);
    std::uint32_t frameThread = 0;
    // Calls ThreadMain on a thread of its own instead of through Start, so that the test knows the
    // name and the id of the thread that logs.
    std::thread frame([&] {
        frameThread = GetCurrentThreadId();
        ULog::SetThreadName("worker");
        thread->ThreadMain();
        ULog::ClearThreadName();
    });
    frame.join();
    EXPECT_TRUE(deleted);
    const auto records = recorder().Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "work failed");
    EXPECT_EQ(records[0].source, "worker");
    EXPECT_EQ(records[0].level, ULog::kLevelDebug);
    EXPECT_EQ(records[1].message, "CThread::Unexpected() called");
    // The second record carries the thread id as its source, although the name "worker" is still
    // set at that point.
    EXPECT_EQ(records[1].source, std::to_string(frameThread));
}

// One record instead of two: the thrown value has no text to log, so just the call of Unexpected
// appears.
TEST_F(ThreadFrameTest, OtherExceptionOnlyCallsUnexpected) {
    bool deleted = false, running = false;
    (new InlineThread(InlineThread::Ending::kOtherException, deleted, running))->Start();
    EXPECT_TRUE(deleted);
    const auto records = recorder().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "CThread::Unexpected() called");
}

TEST_F(ThreadFrameTest, ObjectDestroyedWhileRunningIsReported) {
    struct Stuck : CThreadInt {
        void Start() override {}
        void Run() override {}
        // Sets the flag directly, to get the state of a running thread without starting one.
        void MarkRunning() { running_ = true; }
    };
    auto stuck = std::make_unique<Stuck>();  // never started: its creator may delete it
    stuck->MarkRunning();
    stuck.reset();
    const auto records = recorder().WithMessage("A thread has terminated while still running");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, "CThread");
}

// A lock whose DoEnter fails a given number of times before it enters.
class FlakyLock : public CCriticalSectionInt {
public:
    explicit FlakyLock(int failures) : failures_(failures) {}
    void DoEnter(std::uint32_t milliseconds) override {
        // Noted before the throw, so that failed attempts are listed too.
        limits.push_back(milliseconds);
        // Each call uses up one failure: with 5, the first five calls throw and the sixth enters.
        if (failures_-- > 0) throw section_not_entered();
    }
    void DoLeave() override { ++leaves; }
    std::vector<std::uint32_t> limits;
    int leaves = 0;

private:
    int failures_;
};

TEST_F(ThreadFrameTest, GuardUnlockedEarlyLeavesOnce) {
    FlakyLock lock(0);
    {
        CCriticalSectionInt::CLocker locker(lock, "Unit", 3);
        EXPECT_EQ(lock.GetUsers(), 1);
        // The guard must remember this, or its destructor would leave the section a second time.
        locker.Unlock();
        EXPECT_EQ(lock.leaves, 1);
    }
    EXPECT_EQ(lock.leaves, 1);
    EXPECT_EQ(lock.GetUsers(), 0);
    EXPECT_TRUE(recorder().Records().empty());
}

TEST_F(ThreadFrameTest, WaitsUnderFiveSecondsAreNotReported) {
    // Four failed waits make 4 seconds; the fifth attempt enters, so the limit for a report is not
    // reached.
    FlakyLock lock(4);
    CCriticalSectionInt::CLocker locker(lock, "Unit", 3);
    EXPECT_EQ(lock.limits, (std::vector<std::uint32_t>{1000, 1000, 1000, 1000, 1000}));
    EXPECT_TRUE(recorder().Records().empty());
}

TEST_F(ThreadFrameTest, FifthFailedWaitIsReportedOnceThenWaitsWithoutLimit) {
    FlakyLock lock(5);
    CCriticalSectionInt::CLocker locker(lock, "Slots.cpp", 77);
    // Five waits of 1000 ms make up the 5 seconds; the 0 that follows asks for a wait without
    // limit.
    EXPECT_EQ(lock.limits, (std::vector<std::uint32_t>{1000, 1000, 1000, 1000, 1000, 0}));
    const auto records = recorder().Records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.facility, ULog::kFacilityKernel);
        EXPECT_EQ(record.level, ULog::kLevelDebug);
        EXPECT_EQ(record.source, "kernel");
    }
    EXPECT_EQ(records[0].message.rfind("Warning: some thread [Slots.cpp:77] is waiting for a shared "
                                       "resource for more than 5 seconds",
                                       0),
              0u);
    // Nobody else uses this lock, so the 1 is the waiting guard itself: it counts as a user before
    // it has entered.
    EXPECT_EQ(records[1].message, "Owner count of that shared resource is currently set to: 1");
}

TEST_F(ThreadFrameTest, FailedEnterIsNoUser) {
    FlakyLock lock(6);  // the last, unlimited wait fails too
    // The constructor throws, so the guard's destructor never runs. The constructor itself has to
    // take back the user it counted, and nothing may leave a section that was not entered.
    EXPECT_THROW(CCriticalSectionInt::CLocker(lock, "Unit", 1), CCriticalSectionInt::section_not_entered);
    EXPECT_EQ(lock.GetUsers(), 0);
    EXPECT_EQ(lock.leaves, 0);
}

}  // namespace
