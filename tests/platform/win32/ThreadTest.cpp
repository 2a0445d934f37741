#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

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

TEST_F(ThreadTest, ThreadNameIsTheSource) {
    Outcome outcome;
    (new Worker(outcome, Worker::Ending::kReturn, "tracker"))->Start();
    ASSERT_TRUE(WaitDeleted(outcome));
    const auto named = recorder().WithMessage("named worker");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].source, "tracker");
}

// Logs its identifier while still unnamed, then names itself. A name left
// behind by an ended thread would show as the source of that line in the
// next thread that gets the same identifier.
class NamingWorker : public CThread {
public:
    struct Batch {
        std::atomic<int> left{0};
        CEvent ended;
    };
    explicit NamingWorker(Batch& batch) : batch_(batch) {}
    ~NamingWorker() override {
        if (--batch_.left == 0) batch_.ended.Set();
    }
    void Run() override {
        ULog::LogInfo(std::to_string(CThread::GetCurrentID()));
        ULog::SetThreadName("named worker");
    }

private:
    Batch& batch_;
};

TEST_F(ThreadTest, AnEndedThreadsNameIsNotInheritedByItsIdentifier) {
    // The system hands out an ended thread's identifier again only after
    // some hundreds of others (Wine keeps 256 free ones in waiting).
    constexpr int kBatchSize = 32, kMaxThreads = 4096;
    NamingWorker::Batch batch;
    std::map<std::string, int> linesPerID;
    int reused = 0;
    for (int started = 0; started < kMaxThreads && reused == 0; started += kBatchSize) {
        recorder().Clear();
        batch.left = kBatchSize;
        for (int i = 0; i < kBatchSize; ++i) (new NamingWorker(batch))->Start();
        ASSERT_EQ(WaitForSingleObject(batch.ended.GetHandle(), 10000), WAIT_OBJECT_0);
        for (const quortest::LogRecord& record : recorder().Records()) {
            EXPECT_EQ(record.source, "") << "thread " << record.message;
            if (++linesPerID[record.message] == 2) ++reused;
        }
    }
    ASSERT_GT(reused, 0) << "no identifier came back within " << kMaxThreads << " threads";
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

// Tells whether a line was written by the time its body ran.
class LineChecker : public CThread {
public:
    LineChecker(quortest::LogRecorder& recorder, Outcome& outcome, std::string line, std::atomic<bool>& written)
        : recorder_(recorder), outcome_(outcome), line_(std::move(line)), written_(written) {}
    ~LineChecker() override { outcome_.deleted.Set(); }
    void Run() override { written_ = !recorder_.WithMessage(line_).empty(); }

private:
    quortest::LogRecorder& recorder_;
    Outcome& outcome_;
    std::string line_;
    std::atomic<bool>& written_;
};

// A listener hands its line for a connection on to the thread it starts
// for it: on a new thread and on a parked one alike, the line is written
// before the body runs, and only then.
TEST_F(ThreadTest, ALineHandedOnIsWrittenAsTheNextThreadBodyStarts) {
    for (const char* line : {"handed to a new thread", "handed to a parked one"}) {
        ULog::Hand(ULog::kFacilityUser, ULog::kLevelNotice, "", line);
        EXPECT_TRUE(recorder().WithMessage(line).empty()) << line;
        Outcome outcome;
        std::atomic<bool> written{false};
        (new LineChecker(recorder(), outcome, line, written))->Start();
        ASSERT_TRUE(WaitDeleted(outcome));
        EXPECT_TRUE(written) << line;
        EXPECT_EQ(recorder().WithMessage(line).size(), 1u) << line;
    }
}

TEST(ThreadSleepTest, SleepsBySecondsAndMilliseconds) {
    auto start = Clock::now();
    CThread::SleepMilliseconds(50);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
    start = Clock::now();
    CThread::Sleep(1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(990));
}

TEST(ThreadIdTest, StableWithinAThreadAndDistinctBetweenLiveThreads) {
    const std::uint32_t mine = CThread::GetCurrentID();
    EXPECT_EQ(CThread::GetCurrentID(), mine);
    CEvent release;
    std::atomic<std::uint32_t> other{0};
    std::thread alive([&] {
        other = CThread::GetCurrentID();
        release.Wait(5000);
    });
    while (other == 0) CThread::SleepMilliseconds(1);
    EXPECT_NE(other.load(), mine);
    release.Set();
    alive.join();
}

// The bytes of the stack region the calling thread runs on: every region of
// the allocation that holds one of its locals.
std::size_t ReservedStackBytes() {
    volatile char local = 0;
    MEMORY_BASIC_INFORMATION region{};
    VirtualQuery(const_cast<char*>(&local), &region, sizeof region);
    const auto* const base = static_cast<const char*>(region.AllocationBase);
    std::size_t reserved = 0;
    for (const char* address = base;
         VirtualQuery(address, &region, sizeof region) == sizeof region &&
         region.AllocationBase == base;
         address += region.RegionSize)
        reserved += region.RegionSize;
    return reserved;
}

class StackProbe : public CThread {
public:
    StackProbe(std::atomic<std::size_t>& reserved, CEvent& done)
        : reserved_(reserved), done_(done) {}
    ~StackProbe() override { done_.Set(); }
    void Run() override { reserved_ = ReservedStackBytes(); }

private:
    std::atomic<std::size_t>& reserved_;
    CEvent& done_;
};

// A thread for each of a thousand connections must fit the address space
// and the memory of a small machine.
TEST(ThreadStackTest, EveryThreadReservesOneMebibyte) {
    std::atomic<std::size_t> reserved{0};
    CEvent done;
    (new StackProbe(reserved, done))->Start();
    ASSERT_EQ(WaitForSingleObject(done.GetHandle(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(reserved.load(), std::size_t{1} << 20);
}

}  // namespace
