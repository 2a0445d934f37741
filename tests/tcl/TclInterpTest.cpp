/*
 * Tests the C++ wrapper around a Tcl interpreter: evaluating text, objects, lists and files,
 * reading and writing variables and results, looking up options, matching expressions, and owning
 * or merely wrapping an interpreter. The fixture gives each of its tests a new interpreter with
 * the extra command cppeval, which calls back into the wrapper from inside a running script.
 * Answer folds a result or a Tcl failure into one string, so that most checks are plain
 * comparisons. The tests of the script library depend on Init instead, through the shared
 * interpreter or by calling it themselves.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/tcl/TclTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tcl/wrap/TclInterp.h"

namespace {

using UTcl::CInterp;
using UTcl::CObject;
using UTcl::CObjectHolder;

// The interpreter's answer to a script, or the text of its failure.
std::string Answer(CInterp& interp, const std::string& script) {
    try {
        interp.Eval(script);
        return interp.GetStringResult();
    } catch (const CInterp::tcl_error& error) {
        // The prefix keeps a failure apart from a script that succeeds with the same text.
        // Exceptions of other types pass through and fail the test.
        return std::string("error: ") + error.what();
    }
}

// A command "cppeval ?-global? ?-obj? script" that evaluates through the
// wrapper from inside a running script, and answers "caught" when the
// wrapper threw.
int CppEval(ClientData, Tcl_Interp* raw, int objc, Tcl_Obj* const objv[]) {
    // Wraps the interpreter that is running this very command. A wrapper doesn't delete it on
    // leaving, which would pull it from under the calling script.
    CInterp interp(raw);
    // objc counts the command word, so a mode is present from three words on. A mode that matches
    // no branch, such as "-current", ends in plain Eval.
    const std::string mode = objc > 2 ? Tcl_GetString(objv[1]) : "";
    const CObject script(objv[objc - 1]);
    try {
        if (mode == "-global")
            interp.GlobalEval(script.GetString());
        else if (mode == "-obj")
            interp.EvalObj(script);
        else if (mode == "-globalobj")
            interp.GlobalEvalObj(script);
        else
            interp.Eval(script.GetString());
    } catch (const CInterp::tcl_error&) {
        interp.SetResult("caught");
    }
    // Answers TCL_OK even after a break or return in the evaluated script, so these codes stop
    // here and don't reach the caller's loop or procedure.
    return TCL_OK;
}

class TclInterpTest : public ::testing::Test {
protected:
    // The interpreter is created without Init, so the tests on this fixture don't depend on
    // finding the script library.
    void SetUp() override {
        interp_.Create();
        Tcl_CreateObjCommand(interp_.GetInterp(), "cppeval", CppEval, nullptr, nullptr);
    }
    CInterp interp_;
};

TEST(TclLibrary, InitFindsTheScriptLibraryBesideTheProgram) {
    CInterp& interp = quortest::SharedInterp();
    // Both sides are normalized, so two spellings of the same folder compare equal.
    const std::string library = Answer(interp, "file normalize [info library]");
    EXPECT_EQ(library, Answer(interp, "file normalize {" + UTcl::LibraryFolder() + "}"));
    // The build lays it in lib beside the programs' folder.
    EXPECT_EQ(Answer(interp, "file normalize [file join [file dirname [file dirname "
                             "[info nameofexecutable]]] lib tcl8.6]"),
              library);
    EXPECT_EQ(Answer(interp, "file exists [file join [info library] init.tcl]"), "1");
    // clock formatting loads msgcat from the modules beside the library.
    EXPECT_EQ(Answer(interp, "clock format 86400 -gmt 1 -format %Y-%m-%d"), "1970-01-02");
    // Tcl turns the escapes into two characters, 0xC3 and 0xA9, and decoding joins them into one,
    // whose UTF-8 form is again those two bytes.
    EXPECT_EQ(Answer(interp, "encoding convertfrom utf-8 \"\\xc3\\xa9\""), "\xc3\xa9");
}

TEST(TclLibrary, InitKeepsALibraryTheCallerChose) {
    CInterp interp;
    interp.Create();
    // Has to come between Create and Init: the variable needs an interpreter, and Init must find
    // the path already chosen. The failure naming this folder shows that Init didn't replace it
    // with its own.
    interp.SetVar("tcl_library", "no-such-folder", TCL_GLOBAL_ONLY);
    try {
        interp.Init();
        FAIL() << "initialised without a library";
    } catch (const CInterp::tcl_error& error) {
        EXPECT_NE(std::string(error.what()).find("no-such-folder"), std::string::npos)
            << error.what();
    }
}

TEST_F(TclInterpTest, FailuresCarryTheResultText) {
    EXPECT_EQ(Answer(interp_, "set x 5; expr {$x * 2}"), "10");
    EXPECT_EQ(Answer(interp_, "error {went wrong}"), "error: went wrong");
    EXPECT_EQ(Answer(interp_, "nosuchcommand"), "error: invalid command name \"nosuchcommand\"");
    // A stray break at the outermost level is an error in Tcl itself.
    EXPECT_EQ(Answer(interp_, "break"), "error: invoked \"break\" outside of a loop");
    // Only TCL_ERROR fails: return and break nested in a running command pass.
    EXPECT_EQ(Answer(interp_, "proc p {} { cppeval {return 5} }; p"), "5");
    // The loop runs to its end and leaves i at 2. If the break had passed through cppeval, i would
    // have stayed at 1.
    EXPECT_EQ(Answer(interp_, "foreach i {1 2} { cppeval break }; set i"), "2");
    EXPECT_EQ(Answer(interp_, "cppeval {error inner}"), "caught");
}

TEST_F(TclInterpTest, TextIsEvaluatedUpToItsFirstNul) {
    // The explicit length carries the NUL and the tail into the string; without it std::string
    // would itself stop at the NUL. The tail would fail if it were run.
    EXPECT_EQ(Answer(interp_, std::string("set a 1\0; error after", 22)), "1");
    interp_.GlobalEval(std::string("set g 7\0 error", 14));
    EXPECT_EQ(interp_.GetStringResult(), "7");
}

// A command "overwrite" that writes over the script being evaluated.
int Overwrite(ClientData data, Tcl_Interp*, int, Tcl_Obj* const[]) {
    std::string& script = *static_cast<std::string*>(data);
    // Puts seven characters over "1234567", so the length stays the same. Read from the changed
    // text, the second command would be "set r error x", which has too many words and fails.
    script.replace(script.size() - 7, 7, "error x");
    return TCL_OK;
}

TEST_F(TclInterpTest, AScriptThatChangesItsOwnTextRunsAsItWasGiven) {
    std::string script = "overwrite; set r 1234567";
    Tcl_CreateObjCommand(interp_.GetInterp(), "overwrite", Overwrite, &script, nullptr);
    for (bool global : {false, true}) {
        // The previous pass left the text overwritten, so it is restored. The command keeps
        // pointing at the same string object.
        script = "overwrite; set r 1234567";
        EXPECT_NO_THROW(global ? interp_.GlobalEval(script) : interp_.Eval(script)) << global;
        EXPECT_EQ(interp_.GetStringResult(), "1234567") << global;
    }
}

TEST_F(TclInterpTest, CurrentScopeAndGlobalScope) {
    // Gives the global variable and the procedure's variable the same name, so the value that
    // comes back tells which scope the script ran in.
    Answer(interp_, "set local global-value");
    const std::string script = "proc p {mode} { set local proc-value; cppeval $mode {set local} }";
    Answer(interp_, script);
    struct Case {
        const char* mode;
        const char* expected;
    };
    for (const Case& c : {Case{"-current", "proc-value"}, Case{"-global", "global-value"},
                          Case{"-obj", "proc-value"}, Case{"-globalobj", "global-value"}}) {
        EXPECT_EQ(Answer(interp_, std::string("p ") + c.mode), c.expected) << c.mode;
    }
}

TEST_F(TclInterpTest, EvalListRunsWordsWithoutSubstitution) {
    CObject list;
    list.NewString("set x {$y [z]}");
    // A new object has a reference count of zero, and evaluation takes and drops references, which
    // would free it. The holder keeps it alive until the end of the test.
    CObjectHolder hold(list);
    // The third word reaches set as it stands. With substitution the script would fail, since
    // neither the variable y nor the command z exists.
    interp_.EvalList(list);
    EXPECT_EQ(interp_.GetStringResult(), "$y [z]");

    std::vector<CObject> words(3);
    words[0].NewString("string");
    words[1].NewString("length");
    words[2].NewString("abc");
    CObjectHolder first(words[0]), second(words[1]), third(words[2]);
    interp_.EvalObjv(words, 0);
    EXPECT_EQ(interp_.GetStringResult(), "3");
}

TEST_F(TclInterpTest, EvalFile) {
    quortest::TempFolder folder;
    const std::string path = folder.Join("script.tcl");
    quortest::WriteFileBytes(path, "set fromFile [expr {6 * 7}]\n");
    interp_.EvalFile(path);
    EXPECT_EQ(interp_.GetStringResult(), "42");
    EXPECT_THROW(interp_.EvalFile(folder.Join("missing.tcl")), CInterp::tcl_error);
}

TEST_F(TclInterpTest, CheckArgCountWantsAtLeastMinArguments) {
    std::vector<CObject> words(10);
    std::vector<Tcl_Obj*> objv;
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i].NewString(i == 0 ? "::vek::cmd" : "arg");
        // The handles don't count references, so each word gets one by hand. It keeps the raw
        // pointers in objv valid until the loop at the end gives it back.
        words[i].IncrRefCount();
        objv.push_back(words[i].Get());
    }
    // The count passed includes the command word: 3 words are two arguments and pass, 2 words are
    // one argument and fail. There is no upper limit, as the call with 10 shows. The 1 is how many
    // leading words the message repeats before the usage text.
    EXPECT_NO_THROW(interp_.CheckArgCount(2, 3, 1, objv.data(), "namespace login"));
    EXPECT_NO_THROW(interp_.CheckArgCount(2, 10, 1, objv.data(), std::string("namespace login")));
    try {
        interp_.CheckArgCount(2, 2, 1, objv.data(), "namespace login");
        ADD_FAILURE() << "passed with one argument";
    } catch (const CInterp::tcl_error& error) {
        const std::string expected = "wrong # args: should be \"::vek::cmd namespace login\"";
        EXPECT_EQ(error.what(), expected);
        EXPECT_EQ(interp_.GetStringResult(), expected);
    }
    for (CObject& word : words) word.DecrRefCount();
}

TEST_F(TclInterpTest, Variables) {
    interp_.SetVar("plain", "1", 0);
    interp_.SetVar("arr", "key", "2", 0);
    CObject name, value;
    name.NewString("objvar");
    value.NewString("3");
    CObjectHolder holdName(name), holdValue(value);
    interp_.SetVar(name, value, 0);
    // Appends to the "3" already stored, which gives "34".
    interp_.SetVar(name, std::string("4"), TCL_APPEND_VALUE);
    EXPECT_EQ(interp_.GetVar("plain", 0).GetString(), "1");
    EXPECT_EQ(interp_.GetVar("arr", "key", 0).GetString(), "2");
    EXPECT_EQ(interp_.GetVar(name, 0).GetString(), "34");

    interp_.UnsetVar("plain", 0);
    interp_.UnsetVar("arr", "key", 0);
    // Unsetting the last element leaves the array in place but empty, so its size is 0.
    EXPECT_EQ(Answer(interp_, "info exists plain; list [info exists plain] [array size arr]"), "0 0");
    try {
        // The flag makes Tcl leave its reason as the result, where the exception gets its text.
        interp_.GetVar("plain", TCL_LEAVE_ERR_MSG);
        ADD_FAILURE() << "read an unset variable";
    } catch (const CInterp::tcl_error& error) {
        EXPECT_EQ(std::string(error.what()), "can't read \"plain\": no such variable");
    }
    EXPECT_THROW(interp_.UnsetVar("plain", TCL_LEAVE_ERR_MSG), CInterp::tcl_error);
    Answer(interp_, "set scalar 1");
    EXPECT_THROW(interp_.SetVar("scalar", "el", "v", TCL_LEAVE_ERR_MSG), CInterp::tcl_error);
}

TEST_F(TclInterpTest, Results) {
    interp_.SetResult(std::vector<std::string>{});
    EXPECT_EQ(interp_.GetStringResult(), "");
    EXPECT_EQ(interp_.GetObjResult().GetListLength(), 0);
    interp_.SetResult(std::vector<std::string>{"a", "b c", ""});
    EXPECT_EQ(interp_.GetStringResult(), "a {b c} {}");
    // The interpreter holds the sole reference, so setting a result leaves no extra one behind
    // that would leak the object.
    EXPECT_EQ(interp_.GetObjResult().Get()->refCount, 1);
    interp_.SetResult(std::string("text\0more", 9));
    EXPECT_EQ(interp_.GetStringResult(), "text");
}

TEST_F(TclInterpTest, IndexFromTable) {
    const char* const table[] = {"alpha", "beta", "gamma", nullptr};
    CObject word;
    word.NewString("beta");
    CObjectHolder hold(word);
    EXPECT_EQ(interp_.GetIndexFromObj(word.Get(), table, "option", 0), 1);
    // Tcl may remember the index found for a word inside the object itself; the new text must be
    // looked up afresh.
    word.SetString("delta");
    try {
        interp_.GetIndexFromObj(word.Get(), table, "option", 0);
        ADD_FAILURE() << "found delta";
    } catch (const CInterp::tcl_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "bad option \"delta\": must be alpha, beta, or gamma");
    }
}

TEST_F(TclInterpTest, RegularExpressions) {
    EXPECT_THROW(interp_.RegExpExec("abc", 0), std::logic_error);
    interp_.RegExpCompile("^b");
    EXPECT_TRUE(interp_.RegExpExec("bcd", 0));
    // The start offset doesn't move the anchor: from offset 1 the text begins with "b", but ^
    // still means the start of the whole string.
    EXPECT_FALSE(interp_.RegExpExec("abc", 1));
    interp_.RegExpCompile("c$");
    EXPECT_TRUE(interp_.RegExpExec("abc", 1));
    // An offset equal to the length is allowed and finds nothing; 4 and -1 lie outside the text
    // and throw.
    EXPECT_TRUE(interp_.RegExpExec("abc", 3) == false);
    EXPECT_THROW(interp_.RegExpExec("abc", 4), std::out_of_range);
    EXPECT_THROW(interp_.RegExpExec("abc", -1), std::out_of_range);
    EXPECT_THROW(interp_.RegExpCompile("(unclosed"), CInterp::tcl_error);
}

// An interpreter made by the object belongs to it and goes with it, while a copy or an object
// built from a raw pointer merely refers to it. An owner therefore refuses SetInterp, which would
// lose what it owns.
TEST(TclInterpHandles, OwnersAndWrappers) {
    CInterp owner;
    EXPECT_EQ(owner.GetInterp(), nullptr);
    owner.Reset();  // an owner without an interpreter simply gets one
    Tcl_Interp* raw = owner.GetInterp();
    ASSERT_NE(raw, nullptr);
    EXPECT_THROW(owner.SetInterp(nullptr), std::logic_error);
    EXPECT_EQ(owner.GetInterp(), raw);
    {
        CInterp copy(owner);
        EXPECT_EQ(copy.GetInterp(), raw);
        copy.SetInterp(nullptr);  // a wrapper may be repointed; nothing is deleted
        copy.SetInterp(raw);
    }
    // Destroying the copy left the interpreter running.
    EXPECT_EQ(Answer(owner, "expr {1 + 1}"), "2");
    {
        CInterp wrapper(raw);
    }
    EXPECT_EQ(Answer(owner, "expr {2 + 2}"), "4");
    // Replaces the interpreter, so raw must not be used from here on. The new one hasn't been
    // through Init, hence no tcl_library.
    owner.Reset();
    EXPECT_NE(owner.GetInterp(), nullptr);
    EXPECT_EQ(Answer(owner, "info exists tcl_library"), "0");

    CInterp none(nullptr);
    try {
        none.ThrowError();
    } catch (const CInterp::tcl_error&) {
        ADD_FAILURE() << "tcl_error without an interpreter";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(),
                     "Unexpected Tcl error and furthermore no Tcl interpreter was available");
    }
    CInterp empty;
    // Unlike Reset, Init doesn't make an interpreter when there is none.
    EXPECT_THROW(empty.Init(), std::logic_error);
}

}  // namespace
