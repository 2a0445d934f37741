/*
 * Checks the wrapper that makes a C++ object a Tcl command: how exceptions from its body become
 * Tcl errors, which namespace exports the command and when the object is destroyed. Tests create
 * probe objects in an interpreter of their own and run scripts against them, the first argument
 * choosing what the probe does. Static counters of living and destroyed probes are shared by the
 * tests, so setup zeroes them, and teardown deletes the interpreter before it checks that no probe
 * is left.
 */
#include <gtest/gtest.h>

#include <tcl.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tcl/wrap/TclCommand.h"
#include "tcl/wrap/TclInterp.h"
#include "tcl/wrap/TclObject.h"
#include "tests/tcl/TclTestSupport.h"

namespace {

// A command whose first word says what its body does; it counts its objects.
class CProbe : public UTcl::CCommand {
public:
    CProbe(UTcl::CInterp& interp, const std::string& name) : CCommand(interp, name) { ++alive; }
    ~CProbe() override {
        --alive;
        ++destroyed;
    }

    // Static, so that a test can still read the counts once the probes themselves are gone.
    static inline int alive = 0;
    static inline int destroyed = 0;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        // Must come before words[1] is read: a call without arguments has objc 1, and words then
        // holds the command name alone.
        Interp().CheckArgCount(1, objc, 1, objv, "how ?more?");
        const std::vector<UTcl::CObject> words = UTcl::ObjvToVector(objc, objv);
        const std::string how = words[1].GetString();
        if (how == "range") throw std::out_of_range("index 7 out of range");
        // Not a std::exception, so it has no text to pass on and the wrapper answers with its
        // general message.
        if (how == "int") throw 42;
        if (how == "tcl") {
            // The result and the exception's text differ on purpose: the outcome shows that for a
            // tcl_error the result already set is what the script sees.
            Interp().SetResult("Tcl's own message");
            throw UTcl::CInterp::tcl_error("not the result");
        }
        if (how == "words") {
            std::vector<std::string> texts;
            for (const UTcl::CObject& word : words) texts.push_back(word.GetString());
            Interp().SetResult(texts);
        }
    }
};

class TclCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        quortest::SharedInterp();  // Tcl's subsystems
        interp_.Create();
        CProbe::alive = CProbe::destroyed = 0;
    }
    void TearDown() override {
        interp_.Delete();
        EXPECT_EQ(0, CProbe::alive);
    }

    void Create(const std::string& name) { UTcl::CreateCommand<CProbe>(interp_, name); }
    // The completion code and the result, as "ok: ..." or "error: ...".
    std::string Outcome(const std::string& script) {
        // Calls Tcl directly because the completion code is wanted, whereas the wrapper's Eval
        // reports an error by throwing.
        const int code = Tcl_Eval(interp_.GetInterp(), script.c_str());
        return std::string(code == TCL_OK ? "ok: " : "error: ") +
               Tcl_GetStringResult(interp_.GetInterp());
    }

    UTcl::CInterp interp_;
};

TEST_F(TclCommandTest, TheBodysExceptionsBecomeTclErrors) {
    Create("::t::probe");
    // Takes effect because creating ::t::probe also exported it from ::t. The last cases call the
    // command by this short name.
    Outcome("namespace import ::t::probe");
    const struct {
        const char* script;
        const char* outcome;
    } cases[] = {
        {"::t::probe words a {b c}", "ok: ::t::probe words a {b c}"},
        {"::t::probe range", "error: index 7 out of range"},
        {"::t::probe nothing", "ok: "},
        {"::t::probe int", "error: Unknown exception caugth in UTcl::CCommand::MainProc()"},
        {"::t::probe tcl", "error: Tcl's own message"},
        // The usage names the command as it was typed; extra words are the body's.
        {"::t::probe", "error: wrong # args: should be \"::t::probe how ?more?\""},
        {"probe", "error: wrong # args: should be \"probe how ?more?\""},
        {"probe nothing 1 2 3", "ok: "},
    };
    for (const auto& each : cases) EXPECT_EQ(each.outcome, Outcome(each.script)) << each.script;
}

TEST_F(TclCommandTest, ACommandIsExportedFromTheNamespaceThatHoldsIt) {
    const struct {
        const char* name;
        std::vector<std::string> evaluations;
        const char* exported;  // by the namespace that holds it
    } cases[] = {
        {"plain", {}, ""},
        {"::vek::sleep", {"namespace eval vek { namespace export sleep }"}, "sleep"},
        {"::vek::", {}, ""},
        // Tcl refuses the first (a pattern may not name a namespace).
        {"::vek::chat::create",
         {"namespace eval vek { namespace export chat::create }",
          "namespace eval vek::chat { namespace export create }"},
         "create"},
    };
    for (const auto& each : cases) {
        // Starts from a fresh interpreter, so the exports and the trace of the case before can't
        // show up in this one.
        interp_.Reset();
        // The trace must be in place before Create. The "namespace eval" further down trips it as
        // well, but ::evals has been read by then.
        Outcome(
            "set ::evals {}; trace add execution namespace enter {apply {{command op} "
            "{if {[lindex $command 1] eq {eval}} {lappend ::evals $command}}}}");
        Create(each.name);
        const std::vector<UTcl::CObject> evals = interp_.GetVar("::evals", 0).GetElements();
        std::vector<std::string> evaluated;
        for (const UTcl::CObject& eval : evals) evaluated.push_back(eval.GetString());
        EXPECT_EQ(each.evaluations, evaluated) << each.name;
        const std::string name = each.name;
        // "::vek::chat::create" is cut at its last "::" into the holder "::vek::chat"; "plain" has
        // none and belongs to the global namespace.
        const auto last = name.rfind("::");
        const std::string holder = last == std::string::npos ? "::" : name.substr(0, last);
        EXPECT_EQ(std::string("ok: ") + each.exported,
                  Outcome("namespace eval {" + holder + "} {namespace export}"))
            << each.name;
    }
    // Only from its own namespace.
    EXPECT_EQ("ok: ", Outcome("namespace eval ::vek {namespace export}"));
    EXPECT_EQ("ok: ::create", Outcome("namespace import ::vek::chat::*; info commands ::create"));
}

TEST_F(TclCommandTest, ACommandTclDeletesIsDestroyedOnceAndTheRestGoOn) {
    // Tcl drops a command when it is renamed to nothing and also when a proc of the same name
    // takes its place.
    for (const char* deletion : {"rename ::t::probe {}", "proc ::t::probe {} { return proc }"}) {
        // Removing ::t::other at the end of a round counts as a destruction too, so the count
        // starts again here.
        CProbe::destroyed = 0;
        Create("::t::probe");
        Create("::t::other");
        EXPECT_EQ("ok: ", Outcome(deletion));
        EXPECT_EQ(1, CProbe::destroyed) << deletion;
        EXPECT_EQ("ok: ::t::other words", Outcome("::t::other words")) << deletion;
        Outcome("rename ::t::other {}");
    }
    EXPECT_EQ("ok: proc", Outcome("::t::probe"));
    CProbe::destroyed = 0;
    Create("::t::probe");
    Create("::t::other");
    interp_.Reset();
    EXPECT_EQ(2, CProbe::destroyed);
}

TEST_F(TclCommandTest, DestroyedByTheProgramItsTclCommandGoesOnce) {
    {
        // On the stack: a second destruction from Tcl's callback would crash.
        CProbe probe(interp_, "::t::probe");
        EXPECT_EQ("ok: ::t::probe", Outcome("info commands ::t::probe"));
    }
    // Leaving the block destroys the probe, and its destructor takes the Tcl command with it, so
    // the name is gone though no script deleted it.
    EXPECT_EQ(1, CProbe::destroyed);
    EXPECT_EQ("ok: ", Outcome("info commands ::t::probe"));
}

}  // namespace
