/*
 * Checks the script commands that keep a table of Tcl procedures by type and name, then the chat
 * service that fires from the same table. Each test starts with an empty table and freshly
 * installed event hooks. Its procedures append their argument lists to ::calls, so one string
 * comparison shows which ran, in what order and with which words. ::answer sets what record
 * returns, and with it how the firing side reads the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/EventBindings.h"
#include "tcl/TclBindManager.h"
#include "tests/tcl/ScriptGroupsFixture.h"

namespace {

using quortest::ScriptCase;

// The fixture's users Ann, Bob and Cy are in chat 0; what the services fire
// is the table the commands fill. Procedures record their words in ::calls.
class TclCommandsBindTest : public quortest::ScriptGroupsTest {
protected:
    // The table is emptied before the hooks go in, so a binding left by an earlier test can
    // neither be listed nor fired here.
    void SetUp() override {
        ScriptGroupsTest::SetUp();
        UTclBindManager::UnbindAll();
        UTclBindManager::InstallEventBindings();
        // record reads ::answer at call time, so a test changes its result without binding again.
        // broken logs a word before it raises its error, which tells a procedure that failed from
        // one that did not run.
        Eval("set ::calls {}; set ::answer 0\n"
             "proc ::record {args} { lappend ::calls $args; return $::answer }\n"
             "proc ::broken {args} { lappend ::calls broken; error {broken on purpose} }");
    }
    // Undoes SetUp in reverse: the hooks go first, then the table, then the base fixture.
    void TearDown() override {
        UEventBindings::Install(nullptr);
        UTclBindManager::UnbindAll();
        ScriptGroupsTest::TearDown();
    }
    static std::string Calls() { return Eval("set ::calls"); }
    static void ClearCalls() { Eval("set ::calls {}"); }
};

TEST_F(TclCommandsBindTest, TheTableIsKeptListedAndEmptiedFromScripts) {
    // Rows run in order on one table, so each rests on those above it. Types are listed in byte
    // order, Zed before pub although pub was bound first. A missing type is reported before a
    // missing name, and surplus words are ignored while missing ones give the usage.
    ExpectCases({
        {"::vek::bind pub !roll first", ""},
        {"::vek::bind pub !roll record", ""},  // replaces, silently
        {"::vek::bind pub {a b} record", ""},
        {"::vek::bind Zed x {two words}", ""},
        {"::vek::getbindingtypes ignored", "Zed pub"},
        {"::vek::getbindingnames pub", "!roll {a b}"},
        {"::vek::getbindingproc pub !roll", "record"},
        {"::vek::getbindingproc Zed x", "two words"},
        {"::vek::unbind Zed x", ""},
        {"::vek::getbindingtypes", "Zed pub"},  // a type stays without names
        {"::vek::getbindingnames Zed", ""},
        {"::vek::execbindingtype Zed 1 2", ""},
        {"::vek::unbind Zed !roll", "Can't unbind type \"Zed\" with name \"!roll\" because no such name exists"},
        {"::vek::unbind join !roll", "Can't unbind type \"join\" with name \"!roll\" because no such type exists"},
        {"::vek::getbindingnames join", "Can't list type \"join\" because no such type exists"},
        {"::vek::getbindingproc join x", "Can't get binding proc of type \"join\" with name \"x\" because no such type exists"},
        {"::vek::getbindingproc pub x", "Can't get binding proc of type \"pub\" with name \"x\" because no such name exists"},
        {"::vek::execbinding pub x", "Can't get binding proc of type \"pub\" with name \"x\" because no such name exists"},
        {"::vek::execbindingtype join", "Can't list type \"join\" because no such type exists"},
        {"::vek::bind pub x", "wrong # args: should be \"::vek::bind type name func\""},
        {"::vek::unbind pub", "wrong # args: should be \"::vek::unbind type name\""},
        {"::vek::getbindingnames", "wrong # args: should be \"::vek::getbindingnames type\""},
        {"::vek::getbindingproc pub", "wrong # args: should be \"::vek::getbindingproc type name\""},
        {"::vek::execbinding pub", "wrong # args: should be \"::vek::execbinding type name ?args?\""},
        {"::vek::execbindingtype", "wrong # args: should be \"::vek::execbindingtype type ?args?\""},
        {"::vek::unbindall ignored", ""},
        {"::vek::getbindingtypes", ""},
    });
    // Binding and listing run nothing, and the execbindingtype that succeeded met a type with no
    // names left.
    EXPECT_EQ(Calls(), "");
}

TEST_F(TclCommandsBindTest, FiringFromScriptsPassesTheWordsAsTheyAreAndReadsTheResultAsANumber) {
    Eval("::vek::bind pub n record; ::vek::bind post a record; ::vek::bind post b broken; "
         "::vek::bind post c record");
    // The leading number counts and the rest is dropped, so 12a gives 12. Tcl's own truth words
    // read as 0, so a procedure that returns true has not answered 1.
    const std::vector<std::pair<std::string, std::string>> results = {
        {"1", "1"}, {"-1", "-1"}, {" 7", "7"}, {"12a", "12"}, {"", "0"}, {"yes", "0"}, {"true", "0"},
    };
    for (const auto& result : results) {
        // The braces keep the blank of " 7" and make the empty answer a word; without them set
        // would read the variable instead of setting it.
        Eval("set ::answer {" + result.first + "}");
        EXPECT_EQ(Eval("::vek::execbinding pub n"), result.second) << '"' << result.first << '"';
    }
    ClearCalls();
    // Were the words substituted a second time, [exit] would run and $x would be looked up.
    Eval("::vek::execbinding pub n {[exit]} {$x} {a {b} c}");
    EXPECT_EQ(Calls(), "{{[exit]} {$x} {a {b} c}}");

    // Every binding of the type, past a failing one; the command answers
    // nothing of theirs.
    ClearCalls();
    Eval("set ::answer 5");
    EXPECT_EQ(Eval("::vek::execbindingtype post 9 {the text}"), "");
    EXPECT_EQ(Calls(), "{9 {the text}} broken {9 {the text}}");
    // Run by name, a binding's failure reaches the script, unlike a failure within a run over the
    // whole type.
    UTclBindManager::Bind("pub", "bad", "::broken");
    EXPECT_EQ(ErrorOf("::vek::execbinding pub bad"), "broken on purpose");
}

// The chat service fires what the scripts bound: "join", "subject", "part",
// then "pub" on a line's first word, which takes the line when it answers
// a number other than 0, and "pubm" for every line it did not take.
TEST_F(TclCommandsBindTest, TheChatServiceFiresWhatScriptsBound) {
    const std::string ann = Id(0), cy = Id(2);
    for (const char* type : {"join", "part", "subject", "pubm"}) Eval(std::string("::vek::bind ") + type + " watch record");
    Eval("::vek::bind pub !roll record");
    // Cy has to leave before he can join again. The entries do not name their type, so their order
    // and their words tell part, join and subject apart.
    Eval("::vek::chat::removeuser 0 " + cy + " {gone fishing}");
    Eval("::vek::chat::adduser 0 " + cy);
    Eval("::vek::chat::setsubject 0 " + ann + " {new topic}");
    EXPECT_EQ(Calls(), "{0 " + cy + " {gone fishing}} {0 " + cy + "} {0 " + ann + " {new topic}}");
    // Drops the notices of these three events, so that the counts below cover spoken lines only.
    TakeAll();

    ClearCalls();
    Eval("set ::answer 1");
    Eval("::vek::chat::say 0 " + ann + " {!roll  2 d6 }");
    // The procedure gets the line without its first word and the blanks after it, but with the
    // trailing blank. No second entry follows, so pubm did not fire.
    EXPECT_EQ(Calls(), "{0 " + ann + " {2 d6 }}");
    EXPECT_TRUE(TakeAll().empty()) << "a line taken is said to no one";

    ClearCalls();
    Eval("set ::answer 0");
    Eval("::vek::chat::say 0 " + ann + " {!roll 3}");
    Eval("::vek::chat::say 0 " + ann + " {hello there}");
    // Two lines make three calls: pub declines the first with 0, so pubm gets it whole, and hello
    // has no pub binding.
    EXPECT_EQ(Calls(), "{0 " + ann + " 3} {0 " + ann + " {!roll 3}} {0 " + ann + " {hello there}}");
    EXPECT_EQ(TakeAll().size(), 6u) << "two lines to three members";

    // Bindings unbound from a script fire no more.
    ClearCalls();
    Eval("::vek::unbindall");
    Eval("::vek::chat::say 0 " + ann + " {!roll 4}");
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(TakeAll().size(), 3u);
}

}  // namespace
