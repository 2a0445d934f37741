/*
 * Runs the kernel's reload with reloaders that do nothing but note their names in gRan, so
 * selection and order can be read from one list. The fixture points the reload manager at a
 * configuration file in a temporary folder and opens a front end slot. A test writes the file,
 * calls UKernel::Reload and then compares gRan, the log, the server's name and the notes waiting
 * in the slot. Reloaders join the manager's registry when constructed and leave it when destroyed,
 * so each test keeps its own as local objects.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"
#include "kernel/core/Kernel.h"
#include "kernel/core/Reloader.h"
#include "kernel/slots/Slot.h"
#include "kernel/xml/XML.h"

namespace {

// Remembers the order in which reloaders ran.
std::vector<std::string> gRan;

// Constructing one registers it under its name through the CReloader constructor. The
// configuration passed to Reload is ignored.
class RecordingReloader : public CReloader {
public:
    explicit RecordingReloader(const std::string& name) : CReloader(name) {}
    void Reload(const CXMLSimple::Entries&) override { gRan.push_back(GetName()); }
};

// Fails on each run, either with a standard exception or with a plain int.
class ThrowingReloader : public CReloader {
public:
    ThrowingReloader(const std::string& name, bool standard)
        : CReloader(name), standard_(standard) {}
    void Reload(const CXMLSimple::Entries&) override {
        // Noted before the throw, so a failed run still counts as a run.
        gRan.push_back(GetName());
        if (standard_) throw std::runtime_error("boom");
        // An int is no std::exception, so just a catch-all handler can stop it.
        throw 42;
    }

private:
    bool standard_;
};

class NoWaker : public CSlot::CSlotWaker {
public:
    void Wake() override {}
};

// A configuration file of its own and a front end slot that hears 'flog'.
class ReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // gRan is a global and outlives the fixture, so names left by an earlier test have to go.
        gRan.clear();
        log_ = &quortest::RecordAllLogs();
        path_ = folder_.Join("Configuration.xml");
        UReloadManager::SetConfigurationPath(path_);
        frontEnd_ = USlotManager::CreateSlot(kSlotTypeFrontEnd, &waker_);
    }
    // TearDown runs before the members are destroyed, so the slot is deleted while the waker it
    // was given still exists.
    void TearDown() override { USlotManager::DeleteSlot(frontEnd_); }

    void WriteConfiguration(const std::string& elements) {
        // Should the reloader "log" run, it keeps every message coming here.
        quortest::WriteFileBytes(path_, "<vek><log facility=\"*\" level=\"*\" target=\"test\"/>" +
                                            elements + "</vek>\n");
    }
    // Popping takes the messages out of the slot, so a second call returns just what arrived since
    // the first. An out_of_range exception from PopMessages counts as no notes.
    std::vector<std::string> FrontEndNotes() {
        std::vector<std::string> notes;
        try {
            for (const CSlotCommand& command : USlotManager::PopMessages(frontEnd_))
                if (command.message.msg == kMsgReloaded) notes.push_back(command.message.data);
        } catch (const std::out_of_range&) {
        }
        return notes;
    }
    // Keeps the order and the repeats of gRan and drops names that are not in mine. A name listed
    // twice in mine would come back twice for each run.
    std::vector<std::string> Ran(const std::vector<std::string>& mine) const {
        std::vector<std::string> ran;
        for (const std::string& name : gRan)
            for (const std::string& wanted : mine)
                if (name == wanted) ran.push_back(name);
        return ran;
    }

    quortest::TempFolder folder_;
    std::string path_;
    quortest::LogRecorder* log_ = nullptr;
    NoWaker waker_;
    std::uint32_t frontEnd_ = USlotManager::kNoSlotID;
};

// The refusal comes out of the base constructor, so the second object never exists and its
// destructor can't take the first one's entry away.
TEST(ReloaderTest, ASecondReloaderOfOneNameIsRefused) {
    RecordingReloader first("test-duplicate");
    try {
        RecordingReloader second("test-duplicate");
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ("A reload by that name already exists (\"test-duplicate\")", error.what());
    }
    EXPECT_EQ(&first, UReloadManager::GetReloaders().at("test-duplicate"));
}

TEST(ReloaderTest, DestroyingAnUnregisteredReloaderIsLoggedNotThrown) {
    quortest::LogRecorder& log = quortest::RecordAllLogs();
    auto reloader = std::make_unique<RecordingReloader>("test-taken-out");
    // Takes the entry out behind the manager's back, so that the destructor finds nothing to
    // unregister.
    const_cast<UReloadManager::Registry&>(UReloadManager::GetReloaders()).erase("test-taken-out");
    reloader.reset();  // would end the process if the destructor threw
    EXPECT_EQ(1u, log.WithMessage("Could unregister the reload because it was already removed "
                                  "(\"test-taken-out\")")
                      .size());
}

TEST_F(ReloadTest, RunsTclFirstThenTheMatchesInNameOrderEachFailureAlone) {
    // Built out of name order, zulu before alpha, so the order of construction can't produce the
    // expected list.
    RecordingReloader tcl("tcl"), zulu("test-zulu"), alpha("test-alpha");
    ThrowingReloader broken("test-broken", true), odd("test-odd", false);
    WriteConfiguration("<name>First</name><name>Second</name><description>Desc</description>");

    UKernel::Reload("*");

    EXPECT_EQ(
        (std::vector<std::string>{"tcl", "test-alpha", "test-broken", "test-odd", "test-zulu"}),
        Ran({"tcl", "test-alpha", "test-broken", "test-odd", "test-zulu"}));
    EXPECT_EQ(1u, log_->WithMessage("Reloading test-broken failed: boom").size());
    EXPECT_EQ(1u, log_->WithMessage("Reloading test-odd failed, an unknown exception has beep "
                                    "thrown")
                      .size());
    // Test-zulu sorts after both failing reloaders, so its completion shows that neither failure
    // ended the run.
    EXPECT_EQ(1u, log_->WithMessage("Reloading test-zulu complete").size());
    EXPECT_EQ("First", UKernel::GetServerName());
    EXPECT_EQ("Desc", UKernel::GetServerDescription());
    // One note for the whole reload, carrying the pattern, even though two reloaders failed.
    EXPECT_EQ(std::vector<std::string>{"*"}, FrontEndNotes());
}

TEST_F(ReloadTest, PatternsChooseTheReloadersButTheNameIsAlwaysRefreshed) {
    RecordingReloader tcl("tcl"), tracker("test-tracker"), other("test-other");
    const std::vector<std::string> mine{"tcl", "test-tracker", "test-other"};
    struct Case {
        std::string pattern;
        std::vector<std::string> ran;
    };
    // Matching respects case, so "TCL" misses "tcl", and an empty pattern matches no reloader.
    const Case cases[] = {
        {"t*", {"tcl", "test-other", "test-tracker"}},
        {"test-t*", {"test-tracker"}},
        {"TCL", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        gRan.clear();
        // Each case writes a different name. For "TCL" no reloader here runs, yet the server must
        // become "TCL-name".
        WriteConfiguration("<name>" + c.pattern + "-name</name>");
        UKernel::Reload(c.pattern);
        EXPECT_EQ(c.ran, Ran(mine)) << c.pattern;
        EXPECT_EQ(c.pattern + "-name", UKernel::GetServerName()) << c.pattern;
        EXPECT_EQ(std::vector<std::string>{c.pattern}, FrontEndNotes()) << c.pattern;
    }
    WriteConfiguration("<description>no name</description>");
    UKernel::Reload("nothing");
    // A configuration without a name empties the server name instead of leaving the last case's
    // "-name".
    EXPECT_EQ("", UKernel::GetServerName());
}

TEST_F(ReloadTest, ABrokenConfigurationChangesNothing) {
    RecordingReloader tcl("tcl");
    WriteConfiguration("<name>Good</name>");
    UKernel::Reload("*");
    // A copy, so a later change to the manager's configuration would show in the comparison.
    const CXMLSimple::Entries good = UReloadManager::GetConfiguration();
    // Drains the note of the good reload, so the check for no notes below concerns the broken one.
    FrontEndNotes();
    gRan.clear();

    // The closing vek tag is missing, so parsing fails before a reloader can run.
    quortest::WriteFileBytes(path_, "<vek><name>Bad</name>\n");
    EXPECT_THROW(UKernel::Reload("*"), CXML::parse_error);
    EXPECT_TRUE(gRan.empty());
    EXPECT_EQ("Good", UKernel::GetServerName());
    EXPECT_EQ(good, UReloadManager::GetConfiguration());
    EXPECT_TRUE(FrontEndNotes().empty());
    // The single record belongs to the good reload; the broken one must not add another.
    EXPECT_TRUE(log_->WithMessage("Reload complete, switching over").size() == 1);
    bool sawDirectory = false;
    for (const quortest::LogRecord& record : log_->Records())
        if (record.message.rfind("Current working directory: ", 0) == 0) sawDirectory = true;
    EXPECT_TRUE(sawDirectory);
}

}  // namespace
