/*
 * Runs the general ::vek:: commands as Tcl scripts and compares the text that comes back. The
 * fixture gives each test its own interpreter with the commands registered in it, and turns a Tcl
 * error into its message, so a table of scripts can mix successes and failures. Commands whose
 * effect is a log line are checked through the recorder inherited from the base fixture. Quit, die
 * and config also touch kernel state outside the interpreter, so their tests drain the kernel's
 * messages or load a configuration of their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/core/Reloader.h"
#include "kernel/slots/Slot.h"
#include "platform/win32/KernelWin32.h"
#include "tcl/TclCommandsKernel.h"
#include "tcl/wrap/TclInterp.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"
#include "tests/tcl/TclTestSupport.h"

namespace {

// Both members point at string literals, so a table can be built inline without owning any text.
struct Case {
    const char* script;
    const char* expected;  // the result, or the error's message
};

// Registration needs a created interpreter, so the order in SetUp matters: base fixture, shared
// interpreter, Create, then Register.
class TclCommandsKernelTest : public quortest::RecordingLogTest {
protected:
    void SetUp() override {
        RecordingLogTest::SetUp();
        quortest::SharedInterp();  // Tcl's subsystems
        interp_.Create();
        UTclCommandsKernel::Register(interp_);
    }
    // The result, or the error's message.
    std::string Outcome(const std::string& script) {
        // Only tcl_error is turned into text. Another exception type leaves this method and fails
        // the test.
        try {
            interp_.Eval(script);
            return interp_.GetStringResult();
        } catch (const UTcl::CInterp::tcl_error& error) {
            return error.what();
        }
    }
    // The cases run in order in one interpreter, so an earlier script's effects are still there
    // for a later one. EXPECT rather than ASSERT lets the rest run after a mismatch, and the
    // script is printed to tell which one failed.
    void ExpectCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(c.expected, Outcome(c.script)) << c.script;
    }

    UTcl::CInterp interp_;
};

// A code holds four bytes with the first character highest: relo is 0x72656C6F, which is
// 1919249519. Going to a number, short text is filled with blanks, so ab becomes 0x61622020 or
// 1633820704 and empty text 0x20202020 or 538976288. Characters after the fourth are ignored, as
// relocate shows.
TEST_F(TclCommandsKernelTest, FourCharCodesBothWays) {
    ExpectCases({
        {"::vek::toquad 1919249519", "relo"},
        {"::vek::toquad 0", ""},          // ends before the first zero byte
        {"::vek::toquad word", ""},       // an unreadable number is 0
        {"::vek::toquad { 1633820704}", "ab  "},
        {"::vek::fromquad relo", "1919249519"},
        {"::vek::fromquad ab", "1633820704"},
        {"::vek::fromquad {}", "538976288"},
        {"::vek::fromquad relocate", "1919249519"},
        {"::vek::fromquad [::vek::toquad 1668248176]", "1668248176"},
    });
    // Bytes from 128 up count unsigned.
    EXPECT_EQ(1640522596u, StringToFourCharCode("a\xc8" "cd"));
    // With signed bytes the high ones would spread into their neighbours when combined. The
    // literal in the check above is split after c8 because the hex escape would otherwise swallow
    // the letters c and d.
    EXPECT_EQ(0xFFFFFFFFu, StringToFourCharCode("\xff\xff\xff\xff"));
}

// strargize splits command-line text into a Tcl list, and argstrize joins its words back into such
// text. Each script passes two layers of escaping: C++ removes one backslash, and Tcl braces keep
// the rest for the command. The last case feeds one command to the other: blanks, an empty word, a
// backslash and literal single quotes must all survive the round trip.
TEST_F(TclCommandsKernelTest, WordTextBothWays) {
    ExpectCases({
        {"::vek::strargize {a \"b c\" 'd e'}", "a {b c} {d e}"},
        {"::vek::strargize {a \"\" b}", "a {} b"},
        {"::vek::strargize {a \"}", "a"},                 // a last quote gives no word
        {"::vek::strargize {\"a\"b}", "a b"},             // the closing quote ends the word
        {"::vek::strargize {\"x\\\" y\" 'it\\'s'}", "{x\" y} it's"},
        {"::vek::strargize {a\\tb \\#c}", "{a\tb} c"},
        {"::vek::strargize {}", ""},
        {"::vek::argstrize a {b c} {}", "a \"b c\" \"\""},
        {"::vek::argstrize a?", "a\\?"},
        {"::vek::argstrize \"x\ty\" {q\"}", "\"x\\ty\" q\\\""},
        {"::vek::argstrize", ""},
        {"::vek::strargize [::vek::argstrize {a b} {} c\\\\d 'e']", "{a b} {} {c\\d} 'e'"},
    });
}

// The list from strtokenize is ordered by name, not by position: b, a, e comes back as a, b, e.
// Repeated names differ by direction, since strtokenize keeps the last value and tokenstrize the
// first. A bare name and a name with nothing after the equals sign both give an empty value, and
// an empty value is written back as a bare name.
TEST_F(TclCommandsKernelTest, NameValueTextBothWays) {
    ExpectCases({
        {"::vek::strtokenize {x=1 y=\"a b\" z}", "x 1 y {a b} z {}"},
        {"::vek::strtokenize {x=1 x=2}", "x 2"},
        {"::vek::strtokenize {b=\\\" a='c\\'d' e=}", "a c'd b {\"} e {}"},
        {"::vek::strtokenize {}", ""},
        {"::vek::tokenstrize x 1 y {a b} z {}", "x=1 y=\"a b\" z"},
        {"::vek::tokenstrize x 1 x 2", "x=1"},  // the first value wins
        {"::vek::tokenstrize a 1 b", "a=1"},   // an odd last word is dropped
        {"::vek::tokenstrize", ""},
        {"::vek::tokenstrize q {say \"hi\"}", "q=\"say \\\"hi\\\"\""},
    });
}

// The md5 cases stand on both sides of the length limit: 32767 characters still give 32
// hexadecimal digits, one more gives an error. Stripping removes separators, wildcards, the colon
// and the bar but keeps the dot, so a:b*c?.txt becomes abc.txt. Surplus words after getplatform
// are ignored.
TEST_F(TclCommandsKernelTest, DigestsAndPlatformFacts) {
    ExpectCases({
        {"::vek::md5 {}", "d41d8cd98f00b204e9800998ecf8427e"},
        {"::vek::md5 abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"string length [::vek::md5 [string repeat x 32767]]", "32"},
        {"::vek::md5 [string repeat x 32768]",
         "UMD5::GetDigest() cannot be called with a buffer that long"},
        {"::vek::getplatform", "Win32/i586"},
        {"::vek::getfrontend", "gui"},
        {"::vek::getpathseparator", "\\"},
        {"::vek::strippathcharacters {a:b*c?.txt}", "abc.txt"},
        {"::vek::strippathcharacters {x\\y/z|w}", "xyzw"},
        {"::vek::sleep word", ""},
        {"::vek::getplatform extra words", "Win32/i586"},
    });
}

// Each script here leaves out a required word, so the usage text must come back instead of a
// result. Optional words stand between question marks in that text.
TEST_F(TclCommandsKernelTest, TooFewWordsGiveTheUsage) {
    ExpectCases({
        {"::vek::sleep", "wrong # args: should be \"::vek::sleep time\""},
        {"::vek::reload", "wrong # args: should be \"::vek::reload what\""},
        {"::vek::md5", "wrong # args: should be \"::vek::md5 data\""},
        {"::vek::strippathcharacters", "wrong # args: should be \"::vek::strippathcharacters data\""},
        {"::vek::toquad", "wrong # args: should be \"::vek::toquad n\""},
        {"::vek::fromquad", "wrong # args: should be \"::vek::fromquad quad\""},
        {"::vek::strargize", "wrong # args: should be \"::vek::strargize data\""},
        {"::vek::strtokenize", "wrong # args: should be \"::vek::strtokenize data\""},
        {"::vek::getoption", "wrong # args: should be \"::vek::getoption name ?default?\""},
        {"::vek::getbooloption", "wrong # args: should be \"::vek::getbooloption name ?default?\""},
        {"::vek::ispathdangerous", "wrong # args: should be \"::vek::ispathdangerous path\""},
    });
}

// One word logs with facility 13 and level 8. With four words, a facility name that is not known
// also falls to 13, but an unknown level falls to 7, so the two defaults for the level differ.
TEST_F(TclCommandsKernelTest, PutlogTakesOneOrFourWords) {
    EXPECT_EQ("", Outcome("::vek::putlog {one line}"));
    EXPECT_EQ("", Outcome("::vek::putlog nofacility nolevel place {two line}"));
    EXPECT_EQ("", Outcome("::vek::putlog kernel notice place {three line}"));
    const auto one = recorder().WithMessage("one line");
    // The size is asserted, not just expected, because the next lines index the first record.
    ASSERT_EQ(1u, one.size());
    EXPECT_EQ(13, one[0].facility);
    EXPECT_EQ(8, one[0].level);
    const auto two = recorder().WithMessage("two line");
    ASSERT_EQ(1u, two.size());
    EXPECT_EQ(13, two[0].facility);
    EXPECT_EQ(7, two[0].level);
    EXPECT_EQ("place", two[0].source);
    const auto three = recorder().WithMessage("three line");
    ASSERT_EQ(1u, three.size());
    EXPECT_EQ(0, three[0].facility);
    EXPECT_EQ(6, three[0].level);

    // Without this the records of the accepted calls would mix with what the refused ones might
    // log.
    recorder().Clear();
    const std::string usage =
        "wrong # args: should be \"::vek::putlog ?facility level indent? message\"";
    for (const char* script : {"::vek::putlog", "::vek::putlog a b", "::vek::putlog a b c",
                               "::vek::putlog a b c d e"})
        EXPECT_EQ(usage, Outcome(script)) << script;
    // A wrong word count reaches the script as an error only. Neither the usage text nor one of
    // the words may show up in the log.
    for (const auto& record : recorder().Records())
        EXPECT_EQ(std::string::npos, record.message.find("wrong # args")) << record.message;
    EXPECT_TRUE(recorder().WithMessage("b").empty());
    EXPECT_TRUE(recorder().WithMessage("c").empty());
}

// The 'quit' that a shutdown posts would stop a later test's kernel loop.
void DropKernelMessages() {
    // The wait is made only while the kernel's slot is registered.
    if (USlotManager::GetSlots().count(USlotManager::kKernelSlotID) != 0)
        UKernel::Win32::WaitForKernelMessages();
}

// The reason is used only when exactly one word follows the command. Braces make several words
// one, so {for good} is a reason while two words is dropped as a whole, without an error.
TEST_F(TclCommandsKernelTest, QuitAndDieTakeOneWordAsTheReason) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"::vek::quit bye", "Shutting down, reason: bye"},
        {"::vek::quit {for good}", "Shutting down, reason: for good"},
        {"::vek::quit", "Shutting down, no reason given"},
        {"::vek::quit two words", "Shutting down, no reason given"},
        {"::vek::die now", "Shutting down, reason: now"},
        {"::vek::die now or never", "Shutting down, no reason given"},
    };
    for (const auto& c : cases) {
        // Several cases expect the same no-reason line, so an uncleared log would break the count
        // of one below.
        recorder().Clear();
        EXPECT_EQ("", Outcome(c.first)) << c.first;
        const auto lines = recorder().WithMessage(c.second);
        ASSERT_EQ(1u, lines.size()) << c.first;
        EXPECT_EQ(0, lines[0].facility);
        EXPECT_EQ(6, lines[0].level);
        EXPECT_EQ("kernel", lines[0].source);
        DropKernelMessages();
    }
}

// An element's path joins the names from the root with hyphens, so the listen elements inside vek
// are vek-listen. No word lists the paths, one per element and sorted, repeats included. One word
// gives the attributes of each matching element, two give one attribute, and more give an empty
// result. A missing path is empty with one word but an error with two.
TEST_F(TclCommandsKernelTest, ConfigTakesNoneToTwoWords) {
    quortest::TempFolder folder;
    // The two listen elements differ on purpose. The second has text, kept under the empty name,
    // and attributes written as x before port, which come back sorted: {{} t} {port 2} {x y}.
    quortest::WriteFileBytes(folder.Join("Configuration.xml"),
                             "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                             "<vek><name>My Server</name>"
                             "<listen port=\"1\"/><listen x=\"y\" port=\"2\">t</listen>"
                             "<log facility=\"*\" level=\"*\" target=\"test\"/></vek>\n");
    // The path has to be set before the reload below, which is what makes the new file visible to
    // the config command.
    UReloadManager::SetConfigurationPath(folder.Join("Configuration.xml"));
    UKernel::Reload("no-such-part");

    ExpectCases({
        {"::vek::config", "vek-listen vek-listen vek-log vek-name"},
        {"::vek::config vek-listen", "{{port 1}} {{{} t} {port 2} {x y}}"},
        {"::vek::config vek-missing", ""},
        {"::vek::config VEK-NAME", ""},  // paths compare exactly
        {"::vek::config vek-name {}", "{My Server}"},
        {"::vek::config vek-listen port", "1"},  // the first element
        {"::vek::config vek-listen x", "No such subkey"},
        {"::vek::config vek-missing port", "No such key"},
        {"::vek::config vek-name {} extra", ""},
    });
}

}  // namespace
