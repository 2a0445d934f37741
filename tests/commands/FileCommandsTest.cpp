#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "commands/CommandManager.h"
#include "commands/CreditCommands.h"
#include "commands/FileChangeCommands.h"
#include "commands/FileCommandWords.h"
#include "commands/FileCommands.h"
#include "kernel/object/Shared.h"
#include "kernel/stream/Stream.h"
#include "ns/FileRoot.h"
#include "ns/Item.h"
#include "ns/OpenMode.h"
#include "services/CreditsManager.h"
#include "tests/commands/FileUsersTest.h"
#include "tests/ns/support/TestPermissions.h"
#include "tests/support/MemoryStream.h"

namespace {

using quortest::Ran;

StringVector SortedLines(const std::string& text) {
    StringVector lines;
    Split(text, "\n", lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

using FileCommandsTest = quortest::FileUsersTest;

TEST_F(FileCommandsTest, TheFileAndCreditSetCompletesTheCommandTable) {
    quortest::ExpectBound({
        {"ls", typeid(NSCommands::CmdLS), "general"},
        {"cat", typeid(NSCommands::CmdCat), "general"},
        {"getinfo", typeid(NSCommands::CmdGetInfo), "general"},
        {"rm", typeid(NSCommands::CmdDelete), "general"},
        {"rename", typeid(NSCommands::CmdRename), "general"},
        {"mv", typeid(NSCommands::CmdMove), "general"},
        {"cp", typeid(NSCommands::CmdCopy), "general"},
        {"ln", typeid(NSCommands::CmdLink), "general"},
        {"mkdir", typeid(NSCommands::CmdCreateFolder), "general"},
        {"comment", typeid(NSCommands::CmdComment), "general"},
        {"put", typeid(NSCommands::CmdPut), "general"},
        {"refund", typeid(NSCommands::CmdRefund), "admin"},
        {"givecredits", typeid(NSCommands::CmdGiveCredit), "admin"},
        {"setratio", typeid(NSCommands::CmdSetRatio), "admin"},
    });
    EXPECT_EQ(UCommandManager::GetNames().size(), 55u);
    EXPECT_EQ(UCommandManager::GetClasses(), (UCommandManager::CCategoryCounts{{"admin", 18}, {"general", 37}}));
    const std::vector<std::string> names = UCommandManager::GetNames();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(UCommandManager::GetNonAmbiguousName("c"), "cat");
    EXPECT_EQ(UCommandManager::GetNonAmbiguousName("cre"), "createaccount");
    EXPECT_EQ(UCommandManager::GetNonAmbiguousName(""), "banip");
}

TEST_F(FileCommandsTest, LsListsTheVisibleEntriesFoldersMarked) {
    const Ran usage = Run(Guest(), "ls");
    EXPECT_EQ(usage.code, 0);
    EXPECT_EQ(usage.text, "Usage: /ls <folder>");

    const Ran docs = Run(Guest(), "ls Docs");
    EXPECT_EQ(docs.code, 0);
    EXPECT_EQ(SortedLines(docs.text), (StringVector{"  report.txt", "\xA7 Notes"}));
    const Ran empty = Run(Guest(), "ls Uploads");
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.text, "");

    // The root, however typed: no hidden entry, every line marked.
    for (const char* line : {"ls \\", "ls '\\\\'", "ls ''", "ls \\\\\\\\"}) {
        const Ran root = Run(Guest(), line);
        EXPECT_EQ(root.code, 0) << line;
        const StringVector lines = SortedLines(root.text);
        for (const char* entry : {"\xA7 Docs", "\xA7 Drop Box", "\xA7 Uploads", "\xA7 Docs.lnk", "  Readme.txt",
                                  "  Archive.zip", "  Gone.lnk"})
            EXPECT_EQ(std::count(lines.begin(), lines.end(), entry), 1) << line << ": " << entry;
        for (const std::string& entry : lines) {
            EXPECT_TRUE(HasPrefix(entry, "\xA7 ") || HasPrefix(entry, "  ")) << entry;
            EXPECT_EQ(entry.find(" ."), std::string::npos) << entry;
        }
    }
}

TEST_F(FileCommandsTest, PathsAreTheUsersOwnUnderTheNamespacesNameRules) {
    const struct {
        const char* line;
        std::int32_t code;
        const char* text;
    } cases[] = {
        {"ls 'Docs\\Notes'", 0, "  deep.txt"},
        {"ls Docs\\\\Notes", 0, "  deep.txt"},
        {"ls \"\\\\Docs\\\\\\\\Notes\\\\\"", 0, "  deep.txt"},
        {"ls Docs\\Notes", -40, "Command failed: No subitems with that name found"},  // the escape ate it
        {"ls Readme.txt", -40, "Command failed: Not a folder: Readme.txt"},
        {"ls 'Readme.txt\\x'", -40, "Command failed: Readme.txt is not a folder"},
        {"ls .hidden", -40, "Command failed: Access denied to item: .hidden"},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(Guest(), c.line);
        EXPECT_EQ(ran.code, c.code) << c.line;
        EXPECT_EQ(ran.text, c.text) << c.line;
    }
    // Nothing outside the root: parents, drives and other separators fail.
    for (const char* line : {"ls ..", "ls '..\\'", "ls 'Docs\\..\\..'", "ls 'C:\\'", "ls C:", "ls 'Docs/../..'",
                             "ls 'Docs\\.'"}) {
        const Ran ran = Run(Guest(), line);
        EXPECT_EQ(ran.code, UCommandManager::kCommandFailed) << line;
        EXPECT_EQ(ran.text.find("deep.txt"), std::string::npos) << line;
        EXPECT_EQ(ran.text.find("Readme"), std::string::npos) << line;
    }
}

TEST_F(FileCommandsTest, CatShowsSmallFilesAndChargesTheirSize) {
    GrantChatter({"download-files"});
    const Ran ran = Run(Chatter(), "cat Readme.txt");
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.text, quortest::kReadmeBytes);
    EXPECT_EQ(Counter(Chatter(), "bytes-downloaded"), 16);

    tree_.AddFile("Uploads\\limit.txt", std::string(16384, 'x'));
    tree_.AddFile("Uploads\\over.txt", std::string(16385, 'x'));
    tree_.AddFile("Uploads\\empty.txt");
    const Ran limit = Run(Chatter(), "cat 'Uploads\\limit.txt'");
    EXPECT_EQ(limit.code, 0);
    EXPECT_EQ(limit.text, std::string(16384, 'x'));
    EXPECT_EQ(Counter(Chatter(), "bytes-downloaded"), 16 + 16384);
    const Ran over = Run(Chatter(), "cat 'Uploads\\over.txt'");
    EXPECT_EQ(over.code, -2);
    EXPECT_EQ(over.text, "File is too big for /cat, consider a real-world application to view the file");
    const Ran empty = Run(Chatter(), "cat 'Uploads\\empty.txt'");
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(Counter(Chatter(), "bytes-downloaded"), 16 + 16384);
}

TEST_F(FileCommandsTest, CatRefusals) {
    GrantChatter({"download-files"});
    ExpectRuns({
        {Guest(), "cat", -1, "Usage: /cat <file>"},
        {Guest(), "cat nowhere", -1, "Permission denied, you need privilege: download-files"},
        {Chatter(), "cat Docs", -1, "Item is not a file"},
        {Chatter(), "cat Gone.lnk", -1, "Item is not a file"},
        {Chatter(), "cat 'Drop Box\\coming.txt.ilc'", -1, "Permission denied, you need privilege: view-drop-boxes"},
        {Chatter(), "cat 'Drop Box\\done.txt'", -40, "Command failed: Access denied to item: done.txt"},
    });
    const Ran admin = Run(Admin(), "cat 'Drop Box\\done.txt'");
    EXPECT_EQ(admin.text, "done");
    EXPECT_EQ(Counter(Chatter(), "bytes-downloaded"), 0);
}

TEST_F(FileCommandsTest, CatBeyondTheQuotaChargesNothing) {
    GrantChatter({"download-files"});
    UCreditsManager::Credit(Chatter(), 10);
    UCreditsManager::SetRatio(Chatter(), 1);
    const Ran ran = Run(Chatter(), "cat Readme.txt");
    EXPECT_EQ(ran.code, UCommandManager::kCommandFailed);
    EXPECT_EQ(ran.text, "Command failed: Not enough credits");
    EXPECT_EQ(Counter(Chatter(), "bytes-downloaded"), 0);
    EXPECT_EQ(Run(Chatter(), "cat 'Docs\\report.txt'").text, "figures");
    EXPECT_EQ(Counter(Chatter(), "bytes-downloaded"), 7);
}

// A file whose data fork reads from memory and fails from a given byte on,
// or can't be opened at all.
class CFailingFile : public UNS::CFile {
public:
    class CStream : public quortest::CMemoryStream {
    public:
        CStream(const std::string& bytes, std::uint64_t failFrom) : CMemoryStream(bytes), failFrom_(failFrom) {}
        void Read(u64& count, void* buffer) override {
            if (position >= failFrom_) throw std::runtime_error("read failed");
            CMemoryStream::Read(count, buffer);
        }

    private:
        std::uint64_t failFrom_;
    };

    CFailingFile(const std::string& bytes, std::uint64_t failFrom, bool opens)
        : CFile(quortest::MakePermissions().Get(), "\\", "failing.txt"), bytes_(bytes), failFrom_(failFrom),
          opens_(opens) {}

    UNS::ItemTime GetAccessTime() override { return 0; }
    UNS::ItemTime GetCreationTime() override { return 0; }
    UNS::ItemTime GetModificationTime() override { return 0; }
    std::string GetComments() override { return {}; }
    std::uint64_t GetDataForkSize() override { return bytes_.size(); }
    UNS::CStream* OpenDataFork(std::uint8_t) override {
        if (!opens_) throw std::runtime_error("can't open");
        return new CStream(bytes_, failFrom_);
    }
    std::uint64_t GetResourceForkSize() override { return 0; }
    UNS::CStream* OpenResourceFork(std::uint8_t) override { throw std::runtime_error("no resource fork"); }

private:
    std::string bytes_;
    std::uint64_t failFrom_;
    bool opens_;
};

// A read that fails half way shows what was read, says so, and takes back
// the charge for the rest; a fork that can't be opened is charged nothing.
TEST_F(FileCommandsTest, ATruncatedReadIsReportedAndTheUnsentBytesRefunded) {
    const std::string bytes = std::string(1024, 'a') + std::string(1976, 'b');
    const struct {
        std::uint64_t failFrom;
        std::int32_t code;
        std::string text;
        long long charged;
    } cases[] = {
        {1024, -1, std::string(1024, 'a') + "\nCouldn't read the whole file: 1024 of 3000 bytes shown", 1024},
        {0, -1, "Couldn't read the whole file: 0 of 3000 bytes shown", 0},
        {3000, 0, bytes, 3000},
    };
    long long total = 0;
    for (const auto& c : cases) {
        const CSharedPtr<CFailingFile> file(new CFailingFile(bytes, c.failFrom, true));
        Cmd::CCommand::StringOutput output("\n");
        EXPECT_EQ(NSCommands::CmdCat::ShowCharged(Chatter(), *file, bytes.size(), output), c.code) << c.failFrom;
        EXPECT_EQ(output.GetText(), c.text) << c.failFrom;
        EXPECT_EQ(Counter(Chatter(), "bytes-downloaded"), total += c.charged) << c.failFrom;
    }
    const CSharedPtr<CFailingFile> closed(new CFailingFile(bytes, 0, false));
    Cmd::CCommand::StringOutput output("\n");
    EXPECT_THROW(NSCommands::CmdCat::ShowCharged(Chatter(), *closed, bytes.size(), output), std::runtime_error);
    EXPECT_EQ(output.GetText(), "");
    EXPECT_EQ(Counter(Chatter(), "bytes-downloaded"), total);
}

// ctime's layout of a time that already counts local seconds.
TEST(FileCommandTimes, AreWrittenInTheLayoutOfCtime) {
    const struct {
        UNS::ItemTime time;
        const char* text;
    } cases[] = {
        {0, "Thu Jan  1 00:00:00 1970"},
        {-1, "Wed Dec 31 23:59:59 1969"},
        {951782400, "Tue Feb 29 00:00:00 2000"},
        {1000000000, "Sun Sep  9 01:46:40 2001"},
        {2147483648LL, "Tue Jan 19 03:14:08 2038"},
        {4102444800LL, "Fri Jan  1 00:00:00 2100"},
    };
    for (const auto& c : cases) EXPECT_EQ(NSCommands::TimeText(c.time), c.text) << c.time;
}

TEST_F(FileCommandsTest, GetInfoDescribesEachKind) {
    const Ran usage = Run(Guest(), "getinfo");
    EXPECT_EQ(usage.code, -1);
    EXPECT_EQ(usage.text, "Usage: /getinfo <item>");

    // The file system keeps no creation time of its own here.
    const CSharedPtr<UNS::CItem> readme(UNS::ResolveUserPath(Admin(), "Readme.txt"));
    readme->SetModificationTime(1000000000);
    readme->SetAccessTime(951782400);  // 29 Feb 2000
    const Ran file = Run(Guest(), "getinfo Readme.txt");
    EXPECT_EQ(file.code, 0);
    StringVector lines;
    Split(file.text, "\n", lines);
    ASSERT_EQ(lines.size(), 11u) << file.text;
    EXPECT_TRUE(file.text.back() == '\n') << "the empty comment line";
    lines[4] = lines[4].substr(0, 22);
    EXPECT_EQ(lines, (StringVector{"Name:                 Readme.txt", "Item type:            file",
                                   "Type/creator:         ????/????", "Mime type:            application/octet-stream",
                                   "Creation time:        ", "Modification time:    Sun Sep  9 01:46:40 2001",
                                   "Access time:          Tue Feb 29 00:00:00 2000", "File length:          16",
                                   "Data fork length:     16", "Resource fork length: 0", "Comments:"}));

    const std::regex time("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
    const std::string anyTimes = "Creation time:        (.*)\nModification time:    (.*)\nAccess time:          (.*)\n";
    const struct {
        const char* line;
        std::string pattern;
    } cases[] = {
        {"getinfo 'Docs\\report.txt'", "Name:                 report.txt\nItem type:            file\n"
                                       "Type/creator:         TEXT/ttxt\nMime type:            application/octet-stream\n" +
                                           anyTimes +
                                           "File length:          26\nData fork length:     7\n"
                                           "Resource fork length: 19\nComments:\nQuarterly figures"},
        // The side folder counts, hidden as it is.
        {"getinfo Docs", "Name:                 Docs\nItem type:            folder\n"
                         "Type/creator:         fldr/" + std::string(4, '\0') +
                             "\nMime type:            x-folder/folder\n" + anyTimes +
                             "Sub items count:      3\nComments:\n"},
        {"getinfo Gone.lnk", "Name:                 Gone.lnk\nItem type:            unresolved\n"
                             "Type/creator:         alis/fndr\nMime type:            x-shortcut/unresolved\n" +
                                 anyTimes + "Comments:\n"},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(Guest(), c.line);
        EXPECT_EQ(ran.code, 0) << c.line;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(ran.text, match, std::regex(c.pattern))) << c.line << ":\n" << ran.text;
        for (std::size_t n = 1; n <= 3; ++n)
            EXPECT_TRUE(std::regex_match(match[n].str(), time)) << c.line << ": " << match[n].str();
    }
}

}  // namespace
