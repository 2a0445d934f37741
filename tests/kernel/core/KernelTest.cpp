#include <gtest/gtest.h>

#include <tcl.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/kernel/KernelTestSupport.h"
#include "tests/kernel/StderrSink.h"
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

TEST(KernelDeathTest, AnExceptionNobodyCaughtIsLoggedAndEndsTheProcess) {
    EXPECT_EXIT(
        {
            static quortest::StderrSink sink;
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

    CSlotMessage objectReply;

    std::vector<std::string> answers;
    std::string failure;
    std::thread worker([&] {
        try {
            // What a sender carries of its script object: a copy of its text.
            CSlotMessage objectMessage(kMsgEvalObjectGlobal, 0, "");
            objectMessage.object = CSlotMessage::CTclValue("set ::fromObject 7");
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
    ASSERT_TRUE(objectReply.object.IsSet());
    EXPECT_EQ("7", objectReply.object.GetText());
    EXPECT_EQ("7", UKernel::GetInterp().GetVar("::fromObject", 0).GetString());
    EXPECT_EQ(1u, log_->WithMessage("worker script failed").size());
    EXPECT_EQ(1u, log_->WithMessage("Shutting down, no reason given").size());
    EXPECT_TRUE(log_->WithMessage("Waiting a few seconds for children to be notified of imminent "
                                  "abort")
                    .empty());
}

TEST_F(KernelLoopTest, AnObjectAnswerSharesNothingWithTheInterpreter) {
    // Values made at run time, so that the dictionary alone holds them: a
    // duplicate of it would hold them as well.
    UKernel::GetInterp().Eval(
        "set ::parts [dict create]; foreach n {1 2 3} { dict set ::parts k$n [format x%d $n] }");
    std::string carried;
    std::thread worker([&] {
        CSlotMessage message(kMsgEvalObjectGlobal, 0, "");
        message.object = CSlotMessage::CTclValue("set ::parts");
        carried = USlotManager::SendMessageAndWaitReply(USlotManager::kKernelSlotID, message)
                      .object.GetText();
        // An answer that nobody reads goes with its message.
        USlotManager::SendMessageAndWaitReply(USlotManager::kKernelSlotID, message);
        UKernel::Shutdown("", false);
    });
    UKernel::RunMessageLoop();
    worker.join();
    EXPECT_EQ("k1 x1 k2 x2 k3 x3", carried);
    // Nothing that went to the worker holds on to the interpreter's values.
    Tcl_Obj* const parts = UKernel::GetInterp().GetVar("::parts", 0).Get();
    Tcl_DictSearch search;
    Tcl_Obj* key = nullptr;
    Tcl_Obj* value = nullptr;
    int done = 0;
    int values = 0;
    ASSERT_EQ(TCL_OK, Tcl_DictObjFirst(nullptr, parts, &search, &key, &value, &done));
    for (; !done; Tcl_DictObjNext(&search, &key, &value, &done), ++values)
        EXPECT_FALSE(Tcl_IsShared(value)) << Tcl_GetString(value);
    Tcl_DictObjDone(&search);
    EXPECT_EQ(3, values);
}

TEST_F(KernelLoopTest, OnTheKernelThreadTclErrorsStayTheInterpretersOwn) {
    EXPECT_EQ("3", UKernel::EvalTcl("expr {1 + 2}"));
    EXPECT_THROW(UKernel::EvalTclGlobal("error oops"), UTcl::CInterp::tcl_error);
}

// Nothing runs the loop here: the requests stay in the kernel slot.
TEST_F(KernelLoopTest, PiledUpReloadRequestsEachRunUntilAFewWait) {
    for (const char* pattern : {"server", "server", "account"}) UReloadManager::RequestReload(pattern);
    // A flood of one pattern (every cut download asks for "account") adds
    // one more, then is served by the waiting ones.
    for (int request = 0; request < 300; ++request) UReloadManager::RequestReload("account");
    // One that none of them covers still goes; beyond, a waiting "*"
    // serves every pattern.
    for (const char* pattern : {"news", "", "tracker", "server"}) UReloadManager::RequestReload(pattern);
    EXPECT_EQ((StringVector{"server", "server", "account", "account", "news", "*"}),
              quortest::TakeReloadRequests());

    // Once the kernel takes them up, the same ones queue again.
    UReloadManager::RequestReload("account");
    UReloadManager::RequestReload("account");
    EXPECT_EQ((StringVector{"account", "account"}), quortest::TakeReloadRequests());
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

