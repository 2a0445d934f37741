/*
 * Tests command lines that end in Tcl procedures, entered both from C++ as a user's typed line and
 * from scripts through exec and execwithdefault. A bound procedure gets the slot ID and the line,
 * and answers with a list of a code, a format and the format's arguments, which become the
 * command's code and text. The tests follow that answer back to the caller, then cover variable
 * scope, nesting depth, the registry of names and classes, and typing from several threads during
 * a reload. Code -40 stands for a procedure that failed and -41 for a command that was not found.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/Command.h"
#include "commands/CommandManager.h"
#include "kernel/core/Kernel.h"
#include "tests/services/support/KernelLoop.h"
#include "tests/tcl/ScriptGroupsFixture.h"

namespace {

using quortest::ScriptCase;

struct Ran {
    std::int32_t code;
    std::string text;
};

// Runs a line as if the user had typed it: after a slash the first word names the command, and a
// line without one goes to say.
Ran Typed(std::uint32_t user, const std::string& line) {
    Cmd::CCommand::StringOutput output("\n");
    const std::int32_t code = UCommandManager::ExecWithDefault(user, line, "say", output);
    return {code, output.GetText()};
}

class TclCommandsCommandsTest : public quortest::ScriptGroupsTest {};

// The first element is the code, the second the text, in which %0 and %1 take the elements after
// it: {0 "%0 and %1" x y} writes "x and y". An answer whose first element is no number gives code
// 0.
TEST_F(TclCommandsCommandsTest, ABoundProceduresAnswerIsTheCommandsCodeAndOutput) {
    struct Case {
        const char* answer;  // the procedure's body
        std::int32_t code;
        std::string text;
    } cases[] = {
        {"return {}", 0, ""},
        {"return {3}", 3, ""},
        {"return {-1}", -1, ""},
        {"return {0 \"%0 and %1\" x y}", 0, "x and y"},
        {"return {2 {no args}}", 2, "no args"},
        {"return \"\\{\"", 0, ""},  // no list: 0, nothing written
        {"return {abc}", 0, ""},
        {"error boom", -40, "Command failed: boom"},
    };
    for (const Case& c : cases) {
        // The braces put the body in unchanged. In the row with the lone brace, the backslash also
        // keeps that brace from unbalancing the procedure's own body.
        Eval(std::string("proc ::answer {id line} {") + c.answer + "}");
        // Bound as Answer, typed as /answer and unbound as answer: upper and lower case do not
        // matter for these names.
        Eval("::vek::cmd::bind Answer ::answer");
        const Ran ran = Typed(ID(0), "/answer");
        EXPECT_EQ(ran.code, c.code) << c.answer;
        EXPECT_EQ(ran.text, c.text) << c.answer;
        Eval("::vek::cmd::unbind answer");
    }
    // Binding does not check that the procedure exists. The failure shows when the line runs, with
    // the same code as an error raised inside a procedure.
    Eval("::vek::cmd::bind ghost ::no_such_procedure");
    const Ran ran = Typed(ID(0), "/ghost");
    EXPECT_EQ(ran.code, -40);
    EXPECT_EQ(ran.text, "Command failed: invalid command name \"::no_such_procedure\"");
}

TEST_F(TclCommandsCommandsTest, TheProcedureGetsTheSlotIDAndTheLineAsTyped) {
    Eval("proc ::record {id line} { set ::got [list $id $line]; return {} }");
    Eval("::vek::cmd::bind hello ::record");
    // The short form /hel reaches hello, but the procedure sees hel, without the slash and not
    // completed. Brackets, braces, the dollar sign and the final backslash arrive as plain text.
    EXPECT_EQ(Typed(ID(1), "/hel [exit] {x} $y \\").code, 0);
    EXPECT_EQ(Eval("lindex $::got 0"), Id(1));
    EXPECT_EQ(Eval("lindex $::got 1"), "hel [exit] {x} $y \\");
    // A line run through the default command comes with the default's name.
    Eval("::vek::cmd::bind say ::record");
    EXPECT_EQ(Typed(ID(2), "plain [text]").code, 0);
    EXPECT_EQ(Eval("set ::got"), Id(2) + " {say plain [text]}");
    // The slot ID is unsigned, whatever its size.
    Cmd::CCommand::StringOutput output("\n");
    // No user has this ID; it is passed on all the same, and a signed conversion would make it
    // negative.
    UCommandManager::Exec(4000000000u, "hello", output);
    EXPECT_EQ(Eval("lindex $::got 0"), "4000000000");
}

TEST_F(TclCommandsCommandsTest, ExecAndExecWithDefaultGiveTheTextAndSetTheCode) {
    Eval("proc ::echo {id line} { return [list 0 {%0 ran %1} $id $line] }");
    Eval("::vek::cmd::bind echo ::echo");
    Eval("::vek::cmd::bind say ::echo");
    // Rows share the global variable r, so "set r" reads the code left by the row before. Without
    // a slot ID, or with one that is no number such as x7, the command runs as slot 0. Several
    // lines run one by one and their texts are joined by a newline. An unknown command gives exec
    // an empty text, while execwithdefault writes a message. The last row shows the code landing
    // in the calling procedure's local variable.
    const std::vector<ScriptCase> cases = {
        {"::vek::cmd::exec nosuch r", ""},
        {"set r", "-41"},
        {"::vek::cmd::exec /echo", "0 ran echo"},
        {"::vek::cmd::exec {echo a} r 7", "7 ran echo a"},
        {"set r", "0"},
        {"::vek::cmd::exec {echo a} r x7", "0 ran echo a"},
        {"::vek::cmd::execwithdefault hello say r", "0 ran say hello"},
        {"::vek::cmd::execwithdefault hello say r 9", "9 ran say hello"},
        {"::vek::cmd::execwithdefault \"a\\nb\" say", "0 ran say a\n0 ran say b"},
        {"::vek::cmd::execwithdefault \"a\\r\\n/nosuch\" say r", "0 ran say a\nCommand not found: nosuch"},
        {"set r", "-41"},
        {"proc ::inner {} { ::vek::cmd::exec nosuch local; return $local }; ::inner", "-41"},
    };
    for (const ScriptCase& c : cases) EXPECT_EQ(Eval(c.script), c.result) << c.script;
    EXPECT_EQ(ErrorOf("array set arr {}; ::vek::cmd::exec echo arr"),
              "can't set \"arr\": variable is array");
}

// A namespaced procedure that runs a line reaches the bound procedure by
// its own namespace's name, and upvar and uplevel reach the caller's frame.
TEST_F(TclCommandsCommandsTest, ABoundProcedureRunsInTheScopeOfTheScriptThatRanTheLine) {
    Eval("namespace eval ::quiz {"
         " proc answer {id line} {"
         "  upvar 1 asked asked; set asked $line; uplevel 1 {set heard yes};"
         "  return [list 0 {from %0} [namespace current]] }\n"
         " proc ask {} {"
         "  set asked {}; set heard no;"
         "  set text [::vek::cmd::exec {quiz now} code];"
         "  list $text $code $asked $heard } }");
    // The bare name is kept as it is and looked up at each run, from the namespace of the script
    // that runs the line. Here ask runs in ::quiz, so ::quiz::answer is found.
    Eval("::vek::cmd::bind quiz answer");
    // asked and heard are local to ask, so their new values show that level 1 above the bound
    // procedure is ask itself, with no frame between them.
    EXPECT_EQ(Eval("::quiz::ask"), "{from ::quiz} 0 {quiz now} yes");
    // At global level the same name finds no procedure.
    EXPECT_EQ(Eval("::vek::cmd::exec quiz code"), "Command failed: invalid command name \"answer\"");
}

TEST_F(TclCommandsCommandsTest, NestingStopsAtTheFifteenthLevel) {
    Eval("proc ::deeper {id line} { incr ::levels; return [list 0 [::vek::cmd::exec deeper]] }");
    Eval("::vek::cmd::bind deeper ::deeper");
    Eval("set ::levels 0");
    // The fifteenth exec runs no procedure and answers the overflow text, which the fourteen
    // waiting procedures hand back as their own. Each returns code 0 with it, so the outer code
    // does not show the overflow.
    EXPECT_EQ(Eval("::vek::cmd::exec deeper r"), "[Stack Overflow]");
    EXPECT_EQ(Eval("set r"), "0");
    EXPECT_EQ(Eval("set ::levels"), "14");
}

TEST_F(TclCommandsCommandsTest, NamesClassesAndUnbinding) {
    Eval("proc ::nothing {id line} { return {} }");
    // Rows change one registry in order. Plain names are folded to lower case, while names
    // beginning with :: keep theirs. The tcl class is listed only while a Tcl binding exists.
    // Unbinding say removes the command altogether, and reload brings the built-in one back;
    // unbindall removes the built-in commands too.
    const std::vector<ScriptCase> cases = {
        {"::vek::cmd::formatname ABC", "abc"},
        {"::vek::cmd::formatname ::Sys::Hello", "::Sys::Hello"},
        {"::vek::cmd::getnonambiguousname c", "cat"},
        {"::vek::cmd::getnonambiguousname zzz", ""},
        {"::vek::cmd::getnamesbyprefix zzz", ""},
        {"::vek::cmd::getnamesbyprefix WHO", "whois"},
        {"lsearch -exact [::vek::cmd::getclasses] tcl", "-1"},
        {"::vek::cmd::bind Hello ::nothing; ::vek::cmd::bind ::Sys::Hello ::nothing", ""},
        {"::vek::cmd::getnamesbyprefix hel", "hello help"},
        {"lsearch -exact [::vek::cmd::getnames] ::Sys::Hello", "0"},
        {"::vek::cmd::getclasses", "admin general tcl"},
        {"::vek::cmd::unbind HELLO; ::vek::cmd::unbind ::Sys::Hello", ""},
        {"::vek::cmd::getclasses", "admin general"},
        {"::vek::cmd::bind say ::nothing; ::vek::cmd::unbind say; ::vek::cmd::getnamesbyprefix sa", ""},
        {"::vek::cmd::reload; ::vek::cmd::getnamesbyprefix sa", "say"},
        {"::vek::cmd::unbindall; ::vek::cmd::getnames", ""},
        {"::vek::cmd::getclasses", ""},
    };
    for (const ScriptCase& c : cases) EXPECT_EQ(Eval(c.script), c.result) << c.script;
    EXPECT_EQ(ErrorOf("::vek::cmd::unbind nope"), "No such alias: nope");
    EXPECT_EQ(ErrorOf("::vek::cmd::bind x"), "wrong # args: should be \"::vek::cmd::bind cmdname func\"");
    EXPECT_EQ(ErrorOf("::vek::cmd::execwithdefault x"),
              "wrong # args: should be \"::vek::cmd::execwithdefault cmdline default ?result? ?slotid?\"");
    EXPECT_EQ(Typed(ID(0), "/who").code, -41) << "nothing bound after unbindall";
}

// Peers type a Tcl-bound command at once while its procedure speaks in the
// chat, reads the user list and runs a command line, and the kernel
// thread reloads the registry meanwhile: every line is answered.
TEST_F(TclCommandsCommandsTest, PeersTypingABoundCommandAreAllAnswered) {
    Eval("proc ::hello {id line} {"
         " ::vek::chat::say 0 $id hi;"
         " set names [::vek::users];"
         " ::vek::cmd::exec nosuch code;"
         " return [list 0 {hello %0 (%1, %2)} $id [llength $names] $code] }");
    Eval("::vek::cmd::bind hello ::hello");
    constexpr int kLines = 20;
    std::atomic<int> answered{0}, greeted{0};
    // Makes the body of one typing thread. user is copied because it is gone once this lambda
    // returns, while the counters are shared by reference and are atomic for that reason.
    auto typing = [&](int user) {
        return [&, user] {
            for (int line = 0; line < kLines; ++line) {
                const Ran ran = Typed(ID(user), "/hello");
                ++answered;
                // The text proves that the nested calls worked: three users were listed and the
                // unknown command gave -41.
                if (ran.code == 0 && ran.text == "hello " + Id(user) + " (3, -41)") ++greeted;
                else EXPECT_EQ(ran.code, -41) << ran.text;  // typed while the reload unbound it
            }
        };
    };
    // The reload drops the Tcl binding, so each round binds hello again; a line that falls between
    // the two steps finds no command.
    auto reloading = [] {
        for (int round = 0; round < 5; ++round)
            UKernel::EvalTcl("::vek::cmd::reload; ::vek::cmd::bind hello ::hello");
    };
    quortest::RunWithKernelLoop({typing(0), typing(1), reloading});
    EXPECT_EQ(answered, 2 * kLines);
    // Were every line to hit the gap in the reload, the other checks would pass without a single
    // run of the procedure.
    EXPECT_GT(greeted, 0);
    int chatLines = 0;
    for (const CSlotMessage& message : TakeAll())
        if (FourCharCodeToString(message.msg) == "chat") ++chatLines;
    EXPECT_EQ(chatLines, 3 * greeted) << "each greeting said once to the three members";
}

}  // namespace
