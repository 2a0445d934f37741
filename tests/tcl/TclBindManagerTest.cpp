/*
 * Checks a table that maps a type and a name to a Tcl procedure, by filling it, firing it and
 * reading back what the procedures left in the script variable ::calls. The suite's setup makes
 * the test thread the kernel thread and defines the procedures in the kernel's shared interpreter;
 * before each test the table and ::calls are emptied. Refusals are checked from two sides, by the
 * exception or result the caller gets and by the recorded log line. Two extra Tcl commands let a
 * procedure alter the table while that table is being fired.
 */
#include <gtest/gtest.h>

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/log/Log.h"
#include "services/EventBindings.h"
#include "tcl/TclBindManager.h"
#include "tcl/wrap/TclInterp.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/services/support/KernelLoop.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

namespace Bindings = UTclBindManager;

std::string Arg(Tcl_Obj* const objv[], int index) { return Tcl_GetString(objv[index]); }

// What the scripts' bind commands will do: change the table from inside
// a procedure, on the kernel thread.
int TestBind(ClientData, Tcl_Interp*, int, Tcl_Obj* const objv[]) {
    // objv[0] is the command's own name, so type, name and procedure start at index 1. A script
    // must give all three words, as the count isn't looked at.
    Bindings::Bind(Arg(objv, 1), Arg(objv, 2), Arg(objv, 3));
    return TCL_OK;
}

// The pair of type and name must be bound already, because Unbind throws for one it doesn't know.
int TestUnbind(ClientData, Tcl_Interp*, int, Tcl_Obj* const objv[]) {
    Bindings::Unbind(Arg(objv, 1), Arg(objv, 2));
    return TCL_OK;
}

// The main thread is the kernel thread: procedures run at once.
class TclBindManagerTest : public quortest::RecordingLogTest {
protected:
    // Runs once for the suite. The commands and procedures stay in the shared interpreter from
    // test to test, so a procedure that a test defines for itself needs a name not used here.
    static void SetUpTestSuite() {
        quortest::BecomeKernelThread();
        Tcl_Interp* const tcl = UKernel::GetInterp().GetInterp();
        Tcl_CreateObjCommand(tcl, "test_bind", &TestBind, nullptr, nullptr);
        Tcl_CreateObjCommand(tcl, "test_unbind", &TestUnbind, nullptr, nullptr);
        // The results differ, 5 from record and 1 from "two words", so a test can tell from the
        // number which one ran. broken notes its call before it raises the error, which makes a
        // failed call visible in ::calls too.
        UKernel::GetInterp().Eval(R"(
            proc record {args} { lappend ::calls $args; return 5 }
            proc {two words} {args} { lappend ::calls $args; return 1 }
            proc answer {args} { return $::answer }
            proc broken {args} { lappend ::calls broken; error "broken on purpose" }
        )");
    }
    // The table and ::calls both outlive a test object, so they are emptied here and don't depend
    // on how an earlier test ended.
    void SetUp() override {
        RecordingLogTest::SetUp();
        Bindings::UnbindAll();
        UKernel::EvalTcl("set ::calls {}");
    }
    void TearDown() override {
        Bindings::UnbindAll();
        RecordingLogTest::TearDown();
    }

    // A refusal logged once, as the table's checks log one.
    void ExpectLoggedOnce(const std::string& message, const std::string& place) {
        const std::vector<quortest::LogRecord> logged = recorder().WithMessage(message);
        // Stops this helper before logged[0] is read from an empty list. The calling test itself
        // goes on.
        ASSERT_EQ(logged.size(), 1u) << message;
        EXPECT_EQ(logged[0].facility, ULog::kFacilityUser);
        EXPECT_EQ(logged[0].level, ULog::kLevelDebug);
        EXPECT_EQ(logged[0].source, place);
    }

    // Each recorded call as the list of the words it got.
    std::vector<StringVector> Calls() {
        std::vector<StringVector> calls;
        // record appends its whole $args as one element, so an outer element is a call and its own
        // elements are the words. The bare word that broken appends reads as a call with the one
        // word "broken".
        for (const UTcl::CObject& call : UKernel::GetInterp().GetVar("::calls", 0).GetElements()) {
            StringVector words;
            for (const UTcl::CObject& word : call.GetElements()) words.push_back(word.GetString());
            calls.push_back(words);
        }
        return calls;
    }
};

TEST_F(TclBindManagerTest, TypesAndNamesComeInUnsignedByteOrderAndARebindReplaces) {
    // Bound in scrambled order, and the same texts serve as types and as names, so both levels of
    // the table are checked for their order.
    for (const char* text : {"abc", "Zed", "a\xE9", "ab", "aZ", ""}) {
        Bindings::Bind(text, "x", "first");
        Bindings::Bind("pub", text, "first");
    }
    Bindings::Bind("pub", "abc", "second");
    // Z (0x5A) comes before b (0x62), so "aZ" precedes "ab". The byte 0xE9 would be negative as a
    // signed char and put its text ahead of "aZ"; compared unsigned it comes last.
    const StringVector ordered = {"", "Zed", "aZ", "ab", "abc", "a\xE9"};
    StringVector types = ordered;
    types.push_back("pub");
    EXPECT_EQ(Bindings::GetBindingTypes(), types);
    EXPECT_EQ(Bindings::GetBindingNames("pub"), ordered);
    EXPECT_EQ(Bindings::GetBindingProc("pub", "abc"), "second");
    EXPECT_TRUE(recorder().Records().empty());

    // The last name goes, the type stays; everything goes at once.
    Bindings::Unbind("Zed", "x");
    EXPECT_TRUE(Bindings::GetBindingNames("Zed").empty());
    EXPECT_EQ(Bindings::GetBindingTypes(), types);
    Bindings::ExecType("Zed", {});  // nothing to run, and no failure
    Bindings::UnbindAll();
    EXPECT_TRUE(Bindings::GetBindingTypes().empty());
}

TEST_F(TclBindManagerTest, RefusalsNameTheTypeAndNameAndLeaveTheTableAsItWas) {
    Bindings::Bind("pub", "hi", "record");
    Bindings::Bind("join", "other", "record");
    struct Refusal {
        std::function<void()> action;
        std::string message;
        std::string place;
    };
    // ExecType on an unknown type is refused with the text and place of GetBindingNames, and Exec
    // with those of GetBindingProc. The places are compared as exact text, so they must follow the
    // source of the table.
    const std::vector<Refusal> refusals = {
        {[] { Bindings::Unbind("part", "hi"); },
         "Can't unbind type \"part\" with name \"hi\" because no such type exists", "UTclBindManager:27"},
        {[] { Bindings::Unbind("pub", "ho"); },
         "Can't unbind type \"pub\" with name \"ho\" because no such name exists", "UTclBindManager:29"},
        {[] { Bindings::GetBindingNames("part"); }, "Can't list type \"part\" because no such type exists",
         "UTclBindManager:55"},
        {[] { Bindings::ExecType("part", {}); }, "Can't list type \"part\" because no such type exists",
         "UTclBindManager:55"},
        {[] { Bindings::GetBindingProc("part", "hi"); },
         "Can't get binding proc of type \"part\" with name \"hi\" because no such type exists",
         "UTclBindManager:67"},
        {[] { Bindings::Exec("pub", "ho", {}); },
         "Can't get binding proc of type \"pub\" with name \"ho\" because no such name exists",
         "UTclBindManager:69"},
    };
    for (const Refusal& refusal : refusals) {
        // Two of the cases log the same message, "Can't list type "part"...". Without clearing,
        // the second of them would find two records and fail the check for one.
        recorder().Clear();
        EXPECT_EQ(quortest::TextOf<std::runtime_error>(refusal.action), refusal.message);
        ExpectLoggedOnce(refusal.message, refusal.place);
    }
    // The two bindings made at the start are still there, and no refused call reached a procedure.
    EXPECT_EQ(Bindings::GetBindingTypes(), (StringVector{"join", "pub"}));
    EXPECT_EQ(Bindings::GetBindingNames("pub"), (StringVector{"hi"}));
    EXPECT_TRUE(Calls().empty());
}

// The firing sites' forms log the same refusals at the same places, but
// tell them by their result; only a script's error still throws.
TEST_F(TclBindManagerTest, TheFiringFormsLogARefusalAsExecDoesAndTellItByTheirResult) {
    Bindings::Bind("pub", "hi", "record");
    Bindings::Bind("pub", "bad", "broken");
    struct Refusal {
        std::function<bool()> refused;
        std::string message;
        std::string place;
    };
    // The results are negated so that true means refused. ExecIfBound gives an optional: a refusal
    // is the empty one, which keeps it apart from a procedure that returned 0.
    const std::vector<Refusal> refusals = {
        {[] { return !Bindings::ExecTypeIfBound("part", {}); },
         "Can't list type \"part\" because no such type exists", "UTclBindManager:55"},
        {[] { return !Bindings::ExecIfBound("part", "hi", {}); },
         "Can't get binding proc of type \"part\" with name \"hi\" because no such type exists",
         "UTclBindManager:67"},
        {[] { return !Bindings::ExecIfBound("pub", "ho", {}); },
         "Can't get binding proc of type \"pub\" with name \"ho\" because no such name exists",
         "UTclBindManager:69"},
    };
    for (const Refusal& refusal : refusals) {
        recorder().Clear();
        EXPECT_TRUE(refusal.refused()) << refusal.message;
        ExpectLoggedOnce(refusal.message, refusal.place);
    }
    EXPECT_TRUE(Calls().empty());

    EXPECT_EQ(Bindings::ExecIfBound("pub", "hi", {"x"}), std::optional<std::int32_t>(5));
    // "bad" sorts before "hi", so broken runs first and its error doesn't keep record from getting
    // {"y"}. The result is still true, since it tells whether the type was bound and not whether
    // each procedure succeeded.
    EXPECT_TRUE(Bindings::ExecTypeIfBound("pub", {"y"}));  // past the broken one
    EXPECT_EQ(Calls(), (std::vector<StringVector>{{"x"}, {"broken"}, {"y"}}));
    EXPECT_EQ(quortest::ThrownMessage([] { Bindings::ExecIfBound("pub", "bad", {}); }), "broken on purpose");
}

// The procedure and its arguments reach Tcl as the words of one command:
// nothing in them is substituted, split or run.
TEST_F(TclBindManagerTest, ArgumentsReachTheProcedureAsTheyAre) {
    // Each word would show a different slip: the first would overwrite ::calls if it were
    // substituted, a lone brace would upset a list put together by hand, "a b" would split, ""
    // would vanish and "x; exit" would end the process.
    const StringVector arguments = {"[set ::calls pwned]", "$::calls", "{", "}", "a b", "", "\"q\"",
                                    "back\\slash", "line\nfeed", "x; exit", "#hash", "\\"};
    Bindings::Bind("pub", "!x", "record");
    Bindings::Bind("pub", "spaced", "two words");
    EXPECT_EQ(Bindings::Exec("pub", "!x", arguments), 5);
    EXPECT_EQ(Bindings::Exec("pub", "spaced", {"#first"}), 1);
    EXPECT_EQ(Calls(), (std::vector<StringVector>{arguments, {"#first"}}));
}

TEST_F(TclBindManagerTest, TheResultReadsAsANumberFromItsStart) {
    // Leading blanks are skipped and reading stops at the first character that is no digit, so
    // "12a" gives 12. Text without a leading number gives 0, even "yes" and "true", and numbers
    // beyond 32 bits stop at the nearest limit.
    const std::vector<std::pair<std::string, std::int32_t>> results = {
        {"1", 1},   {" 7", 7},    {"-1", -1},   {"12a", 12},
        {"", 0},    {"yes", 0},   {"true", 0},  {"99999999999", std::numeric_limits<std::int32_t>::max()},
        {"-99999999999", std::numeric_limits<std::int32_t>::min()},
    };
    Bindings::Bind("pub", "n", "answer");
    for (const auto& result : results) {
        UKernel::GetInterp().SetVar("::answer", result.first, TCL_GLOBAL_ONLY);
        EXPECT_EQ(Bindings::Exec("pub", "n", {}), result.second) << "\"" << result.first << "\"";
    }
}

TEST_F(TclBindManagerTest, ExecPassesAScriptErrorOnAndExecTypeGoesOnPastIt) {
    Bindings::Bind("pub", "bad", "broken");
    EXPECT_EQ(quortest::ThrownMessage([] { Bindings::Exec("pub", "bad", {}); }), "broken on purpose");

    // a removes c before its turn and adds d, which this run does not reach.
    UKernel::GetInterp().Eval(R"(proc meddle {args} {
        lappend ::calls meddle; test_unbind post c; test_bind post d record })");
    // The run follows the names a, b, c, e as they stood at its start. b's error is passed over, c
    // is looked up at its turn and refused with a log line, and e still gets its words.
    Bindings::Bind("post", "a", "meddle");
    Bindings::Bind("post", "b", "broken");
    Bindings::Bind("post", "c", "record");
    Bindings::Bind("post", "e", "record");
    // The Exec above already left "broken" in ::calls, which would otherwise head the list
    // compared below.
    UKernel::EvalTcl("set ::calls {}");
    Bindings::ExecType("post", {"7", "text"});
    EXPECT_EQ(Calls(), (std::vector<StringVector>{{"meddle"}, {"broken"}, {"7", "text"}}));
    const std::string gone = "Can't get binding proc of type \"post\" with name \"c\" because no such name exists";
    ExpectLoggedOnce(gone, "UTclBindManager:69");
    EXPECT_EQ(Bindings::GetBindingNames("post"), (StringVector{"a", "b", "d", "e"}));
}

// From another thread the procedures run on the kernel thread, and the
// table is free while they run: a procedure changes it meanwhile.
TEST_F(TclBindManagerTest, FiredFromAnotherThreadTheProceduresRunOnTheKernelThread) {
    UKernel::GetInterp().Eval(R"(proc on_join {args} {
        lappend ::calls $args; test_bind join late record; return 3 })");
    Bindings::Bind("join", "first", "on_join");
    const StringVector arguments = {"0", "[exit]", "a {b"};
    std::int32_t result = 0;
    std::string failure;
    // The error is carried out of the function as text and compared after the loop has ended, so a
    // failure there shows up as a readable message.
    quortest::RunWithKernelLoop({[&] {
        try {
            Bindings::ExecType("join", arguments);
            result = Bindings::Exec("join", "first", arguments);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }});
    EXPECT_EQ(failure, "");
    EXPECT_EQ(result, 3);
    EXPECT_EQ(Calls(), (std::vector<StringVector>{arguments, arguments}));
    // on_join runs twice and binds "late" each time, but the second bind replaces the first.
    // ExecType didn't go on to "late" either, or ::calls would hold a third entry.
    EXPECT_EQ(Bindings::GetBindingNames("join"), (StringVector{"first", "late"}));
}

TEST_F(TclBindManagerTest, OnceInstalledTheServicesFireTheTable) {
    Bindings::InstallEventBindings();
    Bindings::Bind("pubm", "log", "record");
    Bindings::Bind("pub", "!roll", "record");
    UEventBindings::ExecType("pubm", {"0", "5", "hello"});
    EXPECT_EQ(UEventBindings::Exec("pub", "!roll", {"0", "5", "d6"}), 5);
    EXPECT_EQ(Calls(), (std::vector<StringVector>{{"0", "5", "hello"}, {"0", "5", "d6"}}));
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([] { UEventBindings::ExecType("join", {}); }),
              "Can't list type \"join\" because no such type exists");
    // The installed link is global and would outlast this test; TearDown empties the table but
    // leaves the link in place.
    UEventBindings::Install(nullptr);
}

}  // namespace
