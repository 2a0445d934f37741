/*
 * Runs the kernel thread's wait inside Tcl's event loop, then the platform startup and a few
 * platform facts, against real threads, files and clocks. The wait tests share slot 0 and one
 * interpreter, both set up once on the main thread. Helper threads post commands, or send them and
 * block for a reply, while the main thread collects them in batches with WaitForKernelMessages.
 * Each test starts by emptying the slot's queue, so a batch holds only its own commands.
 */
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
// windows.h names a window function SendMessage; here it is the slots'.
#undef SendMessage

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kernel/net/CRLFReader.h"
#include "kernel/slots/Slot.h"
#include "platform/win32/KernelWin32.h"
#include "tcl/wrap/TclInterp.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"
namespace {

using USlotManager::kKernelSlotID;

std::vector<std::string> Texts(const std::list<CSlotCommand>& commands) {
    std::vector<std::string> texts;
    for (const CSlotCommand& command : commands) texts.push_back(command.message.data);
    return texts;
}

// Posts without waiting for a reply. The tests that use it compare only the text, so the message
// kind plays no part.
void PostToKernel(const std::string& text) {
    USlotManager::SendMessage(kKernelSlotID, CSlotMessage(kMsgReload, text));
}

// Posts from another thread after a pause, while the kernel thread waits.
std::thread PostLater(std::chrono::milliseconds pause, const std::string& text) {
    // Captures copies, since the thread runs on after this function has returned. The caller has
    // to join it: destroying a joinable std::thread ends the program.
    return std::thread([pause, text] {
        std::this_thread::sleep_for(pause);
        PostToKernel(text);
    });
}

// The test program's main thread plays the kernel thread: it owns slot 0
// and an interpreter, and waits in Tcl's event loop.
class KernelWaitTest : public ::testing::Test {
protected:
    // Both checks let this run more than once in a process, as under --gtest_repeat, without a
    // second slot or interpreter.
    static void SetUpTestSuite() {
        if (USlotManager::GetSlots().count(kKernelSlotID) == 0)
            UKernel::Win32::InstallKernelSlot();
        if (!interp_) {
            // Tcl ties an interpreter to the thread that creates it, so Eval has to be called on
            // this same thread.
            interp_ = new UTcl::CInterp();
            interp_->Create();
        }
    }
    void SetUp() override {
        try {
            // Drops commands that an earlier test left behind. Only the queue is emptied: a wake
            // already sent may still be pending, and the next wait has to cope with it.
            USlotManager::PopMessages(kKernelSlotID);
        } catch (const std::out_of_range&) {
        }
    }
    std::string Eval(const std::string& script) {
        interp_->Eval(script);
        return interp_->GetStringResult();
    }

    // Set once by the suite's setup and kept until the process ends.
    static UTcl::CInterp* interp_;
};

UTcl::CInterp* KernelWaitTest::interp_ = nullptr;

TEST_F(KernelWaitTest, CommandsPostedBeforeTheWaitComeInOneBatch) {
    std::thread poster([] {
        for (const char* text : {"one", "two", "three"}) PostToKernel(text);
    });
    // Joining before the wait guarantees that all three commands are queued, so they must arrive
    // together and in posting order.
    poster.join();
    EXPECT_EQ(Texts(UKernel::Win32::WaitForKernelMessages()),
              (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(KernelWaitTest, APostWakesTheWaitingKernelThread) {
    const auto start = std::chrono::steady_clock::now();
    std::thread poster = PostLater(std::chrono::milliseconds(100), "wake");
    const std::list<CSlotCommand> batch = UKernel::Win32::WaitForKernelMessages();
    poster.join();
    EXPECT_EQ(Texts(batch), (std::vector<std::string>{"wake"}));
    // The post comes after about 100 ms; the wide limit allows for a loaded machine and still
    // catches a wait that ends by some slow timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(KernelWaitTest, TclTimersRunInsideTheWaitOnTheKernelThread) {
    // The timers are due after 20, 40 and 60 ms, far ahead of the post at 400 ms, so all three
    // must have fired, in order, before the wait returns.
    Eval("set ::fired {}; foreach n {1 2 3} { after [expr {$n * 20}] [list lappend ::fired $n] }");
    std::thread poster = PostLater(std::chrono::milliseconds(400), "after the timers");
    const std::list<CSlotCommand> batch = UKernel::Win32::WaitForKernelMessages();
    poster.join();
    // The timers ran while the wait went on; it returned for the post alone.
    EXPECT_EQ(Eval("set ::fired"), "1 2 3");
    EXPECT_EQ(Texts(batch), (std::vector<std::string>{"after the timers"}));
}

TEST_F(KernelWaitTest, AWakeWhoseCommandsAnEarlierPassTookKeepsTheWaitGoing) {
    // The pop takes the command but not its wake, so the wait below first meets a wake with an
    // empty queue. Returning then would give an empty batch long before "later" is posted.
    PostToKernel("taken early");
    EXPECT_EQ(USlotManager::PopMessages(kKernelSlotID).size(), 1u);
    // That post's wake is still pending: the wait must not return empty.
    std::thread poster = PostLater(std::chrono::milliseconds(150), "later");
    const std::list<CSlotCommand> batch = UKernel::Win32::WaitForKernelMessages();
    poster.join();
    EXPECT_EQ(Texts(batch), (std::vector<std::string>{"later"}));
}

TEST_F(KernelWaitTest, SendAndWaitIsAnsweredFromTheWait) {
    std::string answered;
    // The sender blocks until its command is pulsed, so the pulse has to come before the join; the
    // other way round, both threads would wait for each other.
    std::thread sender([&] {
        answered = USlotManager::SendMessageAndWaitReply(
                       kKernelSlotID, CSlotMessage(kMsgEval, "expr {6 * 7}"))
                       .data;
    });
    std::list<CSlotCommand> batch = UKernel::Win32::WaitForKernelMessages();
    ASSERT_EQ(batch.size(), 1u);
    // Taken by reference because the batch owns the command that the sender is waiting on.
    CSlotCommand& command = batch.front();
    ASSERT_TRUE(command.IsRepliable());
    command.Pulse(CSlotMessage(kMsgOk, 0, Eval(command.message.data)));
    sender.join();
    EXPECT_EQ(answered, "42");
}

TEST_F(KernelWaitTest, NoWakeIsLostUnderManySenders) {
    constexpr int kSenders = 4, kEach = 100;
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) {
                // Each text is unique, from 0 to 399: sender 2 in round 5 sends "205". A reply
                // that reached the wrong sender would therefore differ from the text sent.
                const std::string text = std::to_string(s * kEach + i);
                const CSlotMessage reply = USlotManager::SendMessageAndWaitReply(
                    kKernelSlotID, CSlotMessage(kMsgEval, 0, text));
                if (reply.msg != kMsgOk || reply.data != text) ++wrong;
            }
        });
    }
    // The kernel loop in small: every command is answered with its own text.
    for (int answered = 0; answered < kSenders * kEach;) {
        // Counts commands rather than waits, since one batch can hold commands from several
        // senders. A sender goes on only after its reply, so at most four are outstanding. A lost
        // wake would show as a test that hangs here, not as a wrong count.
        for (CSlotCommand& command : UKernel::Win32::WaitForKernelMessages()) {
            command.Pulse(CSlotMessage(kMsgOk, 0, command.message.data));
            ++answered;
        }
    }
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(KernelWaitTest, AWakeThatAScriptsEventLoopTookKeepsItsCommand) {
    PostToKernel("posted before the script");
    // A script of the kernel thread runs Tcl's event loop itself and takes
    // the wake there; the command stays queued for the next wait.
    Eval("update");
    std::promise<void> returned;
    // Turns a possible hang into a failure: if the wait has not returned within three seconds,
    // this extra post wakes it, and the batch then no longer matches the expected single text.
    std::thread watchdog([done = returned.get_future()] {
        if (done.wait_for(std::chrono::seconds(3)) != std::future_status::ready)
            PostToKernel("watchdog");
    });
    const std::list<CSlotCommand> batch = UKernel::Win32::WaitForKernelMessages();
    // Lets the watchdog finish at once; without it, the join would last until the three seconds
    // are over.
    returned.set_value();
    watchdog.join();
    EXPECT_EQ(Texts(batch), (std::vector<std::string>{"posted before the script"}));
}

TEST_F(KernelWaitTest, TheServiceModeIsRestored) {
    // Starts from a mode other than TCL_SERVICE_ALL, so a wait that left that mode behind would be
    // noticed. The former mode is put back at the end because later tests run on the same thread.
    const int before = Tcl_SetServiceMode(TCL_SERVICE_NONE);
    PostToKernel("x");
    UKernel::Win32::WaitForKernelMessages();
    EXPECT_EQ(Tcl_GetServiceMode(), TCL_SERVICE_NONE);
    Tcl_SetServiceMode(before);
}

// A thread that posts to its own slot before Tcl knows the thread: Tcl
// drops that wake, and the thread's first wait must still see the post.
TEST(TclSlotWaker, AWakeBeforeTheThreadHadANotifierIsNotLost) {
    // Tcl_DoOneEvent returns 0 or 1, so -1 can only mean that it was not reached.
    int served = -1;
    std::thread owner([&] {
        // Uses a fresh thread, since the main thread may already be known to Tcl through the
        // suite's interpreter.
        UKernel::Win32::CTclSlotWaker waker;
        waker.Wake();
        Tcl_Interp* interp = Tcl_CreateInterp();  // now Tcl knows the thread
        // Has to follow the creation of the interpreter: only now can Tcl queue a wake for this
        // thread and make up for the dropped one.
        waker.Rearm();
        // With TCL_DONT_WAIT a missing wake gives 0 at once instead of blocking; 1 means that an
        // event was served.
        served = Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);
        Tcl_DeleteInterp(interp);
        // Releases Tcl's data for this thread, so it comes after the interpreter is deleted.
        Tcl_FinalizeThread();
    });
    owner.join();
    EXPECT_EQ(served, 1);
}

TEST(PlatformStartup, StartsWinsockAndSetsTheErrorMode) {
    // Recording has to be on before Startup, which writes the line checked below.
    quortest::LogRecorder& recorder = quortest::RecordAllLogs();
    UKernel::Win32::Startup(1, nullptr);
    const auto logged = recorder.WithMessage("Current platform: Win32/i586");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].facility, ULog::kFacilityKernel);
    EXPECT_EQ(logged[0].level, ULog::kLevelInfo);
    EXPECT_EQ(logged[0].source, "kernel-win32");
    // The platform the log names is the one scripts are told.
    EXPECT_EQ(logged[0].message, std::string("Current platform: ") + UKernel::kPlatformName);
    ULog::ClearRules();

    // Winsock refuses to create a socket until WSAStartup has run in the process.
    const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(probe, INVALID_SOCKET);
    closesocket(probe);
    const UINT mode = GetErrorMode();
    // Masks the mode so that only these two flags are compared; other flags may be set as well.
    EXPECT_EQ(mode & (SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX),
              static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
}

// Restores the current directory when the test ends.
class CurrentDirectoryRestorer {
public:
    // Reads the directory on construction and sets it back in the destructor, so a failed ASSERT,
    // which returns early, restores it too.
    CurrentDirectoryRestorer() : saved_(UKernel::GetWorkingDirectory()) {}
    ~CurrentDirectoryRestorer() { SetCurrentDirectoryA(saved_.c_str()); }

private:
    const std::string saved_;
};

// Accepts "C:\dir" and "\\server\share". "C:dir" is refused, as it depends on the current
// directory of that drive. The cast keeps isalpha defined for letters outside ASCII, which can be
// negative as char.
bool IsAbsolute(const std::string& path) {
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && path[2] == '\\';
    return drive || path.rfind("\\\\", 0) == 0;
}

TEST(PlatformFacts, TheWorkingDirectoryFollowsTheCurrentDirectory) {
    quortest::TempFolder folder;
    ASSERT_TRUE(CreateDirectoryA(folder.Join("sub").c_str(), nullptr));
    // The folder is recognised by this file's contents rather than by its path, which Windows may
    // spell in more than one way.
    quortest::WriteFileBytes(folder.Join("sub\\marker.txt"), "here");
    const std::string before = UKernel::GetWorkingDirectory();
    std::string inside;
    {
        // Goes out of scope before the temporary folder does; Windows does not remove a directory
        // that is a process's current one.
        CurrentDirectoryRestorer restore;
        ASSERT_TRUE(SetCurrentDirectoryA(folder.Path().c_str()));
        ASSERT_TRUE(SetCurrentDirectoryA("sub"));  // relative to the one before
        inside = UKernel::GetWorkingDirectory();
        EXPECT_TRUE(IsAbsolute(inside)) << inside;
        EXPECT_EQ(quortest::ReadFileBytes(inside + "\\marker.txt"), "here") << inside;
    }
    const std::string after = UKernel::GetWorkingDirectory();
    EXPECT_EQ(after, before);
    // A value remembered from an earlier call, instead of read anew, would fail here or in the
    // check before it.
    EXPECT_NE(after, inside);
    EXPECT_TRUE(IsAbsolute(after)) << after;
    EXPECT_TRUE(quortest::PathExists(after)) << after;
}

TEST(PlatformFacts, ThePathSeparatorJoinsAFolderAndANameIntoAPathThatOpens) {
    quortest::TempFolder folder;
    ASSERT_TRUE(CreateDirectoryA(folder.Join("inner").c_str(), nullptr));
    quortest::WriteFileBytes(folder.Join("inner\\data.txt"), "contents");
    // The file was written through a literal backslash, so it opens only if the constant separates
    // folders in the same way.
    const std::string joined = folder.Path() + UKernel::kPathSeparator + "inner" +
                               UKernel::kPathSeparator + "data.txt";
    EXPECT_EQ(quortest::ReadFileBytes(joined), "contents") << joined;
}

// Collects what a line reader passes on.
class LineCollector : public CListener {
public:
    std::vector<std::string> lines;
    // The parameter is treated as a std::string only for kDataReceived; other messages are
    // ignored. The line is copied, so the collector does not depend on the reader's buffer.
    void ListenToMessage(int message, void* parameter) override {
        if (message == CTCPSocketInt::kDataReceived)
            lines.push_back(*static_cast<std::string*>(parameter));
    }
};

TEST(PlatformFacts, TheLineEndIsOneLineEndToTheLineReader) {
    CTCPSocketInt::CRLFReader reader;
    LineCollector collector;
    reader.AddListener(&collector);
    // Two line ends in a row at the end must give one empty line, so three line ends make three
    // lines.
    std::string bytes =
        std::string("first") + UKernel::kLineEnd + "second" + UKernel::kLineEnd + UKernel::kLineEnd;
    reader.ListenToMessage(CTCPSocketInt::kDataReceived, &bytes);
    EXPECT_EQ(collector.lines, (std::vector<std::string>{"first", "second", ""}));
    // The reader removes what it has consumed from the caller's string. This text ends with a line
    // end, so no partial line remains.
    EXPECT_EQ(bytes, "");
}

TEST(PlatformFacts, TheSecondsClockCountsWholeSecondsAndNeverGoesBack) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const std::int32_t first = UKernel::GetClockSeconds();
    std::int32_t previous = first;
    // About a second and a tenth of readings, a few milliseconds apart.
    while (Clock::now() - start < std::chrono::milliseconds(1100)) {
        const std::int32_t now = UKernel::GetClockSeconds();
        // Readings are about 5 ms apart, so two neighbours may differ by 0 or 1. The step is
        // checked each time because the totals below would not show a jump back that was made up
        // later.
        ASSERT_GE(now, previous) << "went back";
        ASSERT_LE(now - previous, 1) << "skipped a second";
        previous = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::int32_t last = UKernel::GetClockSeconds();
    // The cast drops fractions: 1.1 s gives 1 and a limit of 2, while a thread held up for 4.3 s
    // gives 4 and a limit of 5.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    // A span of 1.1 s crosses at least one full second and can cross two: from 9.95 to 11.05 the
    // count goes from 9 to 11.
    EXPECT_GE(last - first, 1);
    // 1 or 2 unless the machine held this thread up for longer.
    EXPECT_LE(last - first, std::max<std::int64_t>(2, elapsed.count() + 1));
}

}  // namespace
