/*
 * Opens data and resource forks of items as Tcl channels and drives them with Tcl's own read,
 * puts, seek, tell, flush and close. The fixture builds a real file tree, makes it Ann's root and
 * names items relative to it. What was written is checked by reading the file from disk or by
 * opening the fork again. Other tests cover the names of the channels, the refusals, and the
 * release of the file when a channel or the whole interpreter ends. The interpreter belongs to the
 * kernel, so a test that resets it must install the commands again before going on.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kernel/core/Kernel.h"
#include "ns/UserLookup.h"
#include "services/UserLookupService.h"
#include "services/Userlist.h"
#include "tcl/TclCommands.h"
#include "tests/ns/support/FixtureTree.h"
#include "tests/support/TestSupport.h"
#include "tests/tcl/ScriptGroupsFixture.h"

namespace {

using quortest::ScriptCase;

// Ann's file root is the standard tree; the others have none.
class TclCommandsNSForksTest : public quortest::ScriptGroupsTest {
protected:
    // The tree must exist before its root can be stored as Ann's attribute. The log is cleared
    // last, so a test sees only records of its own making.
    void SetUp() override {
        ScriptGroupsTest::SetUp();
        UUserlist::InstallUserLookup();
        tree_ = std::make_unique<quortest::FixtureTree>();
        paths_ = quortest::StandardTree(*tree_);
        UUserlist::MergeUserAttributes(ID(0), {{UUserlist::kFileRoot, tree_->Root()}}, false);
        recorder().Clear();
    }
    // The lookup is taken out and the tree deleted before the base fixture takes down what it set
    // up.
    void TearDown() override {
        UNS::InstallUserLookup(nullptr);
        tree_.reset();
        ScriptGroupsTest::TearDown();
    }

    // The fork command's channel for Ann's item, translation binary.
    std::string Open(const std::string& command, const std::string& item) {
        // Braces around the item keep blanks and backslashes as they are; bare, Tcl would treat
        // the backslash in Docs\all bytes.bin as an escape and split the name in two.
        const std::string channel = Eval("::vek::ns::" + command + " " + Id(0) + " {" + item + "}");
        // Binary translation switches off line-end conversion, character encoding and the
        // end-of-file character, so the channel passes bytes unchanged.
        Eval("fconfigure " + channel + " -translation binary");
        return channel;
    }
    static std::string Hex(const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        // The loop variable is unsigned so that a byte from 128 up shifts to a valid index: 0xC8
        // gives digits 12 and 8, hence c8. A negative char would index before the table.
        for (const unsigned char byte : bytes) {
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        return hex;
    }
    // The channel's whole rest, as hexadecimal digits (a Tcl string result
    // would not keep zero bytes).
    static std::string ReadHex(const std::string& channel) {
        return Eval("binary encode hex [read " + channel + "]");
    }
    // Numbers of "chanN" names.
    static unsigned long long Number(const std::string& name) { return std::stoull(name.substr(4)); }

    // A pointer, so that TearDown can delete the tree before the base class's TearDown runs.
    std::unique_ptr<quortest::FixtureTree> tree_;
    quortest::StandardTreePaths paths_;
};

// The count of unnamed channels belongs to the process: a fresh one starts
// at 0, and a reset interpreter does not start it again.
TEST_F(TclCommandsNSForksTest, ChannelNamesCountOnAcrossResets) {
    // The first name is copied out before the reset, which drops the interpreter's state, commands
    // included. The commands must be installed anew before the second open.
    const auto openTwoAcrossAReset = [this] {
        const std::string first = Eval("::vek::ns::readdatafork " + Id(0) + " Readme.txt");
        UKernel::GetInterp().Reset();
        InstallTclCommands(UKernel::GetInterp());
        return first + " " + Eval("::vek::ns::readdatafork " + Id(0) + " Readme.txt");
    };
    // The block runs in a child process, the only place where the count is sure to start at 0.
    // Since exit skips the fixture's TearDown, the block calls it itself. The names go to stderr
    // because that is the text the death test matches.
    EXPECT_EXIT(
        {
            const std::string names = openTwoAcrossAReset();
            TearDown();
            std::fprintf(stderr, "[%s]", names.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "\\[chan0 chan1\\]");

    // In this process earlier tests may already have used up numbers, so only the step is checked:
    // chan4 chan5 would pass as well as chan0 chan1.
    const std::string names = openTwoAcrossAReset();
    const std::size_t blank = names.find(' ');
    EXPECT_EQ(Number(names.substr(blank + 1)), Number(names.substr(0, blank)) + 1) << names;
}

TEST_F(TclCommandsNSForksTest, ADataForkReadsWholeAndThenEnds) {
    std::string bytes;
    // As 7 and 256 share no factor, the pattern runs through all 256 byte values before repeating.
    // 9000 bytes also exceed Tcl's default channel buffer of 4096, so the read takes several
    // rounds.
    for (int i = 0; i < 9000; ++i) bytes += static_cast<char>(i * 7 % 256);
    // Carriage returns, a line feed and Ctrl-Z are the bytes that text translation would change or
    // take for the file's end.
    bytes += "\r\n\x1a\r";
    tree_->AddFile("Docs\\all bytes.bin", bytes);
    const std::string channel = Open("readdatafork", "Docs\\all bytes.bin");
    // Tcl reports the end only after a read has run into it, so a freshly opened channel answers
    // 0.
    EXPECT_EQ(Eval("eof " + channel), "0");
    EXPECT_EQ(ReadHex(channel), Hex(bytes));
    EXPECT_EQ(Eval("eof " + channel), "1");
    EXPECT_EQ(ReadHex(channel), "");
    EXPECT_EQ(Eval("close " + channel), "");

    // A leading backslash starts at the user's root, so this names the same file as plain
    // Readme.txt.
    const std::string readme = Open("readdatafork", "\\Readme.txt");
    EXPECT_EQ(ReadHex(readme), Hex(quortest::kReadmeBytes));
    Eval("close " + readme);
}

// The writer starts at position 0 and does not shorten the file: abc replaces 012, and 3456789
// stays.
TEST_F(TclCommandsNSForksTest, WritingADataForkOverwritesOnlyWhatItWrites) {
    const std::string path = tree_->AddFile("ten.txt", "0123456789");
    const std::string channel = Open("writedatafork", "ten.txt");
    Eval("puts -nonewline " + channel + " abc");
    EXPECT_EQ(Eval("tell " + channel), "3");
    // Closing flushes Tcl's buffer, so the file is read from disk only afterwards.
    EXPECT_EQ(Eval("close " + channel), "");
    EXPECT_EQ(quortest::ReadFileBytes(path), "abc3456789");
}

// The resource fork's writer appends to an emptied fork: its position is
// the fork's length, and nothing but that position can be sought.
TEST_F(TclCommandsNSForksTest, WritingAResourceForkReplacesIt) {
    const std::string channel = Open("writeresfork", "Docs\\report.txt");
    Eval("puts -nonewline " + channel + " new");
    EXPECT_EQ(Eval("tell " + channel), "3");
    // After three bytes the end and the current position are both 3, so this seek is allowed.
    EXPECT_EQ(Eval("seek " + channel + " 0 end; tell " + channel), "3");
    Eval("puts -nonewline " + channel + " fork");
    EXPECT_EQ(Eval("seek " + channel + " 0 current; tell " + channel), "7");
    const std::string refused = "error during seek on \"" + channel + "\": I/O error";
    // With the position at 7 these ask for 0, 2, 6 and 8. Each differs from 7, so each is refused,
    // even the single step back or forward.
    for (const char* seek : {" 0 start", " 2 start", " -1 current", " 1 end"})
        EXPECT_EQ(ErrorOf("seek " + channel + seek), refused) << seek;
    EXPECT_EQ(Eval("tell " + channel), "7") << "a refused seek moves nothing";
    EXPECT_EQ(Eval("close " + channel), "");

    // Only newfork may come back: the fork's earlier content was dropped at opening, and the two
    // writes were joined in order.
    const std::string reader = Open("readresfork", "Docs\\report.txt");
    EXPECT_EQ(ReadHex(reader), Hex("newfork"));
    Eval("close " + reader);
    const std::string data = Open("readdatafork", "Docs\\report.txt");
    EXPECT_EQ(ReadHex(data), Hex(quortest::ReadFileBytes(paths_.report))) << "the data fork stays";
    Eval("close " + data);
}

TEST_F(TclCommandsNSForksTest, PositionsAreSixtyFourBits) {
    const std::string channel = Open("readdatafork", "Readme.txt");
    // 5000000000 is above 4294967296, so a position cut to 32 bits would come back as 705032704.
    // Seeking past the end is allowed; reading there gives nothing and sets the end-of-file state.
    EXPECT_EQ(Eval("seek " + channel + " 5000000000; tell " + channel), "5000000000");
    EXPECT_EQ(ReadHex(channel), "");
    EXPECT_EQ(Eval("eof " + channel), "1");
    // Seeking back clears that state, and the read starts at the third byte.
    EXPECT_EQ(Eval("seek " + channel + " 2 start; tell " + channel), "2");
    EXPECT_EQ(ReadHex(channel), Hex(std::string(quortest::kReadmeBytes).substr(2)));
    Eval("close " + channel);
}

// What the stream refuses is an I/O error for Tcl, and the channel can
// still be closed.
TEST_F(TclCommandsNSForksTest, AReadChannelRefusesWritesWithAnIOError) {
    const std::string channel = Open("readdatafork", "Readme.txt");
    EXPECT_EQ(Eval("puts -nonewline " + channel + " x"), "") << "Tcl buffers it";
    // Tcl hands the buffered byte to the stream only on a flush, so the refusal shows up here and
    // not at puts.
    EXPECT_EQ(ErrorOf("flush " + channel), "error flushing \"" + channel + "\": I/O error");
    EXPECT_EQ(Eval("set ::errorCode"), "POSIX EIO {I/O error}");
    const std::string logged = "Exception caught in CChannel::DriverOutputProc(): ";
    bool found = false;
    // Only the start of the message is compared, as the exception's own text follows it.
    for (const quortest::LogRecord& record : recorder().Records())
        found = found || record.message.compare(0, logged.size(), logged) == 0;
    EXPECT_TRUE(found) << "the stream's refusal is logged";
    // The refused byte may make close report an error too, so catch keeps that from failing the
    // test. The next line is what proves that the channel is gone.
    Eval("catch {close " + channel + "}");
    EXPECT_EQ(Eval("file channels " + channel), "");
    EXPECT_EQ(quortest::ReadFileBytes(paths_.readme), quortest::kReadmeBytes);
}

TEST_F(TclCommandsNSForksTest, ClosingTheChannelLetsTheFileGo) {
    const std::string writer = Open("writedatafork", "Readme.txt");
    // Any error will do here; what counts is that the second open fails while the first writer is
    // still there.
    EXPECT_NE(ErrorOf("::vek::ns::writedatafork " + Id(0) + " Readme.txt"), "<no error>")
        << "one writer at a time";
    Eval("close " + writer);
    const std::string again = Open("writedatafork", "Readme.txt");
    Eval("close " + again);
    // Interpreter's end closes what the script left open.
    Open("writedatafork", "Readme.txt");
    // The reset has to close the writer left open just above, or the open at the end of the test
    // would be refused.
    UKernel::GetInterp().Reset();
    InstallTclCommands(UKernel::GetInterp());
    Eval("close [::vek::ns::writedatafork " + Id(0) + " Readme.txt]");
}

// The message names the item found, not the path given: \Docs\Notes is reported as Notes, and the
// empty path, the root folder, has an empty name. Two dots are not followed upwards but looked up
// like a name, so Docs\..\Readme.txt finds nothing.
TEST_F(TclCommandsNSForksTest, WhatIsNoVisibleFileOpensNothing) {
    const std::string a = Id(0);
    const std::vector<ScriptCase> cases = {
        {"::vek::ns::readdatafork " + a + " Docs", "Not a file: Docs"},
        {"::vek::ns::writedatafork " + a + " {\\Docs\\Notes}", "Not a file: Notes"},
        {"::vek::ns::readresfork " + a + " {}", "Not a file: "},
        {"::vek::ns::writeresfork " + a + " Gone.lnk", "Not a file: Gone.lnk"},
        {"::vek::ns::readdatafork " + a + " missing.txt", "No subitems with that name found"},
        {"::vek::ns::readdatafork " + a + " {Docs\\..\\Readme.txt}", "No subitems with that name found"},
        {"::vek::ns::readdatafork " + a + " .hidden", "Access denied to item: .hidden"},
        {"::vek::ns::readdatafork " + a + " {Readme.txt\\x}", "Readme.txt is not a folder"},
        {"::vek::ns::readdatafork 0 Readme.txt", "Can't get attribute: no such slot ID"},
        {"::vek::ns::readresfork " + a, "wrong # args: should be \"::vek::ns::readresfork slotid item\""},
    };
    // The channel list taken before and after shows that a failed open leaves no channel behind.
    // Sorting makes the two lists comparable.
    const std::string before = Eval("lsort [file channels]");
    for (const ScriptCase& c : cases) EXPECT_EQ(ErrorOf(c.script), c.result) << c.script;
    EXPECT_EQ(Eval("lsort [file channels]"), before);
    EXPECT_TRUE(recorder().WithMessage("Not a file: Docs").empty()) << "the kind check is not logged";
}

}  // namespace
