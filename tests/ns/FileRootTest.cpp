/*
 * Tests how a user's root folder is found from the base-directory and file-root attributes. The
 * cases pin this order: file-root, taken below the base directory unless it is absolute, then
 * Files in the base directory, then Files in the server folder, and otherwise an error. The
 * fixture builds a real folder tree for each case and makes its server folder the current
 * directory, which relative base directories start from. The other tests cover the log record, the
 * number of lookups, the lock and the errors for unknown slots.
 */
#include <gtest/gtest.h>

#include <direct.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/ns/support/FakeUserLookup.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"
#include "kernel/core/PathBase.h"
#include "ns/FileRoot.h"
#include "ns/Item.h"

namespace {

using quortest::FakeUserLookup;
using quortest::TempFolder;
using quortest::ThrownMessage;

constexpr std::uint32_t kSlot = 3;

std::string CurrentDirectory() {
    char path[1024] = {};
    return _getcwd(path, sizeof path) != nullptr ? path : "";
}

// "{C}" stands for the case's own folder.
std::string Expand(std::string text, const std::string& caseFolder) {
    // Each pass searches from the start again, so the loop ends only because caseFolder does not
    // itself contain the marker. Text without it, such as "Mine", comes back unchanged.
    const std::string marker = "{C}";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker))
        text.replace(at, marker.size(), caseFolder);
    return text;
}

// Each case builds its tree in a folder of its own, whose "server" folder
// becomes the server base folder.
class FileRootTest : public quortest::RecordingLogTest {
protected:
    // Windows does not remove a folder that is a process's current directory, so the test leaves
    // it before temp_ is destroyed. The second Init follows the change of directory so that later
    // tests do not keep a case's base folder.
    void TearDown() override {
        _chdir(startDirectory_.c_str());
        UPathBase::Init();
        RecordingLogTest::TearDown();
    }

    // List parents before their children in folders, since _mkdir makes one level at a time. The
    // entries in files exist on disk without being folders, which is what the fallback cases need.
    std::string MakeCase(const std::vector<std::string>& folders,
                         const std::vector<std::string>& files) {
        const std::string caseFolder = temp_.Join("case" + std::to_string(++cases_));
        _mkdir(caseFolder.c_str());
        _mkdir((caseFolder + "\\server").c_str());
        for (const std::string& folder : folders) _mkdir((caseFolder + "\\" + folder).c_str());
        for (const std::string& file : files)
            quortest::WriteFileBytes(caseFolder + "\\" + file, "not a folder");
        // Init has to come after the change of directory, or the base folder would still be that
        // of the previous case.
        _chdir((caseFolder + "\\server").c_str());
        UPathBase::Init();
        return caseFolder;
    }

    // Read while the fixture is constructed, before MakeCase first changes the directory.
    const std::string startDirectory_ = CurrentDirectory();
    TempFolder temp_;
    FakeUserLookup users_;
    int cases_ = 0;
};

TEST_F(FileRootTest, CandidatesInOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> folders, files;
        std::string baseDirectory, fileRoot, root;
    };
    // Most rows also hold a folder that must lose: "relative file-root" has home\Files as well,
    // yet home\Mine wins. In the last row both Files entries are files, and home\Gone is not tried
    // because no file-root names it.
    const Case cases[] = {
        {"no file-root", {"home", "home\\Files"}, {}, "{C}\\home", "", "{C}\\home\\Files"},
        {"absolute file-root", {"home", "home\\Files", "shared"}, {}, "{C}\\home", "{C}\\shared",
         "{C}\\shared"},
        {"relative file-root", {"home", "home\\Files", "home\\Mine"}, {}, "{C}\\home", "Mine",
         "{C}\\home\\Mine"},
        {"file-root names a file", {"home", "home\\Files"}, {"home\\Mine"}, "{C}\\home", "Mine",
         "{C}\\home\\Files"},
        {"file-root names nothing", {"home", "home\\Files"}, {}, "{C}\\home", "Gone",
         "{C}\\home\\Files"},
        {"no base-directory", {"server\\Files"}, {}, "", "", "{C}\\server\\Files"},
        {"relative base-directory", {"server\\ann", "server\\ann\\Files"}, {}, "ann", "",
         "{C}\\server\\ann\\Files"},
        {"relative base and file-root", {"server\\ann", "server\\ann\\Files", "server\\ann\\Mine"},
         {}, "ann", "Mine", "{C}\\server\\ann\\Mine"},
        {"base without Files", {"home", "server\\Files"}, {}, "{C}\\home", "Gone",
         "{C}\\server\\Files"},
        {"Files is a file", {"home", "server\\Files"}, {"home\\Files"}, "{C}\\home", "",
         "{C}\\server\\Files"},
        {"nothing to be found", {"home", "home\\Gone"}, {"home\\Files", "server\\Files"},
         "{C}\\home", "", "Can't find root directory"},
    };
    for (const Case& c : cases) {
        const std::string caseFolder = MakeCase(c.folders, c.files);
        users_.users[kSlot].attributes = {{"base-directory", Expand(c.baseDirectory, caseFolder)},
                                          {"file-root", Expand(c.fileRoot, caseFolder)}};
        // The root found is thrown as a message, so one comparison serves both outcomes: a path,
        // or the text of the error GetFileRoot throws itself.
        EXPECT_EQ(ThrownMessage([&] { throw std::runtime_error(UNS::GetFileRoot(kSlot)); }),
                  Expand(c.root, caseFolder))
            << c.what;
    }
}

TEST_F(FileRootTest, AMissingRootIsLoggedAndFailsEveryResolution) {
    const std::string caseFolder = MakeCase({"home"}, {});
    users_.users[kSlot].attributes = {{"base-directory", caseFolder + "\\home"}};
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([] { UNS::GetFileRoot(kSlot); }),
              "Can't find root directory");
    EXPECT_EQ(ThrownMessage([] { UNS::ResolveUserPath(kSlot, "\\"); }),
              "Can't find root directory");
    // One record comes from GetFileRoot and one from ResolveUserPath, so a repeated failure is
    // logged again.
    ASSERT_EQ(recorder().WithMessage("Can't find root directory").size(), 2u);
    const quortest::LogRecord record = recorder().WithMessage("Can't find root directory")[0];
    EXPECT_EQ(record.level, ULog::kLevelDebug);
    EXPECT_EQ(record.facility, ULog::kFacilityUser);
    // rfind from position 0 tests for a prefix; what follows "FileRoot:" is left open.
    EXPECT_EQ(record.source.rfind("FileRoot:", 0), 0u) << record.source;
}

// Counts the lookups of a user: single attributes and whole sets.
class LookupCountingLookup : public FakeUserLookup {
public:
    // Both overrides count before they delegate, so a lookup that throws is counted too.
    std::string GetAttribute(std::uint32_t slotID, const std::string& attribute) override {
        ++single;
        return FakeUserLookup::GetAttribute(slotID, attribute);
    }
    std::map<std::string, std::string> GetAttributes(std::uint32_t slotID) override {
        ++whole;
        return FakeUserLookup::GetAttributes(slotID);
    }
    int single = 0;
    int whole = 0;
};

// The base folder and the root are of one login: both come from one lookup,
// and no lock is left held.
TEST(FileRootLockTest, BothAttributesComeFromOneLookup) {
    TempFolder temp;
    _mkdir(temp.Join("Files").c_str());
    _mkdir(temp.Join("Mine").c_str());
    LookupCountingLookup users;
    users.users[kSlot].attributes = {{"base-directory", temp.Path()}, {"file-root", "Mine"}};
    EXPECT_EQ(UNS::GetFileRoot(kSlot), temp.Join("Mine"));
    EXPECT_EQ(users.whole, 1);
    EXPECT_EQ(users.single, 0);
    EXPECT_EQ(users.LockDepth(), 0);
    // Slot 4 has no user, so this checks that the lock is also released when the lookup throws.
    EXPECT_THROW(UNS::GetFileRoot(kSlot + 1), std::logic_error);
    EXPECT_EQ(users.LockDepth(), 0);
}

TEST(FileRootUnknownSlotTest, FailsWithTheUserListsTexts) {
    const std::string attribute = "Can't get attribute: no such slot ID";
    const std::string privilege = "Can't check existence of privilege: no such slot ID";
    // The two texts show which step fails first. Resolving a path for slot 42 stops at its
    // privileges, while slot 0 gets past them and fails at the attributes, as GetFileRoot does for
    // both slots.
    auto unknownSlotTexts = [&] {
        EXPECT_EQ(quortest::TextOf<std::logic_error>([] { UNS::GetFileRoot(0); }), attribute);
        EXPECT_EQ(quortest::TextOf<std::logic_error>([] { UNS::GetFileRoot(42); }), attribute);
        EXPECT_EQ(quortest::TextOf<std::logic_error>([] { UNS::ResolveUserPath(0, "\\"); }),
                  attribute);
        EXPECT_EQ(quortest::TextOf<std::logic_error>([] { UNS::ResolveUserPath(42, "\\"); }),
                  privilege);
    };
    {
        // The fake lives only in this block, so the second run below meets no user list and must
        // give the same texts.
        SCOPED_TRACE("a user list without the slot");
        FakeUserLookup users;
        unknownSlotTexts();
    }
    SCOPED_TRACE("before any user list");
    unknownSlotTexts();
}

TEST(NotAFolderTest, NamesTheItem) {
    EXPECT_STREQ(UNS::not_a_folder("Readme.txt").what(), "Readme.txt is not a folder");
}

}  // namespace
