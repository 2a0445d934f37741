/*
 * Checks how agreement texts are looked up by name in the server's configuration, with
 * Agreement.txt in the base folder as the last resort. Each test loads a table through
 * Configure(), writes files into a temporary base folder and asks GetAgreement() for the text. The
 * table and the base path are global state, so the fixture sets both up and puts them back. The
 * last test covers files that change between two reads.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "kernel/core/Kernel.h"
#include "kernel/core/PathBase.h"
#include "services/AgreementManager.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

// A temporary folder is the server base folder; the main thread is the
// kernel thread, so hooks run at once.
class AgreementManagerTest : public quortest::RecordingLogTest {
protected:
    // The order matters: UPathBase::Init takes the base folder from the current directory, so the
    // directory has to be changed first.
    void SetUp() override {
        RecordingLogTest::SetUp();
        quortest::BecomeKernelThread();
        inBase_ = std::make_unique<quortest::CurrentDirectory>(base_.Path());
        UPathBase::Init();
    }
    // Empties the table for the next test, returns to the earlier directory and only then
    // initializes the paths again; the other way round they would still point into the temporary
    // folder.
    void TearDown() override {
        UAgreementManager::Reload({});
        inBase_.reset();
        UPathBase::Init();
        RecordingLogTest::TearDown();
    }

    // All elements share one key, as repeated elements of a configuration file do. Their order
    // counts when two have the same name.
    void Configure(std::initializer_list<CXML::Attributes> elements) {
        CXMLSimple::Entries configuration;
        for (const CXML::Attributes& element : elements) configuration.emplace("vek-agreement", element);
        UAgreementManager::Reload(configuration);
    }
    void WriteFile(const std::string& name, const std::string& text) {
        quortest::WriteFileBytes(base_.Join(name), text);
    }

    // Declared before inBase_ and therefore destroyed after it, so the process has left the folder
    // by the time it is removed.
    quortest::TempFolder base_;
    std::unique_ptr<quortest::CurrentDirectory> inBase_;
};

// An unknown name is no error as long as Agreement.txt can be read. Without it, the lookup throws
// and also logs the name it was asked for.
TEST_F(AgreementManagerTest, WithoutSourcesEveryNameReadsAgreementTxtOrFails) {
    Configure({});
    EXPECT_EQ("No agreement found with name \"\"",
              quortest::TextOf<UAgreementManager::no_agreement>([] { UAgreementManager::GetAgreement(""); }));
    EXPECT_EQ(1u, recorder().WithMessage("No agreements found named: ").size());
    // Caught by hand because the exception carries the requested name in a field of its own, which
    // a check of the text alone would not cover.
    try {
        UAgreementManager::GetAgreement("rules");
        ADD_FAILURE() << "no agreement expected";
    } catch (const UAgreementManager::no_agreement& error) {
        EXPECT_STREQ("No agreement found with name \"rules\"", error.what());
        EXPECT_EQ("rules", error.name);
    }
    WriteFile("Agreement.txt", "Be nice.\r\nThank you.");
    EXPECT_EQ("Be nice.\nThank you.\n", UAgreementManager::GetAgreement(""));
    EXPECT_EQ("Be nice.\nThank you.\n", UAgreementManager::GetAgreement("unknown"));
    WriteFile("Agreement.txt", "");
    EXPECT_EQ("", UAgreementManager::GetAgreement(""));
}

TEST_F(AgreementManagerTest, TheRulesOfASourceTakeTheFirstThatWorks) {
    WriteFile("Agreement.txt", "default");
    WriteFile("rules.txt", "from file");
    // Each source stops at a different step: "empty" at its hook, whose empty answer counts;
    // "failing" at its file; "missing" at its inline text; "nothing" at Agreement.txt. An element
    // without a name answers for the empty name, and of two with the same name the later one wins.
    Configure({{{"name", "empty"}, {"onquery", "return {}"}, {"src", "rules.txt"}},
               {{"name", "failing"}, {"onquery", "error broken"}, {"src", "rules.txt"}, {"", "text"}},
               {{"name", "missing"}, {"src", "missing.txt"}, {"", "text"}},
               {{"name", "nothing"}, {"src", "missing.txt"}},
               {{"", "the default source"}},
               {{"name", "twice"}, {"", "earlier"}},
               {{"name", "twice"}, {"", "later"}}});
    EXPECT_EQ("", UAgreementManager::GetAgreement("empty"));
    EXPECT_EQ("from file\n", UAgreementManager::GetAgreement("failing"));
    EXPECT_EQ("text", UAgreementManager::GetAgreement("missing"));
    EXPECT_EQ("default\n", UAgreementManager::GetAgreement("nothing"));
    EXPECT_EQ("the default source", UAgreementManager::GetAgreement(""));
    EXPECT_EQ("later", UAgreementManager::GetAgreement("twice"));
}

// After the second Configure the name "a" is unknown and falls back to the file. A source left
// over from the first table would still give "text a".
TEST_F(AgreementManagerTest, EachReloadReplacesTheTableAndFilesAreReadAnew) {
    Configure({{{"name", "a"}, {"", "text a"}}});
    EXPECT_EQ("text a", UAgreementManager::GetAgreement("a"));
    Configure({});
    WriteFile("Agreement.txt", "one");
    EXPECT_EQ("one\n", UAgreementManager::GetAgreement("a"));
    WriteFile("Agreement.txt", "two");
    EXPECT_EQ("two\n", UAgreementManager::GetAgreement("a"));
    // Reading a file directly has no fallback, so the failure names the file.
    EXPECT_EQ("Can't open relative agreement file: none.txt",
              quortest::ThrownMessage([] { UAgreementManager::ReadAgreementFile("none.txt"); }));
}

// Every login reads the agreement: a file unchanged since its last read is
// not read again, yet any change of it is seen at once, one of the same
// size within moments of the last write among them.
TEST_F(AgreementManagerTest, AnAgreementFileChangedOnDiskIsReadAsItStandsNow) {
    Configure({});
    const std::string file = base_.Join("Agreement.txt");
    // A write time far in the past lets the file count as settled, so the second read below may be
    // answered from memory.
    const std::uint64_t old = quortest::FileTimeLongAgo();
    quortest::WriteFileBytesWrittenAt(file, "aaaa", old);
    EXPECT_EQ("aaaa\n", UAgreementManager::GetAgreement(""));
    EXPECT_EQ("aaaa\n", UAgreementManager::GetAgreement(""));
    // Same size, later write time: the time alone must give the change away.
    quortest::WriteFileBytesWrittenAt(file, "bbbb", old + 10000000);
    EXPECT_EQ("bbbb\n", UAgreementManager::GetAgreement(""));
    // Same write time as before but five bytes in place of four: here the size alone tells.
    quortest::WriteFileBytesWrittenAt(file, "ccccc", old + 10000000);
    EXPECT_EQ("ccccc\n", UAgreementManager::GetAgreement(""));

    // Size and write time are both equal for the next two writes, so neither shows the change. A
    // file written this recently has to be read again whatever they say.
    const std::uint64_t now = quortest::FileTimeNow();
    quortest::WriteFileBytesWrittenAt(file, "dddd", now);
    EXPECT_EQ("dddd\n", UAgreementManager::GetAgreement(""));
    quortest::WriteFileBytesWrittenAt(file, "eeee", now);
    EXPECT_EQ("eeee\n", UAgreementManager::GetAgreement(""));

    // The write time goes backwards here, as when an older copy is put back. Times must be
    // compared for being different, not for being newer.
    quortest::WriteFileBytesWrittenAt(file, "ffff", old);
    EXPECT_EQ("ffff\n", UAgreementManager::GetAgreement(""));
    // A text kept in memory must not outlive its file.
    ASSERT_EQ(0, std::remove(file.c_str()));
    EXPECT_THROW(UAgreementManager::GetAgreement(""), UAgreementManager::no_agreement);
}

}  // namespace
