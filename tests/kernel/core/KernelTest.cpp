#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/kernel/KernelTestSupport.h"
#include "tests/support/LogRecorder.h"
#include "kernel/core/DangerousPath.h"
#include "kernel/core/Kernel.h"
#include "kernel/core/ReloadTcl.h"
#include "kernel/core/Options.h"
#include "kernel/core/Reloader.h"
#include "kernel/slots/Slot.h"
#include "tcl/wrap/TclInterp.h"

namespace {

TEST(KernelTest, DangerousPathNames) {
    struct Case {
        const char* name;
        bool dangerous;
    };
    const Case cases[] = {
        {".AppleDouble", true},
        {".hidden", true},
        {"DeskTop.INI", true},
        {"desktop.ini", true},
        {"desktop.ini.txt", false},
        {"Link.LNK", true},
        {"a.lnkfile", true},
        {"x.lnk.txt", true},
        {"", false},
        {"plain.txt", false},
        {"a.ln", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.dangerous, UKernel::IsPathDangerous(c.name)) << c.name;
}

// Writes every routed message to the standard error, for a death test's
// child process to show.
class StderrSink : public ULog::LogImpl {
public:
    void Write(std::uint8_t, std::uint8_t, const std::string&, const std::string&,
               const std::string& message) override {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
    }
};

TEST(KernelDeathTest, AnExceptionNobodyCaughtIsLoggedAndEndsTheProcess) {
    EXPECT_EXIT(
        {
            static StderrSink sink;
            quortest::RecordAllLogs();  // routes everything to the newest sink
            std::set_terminate(UKernel::UnexpectedHandler);
            std::terminate();
        },
        ::testing::ExitedWithCode(3), "unexpected\\(\\) called, we're dead");
}

// The test's main thread runs the kernel loop; a worker thread asks it.
class KernelLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        quortest::BecomeKernelThread();
        log_ = &quortest::RecordAllLogs();
    }
    quortest::LogRecorder* log_ = nullptr;
};

TEST_F(KernelLoopTest, OtherThreadsAreAnsweredByTheKernelThread) {
    UKernel::GetInterp().Eval(
        "proc hook {name default} { return \"$name=$default@[thread]\" }\n"
        "proc thread {} { return kernel }");
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-options", CXML::Attributes{{"onquery", "hook"}});
    UOptionsManager::Reload(configuration);

    // A script held in a Tcl object of the kernel thread's own.
    UTcl::CObject script;
    script.NewString("set ::fromObject 7");
    script.IncrRefCount();
    CSlotMessage objectReply;

    std::vector<std::string> answers;
    std::string failure;
    std::thread worker([&] {
        try {
            CSlotMessage objectMessage(kMsgEvalObjectGlobal, 0, "");
            objectMessage.object = script.Get();
            objectReply =
                USlotManager::SendMessageAndWaitReply(USlotManager::kKernelSlotID, objectMessage);
            // A number where the object belongs is never taken for one, and
            // a code the kernel does not know still gets an answer.
            for (const std::uint32_t code : {kMsgEvalObject, MakeFourCharCode("zzzz")}) {
                const CSlotMessage reply = USlotManager::SendMessageAndWaitReply(
                    USlotManager::kKernelSlotID, CSlotMessage(code, 0x1234, "set ::stray 1"));
                answers.push_back(reply.msg == kMsgFail ? "fail" : "answered");
            }
            answers.push_back(UKernel::EvalTcl("set ::fromWorker 5"));
            answers.push_back(UKernel::EvalTclGlobal("info level"));
            answers.push_back(UOptionsManager::GetOption("away-delay", "300"));
            try {
                UKernel::EvalTcl("error {worker script failed}");
            } catch (const UTcl::CInterp::tcl_error&) {
                answers.push_back("wrong exception type");
            } catch (const std::runtime_error& error) {
                answers.push_back(std::string("error: ") + error.what());
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        UKernel::Shutdown("", false);
    });
    UKernel::RunMessageLoop();
    worker.join();
    UOptionsManager::Reload({});

    EXPECT_EQ("", failure);
    EXPECT_EQ((std::vector<std::string>{"fail", "fail", "5", "0", "away-delay=300@kernel",
                                        "error: worker script failed"}),
              answers);
    EXPECT_EQ("0", UKernel::EvalTcl("info exists ::stray"));
    EXPECT_EQ("5", UKernel::GetInterp().GetVar("::fromWorker", 0).GetString());
    ASSERT_EQ(kMsgOk, objectReply.msg);
    ASSERT_NE(nullptr, objectReply.object);
    UTcl::CObject result(objectReply.object);  // the answer's own copy
    result.IncrRefCount();
    EXPECT_EQ("7", result.GetString());
    result.DecrRefCount();
    script.DecrRefCount();
    EXPECT_EQ(1u, log_->WithMessage("worker script failed").size());
    EXPECT_EQ(1u, log_->WithMessage("Shutting down, no reason given").size());
    EXPECT_TRUE(log_->WithMessage("Waiting a few seconds for children to be notified of imminent "
                                  "abort")
                    .empty());
}

TEST_F(KernelLoopTest, OnTheKernelThreadTclErrorsStayTheInterpretersOwn) {
    EXPECT_EQ("3", UKernel::EvalTcl("expr {1 + 2}"));
    EXPECT_THROW(UKernel::EvalTclGlobal("error oops"), UTcl::CInterp::tcl_error);
}

TEST_F(KernelLoopTest, PiledUpReloadRequestsAreMerged) {
    // Nothing runs the loop here: the requests stay in the kernel slot.
    UReloadManager::RequestReload("server");
    UReloadManager::RequestReload("server");
    UReloadManager::RequestReload("");
    UReloadManager::RequestReload("account");
    std::vector<std::string> posted;
    for (const CSlotCommand& command : USlotManager::PopMessages(USlotManager::kKernelSlotID))
        if (command.message.msg == kMsgReload) posted.push_back(command.message.data);
    EXPECT_EQ((std::vector<std::string>{"server", "*"}), posted);

    // Once the kernel takes a request up, the same one queues again.
    UReloadManager::TakeRequest("server");
    UReloadManager::TakeRequest("*");
    UReloadManager::RequestReload("server");
    posted.clear();
    for (const CSlotCommand& command : USlotManager::PopMessages(USlotManager::kKernelSlotID))
        posted.push_back(command.message.data);
    EXPECT_EQ(std::vector<std::string>{"server"}, posted);
    UReloadManager::TakeRequest("server");
}

TEST_F(KernelLoopTest, AScriptThatServicesTclEventsLosesNoOtherThreadsRequest) {
    // Only a Tcl event would end a lost wait: a late one, so it shows.
    UKernel::GetInterp().Eval("set ::late [after 2000 {}]");
    std::chrono::steady_clock::duration waited{};
    std::string answer;
    // The first script services the wake of the second's request itself.
    std::thread servicing([] { UKernel::EvalTcl("after 300; update"); });
    std::thread asking([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto start = std::chrono::steady_clock::now();
        answer = UKernel::EvalTcl("set ::asked 2");
        waited = std::chrono::steady_clock::now() - start;
        UKernel::Shutdown("", false);
    });
    UKernel::RunMessageLoop();
    servicing.join();
    asking.join();
    UKernel::GetInterp().Eval("after cancel $::late");
    EXPECT_EQ("2", answer);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 1500);
}

// The reloader "tcl" on the kernel interpreter, with a preparation hook that
// stands for the command set.
class TclReloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        quortest::BecomeKernelThread();
        // Hooks are only ever added: one that runs the current test's.
        static bool added = false;
        if (!added) {
            UKernel::GetProgramHooks().prepareInterp.Add([](UTcl::CInterp& interp) {
                if (current_) current_(interp);
            });
            added = true;
        }
        current_ = [this](UTcl::CInterp& interp) {
            ++prepared_;
            interp.Eval("proc prepared {} { return yes }");
        };
    }
    void TearDown() override { current_ = nullptr; }

    static inline std::function<void(UTcl::CInterp&)> current_;

    static CXMLSimple::Entries Scripts(const std::vector<std::string>& scripts) {
        CXMLSimple::Entries configuration;
        for (const std::string& script : scripts)
            configuration.emplace("vek-script", CXML::Attributes{{"", script}});
        configuration.emplace("vek-scripts", CXML::Attributes{{"", "set ::wrongPath 1"}});
        return configuration;
    }
    std::string Eval(const std::string& script) {
        UKernel::GetInterp().Eval(script);
        return UKernel::GetInterp().GetStringResult();
    }

    int prepared_ = 0;
};

TEST_F(TclReloaderTest, EveryReloadStartsAFreshInterpreterAndRunsTheScriptsInOrder) {
    UKernel::CReloadTcl reloader;
    reloader.Reload(Scripts({"proc old {} {}; set ::order a", "append ::order b"}));
    EXPECT_TRUE(UKernel::IsTclReady());
    EXPECT_EQ(1, prepared_);
    EXPECT_EQ("ab", Eval("set ::order"));
    EXPECT_EQ("yes", Eval("prepared"));
    EXPECT_EQ("0", Eval("info exists ::wrongPath"));
    // Tcl's own script library is there.
    EXPECT_EQ("1", Eval("auto_load parray"));

    reloader.Reload(Scripts({"set ::order c"}));
    EXPECT_EQ(2, prepared_);
    EXPECT_EQ("c", Eval("set ::order"));
    EXPECT_EQ("", Eval("info procs old"));
}

TEST_F(TclReloaderTest, AFailingScriptStopsTheLaterOnesButKeepsTheCommands) {
    UKernel::CReloadTcl reloader;
    EXPECT_THROW(
        reloader.Reload(Scripts({"set ::first 1", "error {script failed}", "set ::third 1"})),
        UTcl::CInterp::tcl_error);
    EXPECT_EQ("1", Eval("info exists ::first"));
    EXPECT_EQ("0", Eval("info exists ::third"));
    EXPECT_EQ("yes", Eval("prepared"));
}

}  // namespace

