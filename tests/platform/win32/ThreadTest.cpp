#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/win32/Event.h"
#include "platform/win32/Thread.h"
#include "tests/support/LogRecorder.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a finished worker leaves behind for its test, which outlives it.
struct Outcome {
    CEvent deleted;  // set by the worker's destructor, the last thing it does
    std::atomic<std::uint32_t> idInside{0};
    std::atomic<std::uint32_t> idStored{0};
    std::atomic<bool> runningInRun{false};
};

class Worker : public CThread {
public:
    enum class Ending { kReturn, kThrow };
    Worker(Outcome& outcome, Ending ending, std::string name = "")
        : outcome_(outcome), ending_(ending), name_(std::move(name)) {}
    ~Worker() override { outcome_.deleted.Set(); }
    void Run() override {
        if (!name_.empty()) ULog::SetThreadName(name_);
        outcome_.idInside = CThread::GetCurrentID();
        outcome_.idStored = GetID();
        outcome_.runningInRun = running_.load();
        if (!name_.empty()) ULog::LogInfo("named worker");
        if (ending_ == Ending::kThrow) throw std::runtime_error("worker failed");
    }

private:
    Outcome& outcome_;
    Ending ending_;
    std::string name_;
};

// The log lines reach the recorder before the worker is deleted.
bool WaitDeleted(Outcome& outcome) {
    return WaitForSingleObject(outcome.deleted.GetHandle(), 5000) == WAIT_OBJECT_0;
}

using ThreadTest = quortest::RecordingLogTest;

TEST_F(ThreadTest, RunsEndsAndFreesItself) {
    Outcome outcome;
    (new Worker(outcome, Worker::Ending::kReturn))->Start();
    ASSERT_TRUE(WaitDeleted(outcome));
    EXPECT_TRUE(outcome.runningInRun);
    EXPECT_NE(outcome.idInside.load(), 0u);
    EXPECT_NE(outcome.idInside.load(), CThread::GetCurrentID());
    EXPECT_EQ(outcome.idInside.load(), outcome.idStored.load());
    EXPECT_TRUE(recorder().Records().empty());
}

TEST_F(ThreadTest, ExceptionInRunIsCaughtReportedAndTheObjectFreed) {
    Outcome outcome;
    (new Worker(outcome, Worker::Ending::kThrow, "thrower"))->Start();
    ASSERT_TRUE(WaitDeleted(outcome));
    const auto failed = recorder().WithMessage("worker failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].source, "thrower");
    const auto unexpected = recorder().WithMessage("CThread::Unexpected() called");
    ASSERT_EQ(unexpected.size(), 1u);
    EXPECT_EQ(unexpected[0].source, std::to_string(outcome.idInside.load()));
}

TEST_F(ThreadTest, ThreadNameIsTheSourceAndGoesWithTheThread) {
    Outcome outcome;
    (new Worker(outcome, Worker::Ending::kReturn, "tracker"))->Start();
    ASSERT_TRUE(WaitDeleted(outcome));
    const auto named = recorder().WithMessage("named worker");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].source, "tracker");
}

// Keeps its object so that a second start can be tried on it.
class KeptWorker : public CThread {
public:
    explicit KeptWorker(CEvent& release) : release_(release) {}
    void Run() override {
        started.Set();
        release_.Wait(5000);
    }
    void OnThreadEnd() override { ended.Set(); }
    CEvent started;
    CEvent ended;

private:
    CEvent& release_;
};

TEST_F(ThreadTest, SecondStartIsRefusedAndTheThreadRunsOn) {
    CEvent release;
    KeptWorker worker(release);
    worker.Start();
    worker.started.Wait(5000);
    try {
        worker.Start();
        FAIL() << "second start accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Attempted to Start() a thread which was already running");
    }
    const auto logged = recorder().WithMessage("Attempted to Start() a thread which was already running");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].source, "CThread:19");
    release.Set();
    ASSERT_EQ(WaitForSingleObject(worker.ended.GetHandle(), 5000), WAIT_OBJECT_0);
    EXPECT_THROW(worker.Start(), std::logic_error);
}

TEST(ThreadSleepTest, SleepsBySecondsAndMilliseconds) {
    auto start = Clock::now();
    CThread::SleepMilliseconds(50);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
    start = Clock::now();
    CThread::Sleep(1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(990));
}

TEST(ThreadIdTest, IsTheSystemThreadId) {
    EXPECT_EQ(CThread::GetCurrentID(), GetCurrentThreadId());
}

}  // namespace
