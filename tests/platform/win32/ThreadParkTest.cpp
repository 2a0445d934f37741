/*
 * These tests start short-lived CThread objects and compare the identifiers of the threads that
 * ran them, to see whether the process-wide park reuses a thread, cleans it and lets it go. RunOne
 * returns once the body's object is being deleted, which comes before its thread parks, so a test
 * expecting reuse calls WaitParked before the next RunOne. The park is shared by all tests, so the
 * fixture applies its own limits before each one and puts the defaults back afterwards.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tcl.h>

#include "platform/win32/Event.h"
#include "platform/win32/Thread.h"
#include "platform/win32/ThreadPark.h"
#include "tests/support/LogRecorder.h"

namespace {

using Clock = std::chrono::steady_clock;

// The condition is checked before the clock, so it is tried at least once, and false means it
// failed once more before the deadline was found to have passed.
bool PollFor(const std::function<bool()>& done, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        CThread::SleepMilliseconds(2);
    }
    return true;
}

// A body given as a function; the test hears when its object is deleted,
// the last thing the object does.
class Body : public CThread {
public:
    // The event is held by reference, so it must outlive the object. Callers see to that by
    // waiting for it before it goes out of scope.
    Body(std::function<void()> run, CEvent& deleted) : run_(std::move(run)), deleted_(deleted) {}
    ~Body() override { deleted_.Set(); }
    void Run() override { run_(); }

private:
    std::function<void()> run_;
    CEvent& deleted_;
};

// Runs one body to its end; the identifier of the thread that ran it.
std::uint32_t RunOne(std::function<void()> run) {
    // EXPECT is used below because gtest's ASSERT macros need a function that returns void.
    CEvent deleted;
    std::atomic<std::uint32_t> id{0};
    (new Body(
         [&, run] {
             // Stored before the body runs, so the identifier is known even when the body throws.
             id = CThread::GetCurrentID();
             run();
         },
         deleted))
        ->Start();
    EXPECT_EQ(WaitForSingleObject(deleted.GetHandle(), 10000), WAIT_OBJECT_0);
    return id;
}

// Each test begins with no parked thread but those parked under its limits:
// every thread parked before is handed a body that does nothing, and parks
// again under the new limits or ends.
class ThreadParkTest : public quortest::RecordingLogTest {
protected:
    // Long enough that no parked thread leaves while a test waits for its reuse.
    static constexpr CThreadPark::CLimits kLimits{3, std::chrono::seconds(20)};

    void SetUp() override {
        quortest::RecordingLogTest::SetUp();
        UseLimits(kLimits);
    }
    // The limits are set before the parked threads are counted and woken, so those threads park
    // again under the new ones. The final poll is needed because a deletion event comes before its
    // thread has parked or ended.
    void UseLimits(const CThreadPark::CLimits& limits) {
        park().SetLimits(limits);
        const std::size_t parked = park().ParkedCount();
        // The bodies keep references to these events. Holding them by pointer keeps each one at
        // its address while the vector grows.
        std::vector<std::unique_ptr<CEvent>> deleted;
        for (std::size_t i = 0; i < parked; ++i) {
            deleted.push_back(std::make_unique<CEvent>());
            (new Body([] {}, *deleted.back()))->Start();
        }
        for (auto& event : deleted) ASSERT_EQ(WaitForSingleObject(event->GetHandle(), 10000), WAIT_OBJECT_0);
        ASSERT_TRUE(PollFor([&] { return park().ParkedCount() <= limits.mostParked; }, std::chrono::seconds(5)));
    }
    void TearDown() override {
        park().SetLimits(CThreadPark::kDefaultLimits);
        quortest::RecordingLogTest::TearDown();
    }
    static CThreadPark& park() { return CThreadPark::Instance(); }

    // Waits until the thread that just ran a body has parked again.
    void WaitParked(std::uint32_t threadID) {
        ASSERT_TRUE(PollFor([&] { return park().IsParked(threadID); }, std::chrono::seconds(5)));
    }
};

TEST_F(ThreadParkTest, AReusedThreadRunsTheNextObjectOnceUnderItsOwnName) {
    const std::uint32_t first = RunOne([] {
        ULog::SetThreadName("first body");
        ULog::LogInfo("from the first");
    });
    WaitParked(first);
    std::atomic<int> runs{0};
    // The second body sets no name, so an empty source on its line shows that "first body" was
    // taken off the thread. The run count would catch the object being run twice.
    const std::uint32_t second = RunOne([&] {
        ++runs;
        ULog::LogInfo("from the second");
    });
    EXPECT_EQ(second, first) << "the parked thread was not reused";
    EXPECT_EQ(runs.load(), 1);
    const auto lines = recorder().WithMessage("from the second");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].source, "");
    ASSERT_EQ(recorder().WithMessage("from the first").size(), 1u);
    EXPECT_EQ(recorder().WithMessage("from the first")[0].source, "first body");
}

// What one body leaves on its thread, and what the next body on the same
// thread must find instead.
struct Leftover {
    const char* what;
    // leave runs in the first body, isFresh in the next one on the same thread. It returns true
    // when nothing was left over.
    std::function<void()> leave;
    std::function<bool()> isFresh;
};

// Both lambdas pass this one key, so they ask for the same block. Tcl zeroes a block when it
// creates it for a thread, so reading 0 and not 42 means a new block.
Tcl_ThreadDataKey tclKey;

// The apartment is entered twice because COM counts initializations per thread, and a single
// CoUninitialize would leave it in place. The throwing entry has nothing to look for: it checks
// that the thread is still reused after an exception.
const Leftover kLeftovers[] = {
    {"the last error", [] { SetLastError(ERROR_ACCESS_DENIED); }, [] { return GetLastError() == 0; }},
    {"errno", [] { errno = EINVAL; }, [] { return errno == 0; }},
    {"a COM apartment",
     [] { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); },
     [] {
         APTTYPE type;
         APTTYPEQUALIFIER qualifier;
         return CoGetApartmentType(&type, &qualifier) == CO_E_NOTINITIALIZED;
     }},
    {"Tcl's thread data",
     [] { *static_cast<int*>(Tcl_GetThreadData(&tclKey, sizeof(int))) = 42; },
     [] { return *static_cast<int*>(Tcl_GetThreadData(&tclKey, sizeof(int))) == 0; }},
    {"a Tcl interpreter's work",
     [] {
         Tcl_Interp* interp = Tcl_CreateInterp();
         Tcl_Eval(interp, "set x [string repeat a 100]");
         Tcl_DeleteInterp(interp);
     },
     [] {
         // Here fresh means usable: after the earlier interpreter and any cleanup, Tcl must still
         // evaluate on this thread and give 42.
         Tcl_Interp* interp = Tcl_CreateInterp();
         const bool works = Tcl_Eval(interp, "expr {6 * 7}") == TCL_OK &&
                            std::string(Tcl_GetStringResult(interp)) == "42";
         Tcl_DeleteInterp(interp);
         return works;
     }},
    {"a body that threw", [] { throw std::runtime_error("body failed"); }, [] { return true; }},
};

TEST_F(ThreadParkTest, TheNextBodyOnAThreadFindsNothingOfTheLast) {
    for (const Leftover& leftover : kLeftovers) {
        SCOPED_TRACE(leftover.what);
        const std::uint32_t first = RunOne(leftover.leave);
        // Without this wait the second body could start before the thread has parked, and would
        // run on another one. Other threads may be parked too, and the test expects this one to be
        // picked.
        WaitParked(first);
        std::atomic<bool> fresh{false};
        const std::uint32_t second = RunOne([&] { fresh = leftover.isFresh(); });
        EXPECT_EQ(second, first) << "the parked thread was not reused";
        EXPECT_TRUE(fresh.load());
    }
}

TEST_F(ThreadParkTest, ManyStartsAtOnceRunEachObjectOnce) {
    constexpr int kStarters = 8, kPerStarter = 40, kObjects = kStarters * kPerStarter;
    std::vector<std::atomic<int>> runs(kObjects);
    // Counts down from all 320 objects, so it cannot reach zero while some are still to be
    // started.
    std::atomic<int> left{kObjects};
    CEvent allDeleted;
    class Counted : public CThread {
    public:
        Counted(std::atomic<int>& runs, std::atomic<int>& left, CEvent& allDeleted)
            : runs_(runs), left_(left), allDeleted_(allDeleted) {}
        ~Counted() override {
            if (--left_ == 0) allDeleted_.Set();
        }
        void Run() override {
            // On a reused thread the object must carry the identifier of the thread it now runs
            // on.
            EXPECT_EQ(GetID(), CThread::GetCurrentID());
            ++runs_;
        }

    private:
        std::atomic<int>& runs_;
        std::atomic<int>& left_;
        CEvent& allDeleted_;
    };
    std::vector<std::thread> starters;
    for (int s = 0; s < kStarters; ++s)
        starters.emplace_back([&, s] {
            for (int i = 0; i < kPerStarter; ++i)
                (new Counted(runs[s * kPerStarter + i], left, allDeleted))->Start();
        });
    for (std::thread& starter : starters) starter.join();
    ASSERT_EQ(WaitForSingleObject(allDeleted.GetHandle(), 60000), WAIT_OBJECT_0);
    for (int i = 0; i < kObjects; ++i) EXPECT_EQ(runs[i].load(), 1) << "object " << i;
    EXPECT_TRUE(PollFor([&] { return park().ParkedCount() <= kLimits.mostParked; }, std::chrono::seconds(5)));
}

TEST_F(ThreadParkTest, ParkedThreadsAreBoundedAndLeaveWhenIdle) {
    constexpr CThreadPark::CLimits kShort{3, std::chrono::milliseconds(300)};
    // Threads parked during SetUp took an idle time of 20 seconds. Applying the short limits to
    // them as well lets the count reach zero within the final poll.
    UseLimits(kShort);
    // More threads at once than the park keeps: all of them end their bodies together.
    constexpr int kAtOnce = 8;
    // One Set has to release all eight bodies, so the event must stay signalled until each has
    // passed its wait.
    CEvent gate(false, true);
    std::atomic<int> waiting{0};
    std::vector<std::unique_ptr<CEvent>> deleted;
    for (int i = 0; i < kAtOnce; ++i) {
        deleted.push_back(std::make_unique<CEvent>());
        (new Body(
             [&] {
                 ++waiting;
                 WaitForSingleObject(gate.GetHandle(), 10000);
             },
             *deleted.back()))
            ->Start();
    }
    // Eight bodies waiting together prove eight live threads, five more than the park may keep.
    ASSERT_TRUE(PollFor([&] { return waiting == kAtOnce; }, std::chrono::seconds(30)));
    gate.Set();
    for (auto& event : deleted) ASSERT_EQ(WaitForSingleObject(event->GetHandle(), 10000), WAIT_OBJECT_0);
    // Seeing a parked thread first gives the later check for zero its meaning, since a park that
    // kept none would pass it too.
    ASSERT_TRUE(PollFor([&] { return park().ParkedCount() > 0; }, std::chrono::seconds(5)));
    EXPECT_LE(park().ParkedCount(), kShort.mostParked);
    // Ten idle times, 3 seconds here, leave room for slow scheduling.
    EXPECT_TRUE(PollFor([&] { return park().ParkedCount() == 0; }, kShort.idleTime * 10))
        << park().ParkedCount() << " threads still parked after their idle time";
}

}  // namespace
