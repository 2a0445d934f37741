#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
// windows.h renames the items' CreateFile.
#undef CreateFile

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"
#include "tests/ns/support/ItemTestSupport.h"
#include "tests/ns/support/ShellFolderStub.h"
#include "tests/ns/support/TestPermissions.h"
#include "kernel/object/Shared.h"
#include "ns/Item.h"
#include "ns/Permissions.h"
#include "ns/win32/NamespaceServicesWin32.h"
#include "ns/win32/PIDL.h"

namespace {

using ::testing::StartsWith;
using quortest::PathExists;
using quortest::ReadFileBytes;
using quortest::TempFolder;
using quortest::ThrownMessage;
using quortest::WriteFileBytes;
using UNS::ItemTime;
namespace NS = UNS::Win32;

constexpr int kMove = 1;
constexpr int kCopy = 2;
constexpr std::uint64_t kEpochFileTime = 116444736000000000ULL;
constexpr std::uint64_t kUnitsPerSecond = 10000000;

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A destination folder at a path: its side folder is made as the folder
// item makes it (only with the option on) and found only when it exists.
// Counts its live objects, so a test sees every side folder given back.
class CTestFolder : public UNS::CFolder {
public:
    static int live;

    CTestFolder(UNS::CPermissions* permissions, const std::string& path)
        : CFolder(permissions, "\\", path.substr(path.rfind('\\') + 1)), path_(path) {
        ++live;
    }
    ~CTestFolder() override { --live; }

    std::string GetFSPath() override { return path_; }
    CFolder* GetAppleDoubleFolder(bool create) override {
        const std::string side = path_ + "\\.AppleDouble";
        if (create && UNS::CreateAppleDoubleFilesIfNeeded()) CreateDirectoryA(side.c_str(), nullptr);
        if (!IsFolder(side)) throw std::runtime_error("No subitems with that name found");
        return new CTestFolder(GetPermissions(), side);
    }

    ItemTime GetAccessTime() override { return 0; }
    ItemTime GetCreationTime() override { return 0; }
    ItemTime GetModificationTime() override { return 0; }
    std::string GetComments() override { return {}; }
    void CreateFolder(const std::string&) override { Refuse("CreateFolder "); }
    void CreateFile(const std::string&) override { Refuse("CreateFile "); }
    std::uint32_t CountSubItems() override { Refuse("CountSubItems "); }
    CItem* GetSubItem(const std::string&, bool) override { Refuse("GetSubItem "); }
    std::vector<CSharedPtr<CItem>> GetSubItems() override { Refuse("GetSubItems "); }
    void MakeFolder(const std::string&) override { Refuse("MakeFolder "); }
    UNS::CAppleDoubleReader* GetAppleDoubleReader(const std::string&, bool) override {
        Refuse("GetAppleDoubleReader ");
    }
    void* GetShellFolder() override { return nullptr; }

private:
    std::string path_;
};

int CTestFolder::live = 0;

// A temporary folder with files, side files and destination folders.
class NamespaceServicesTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(0, CTestFolder::live) << "a side folder was not given back";
    }

    std::string Folder(const std::string& relative) {
        const std::string path = temp.Join(relative);
        CreateDirectoryA(path.c_str(), nullptr);
        return path;
    }
    static std::string SideFolderOf(const std::string& folder) { return folder + "\\.AppleDouble"; }
    static std::string SideFileOf(const std::string& folder, const std::string& name) {
        return SideFolderOf(folder) + "\\" + name;
    }
    // folder\name holding "data:" + name, with a side file holding
    // "side:" + name when asked.
    static std::string MakeFile(const std::string& folder, const std::string& name, bool side) {
        WriteFileBytes(folder + "\\" + name, "data:" + name);
        if (side) {
            CreateDirectoryA(SideFolderOf(folder).c_str(), nullptr);
            WriteFileBytes(SideFileOf(folder, name), "side:" + name);
        }
        return folder + "\\" + name;
    }
    CSharedPtr<CTestFolder> Destination(const std::string& path) {
        return CSharedPtr<CTestFolder>(new CTestFolder(permissions.Get(), path));
    }

    TempFolder temp;
    const CSharedPtr<UNS::CPermissions> permissions = quortest::MakePermissions();
};

TEST_F(NamespaceServicesTest, SideFilePathIsInTheHiddenFolderBesideTheFile) {
    EXPECT_EQ("D:\\x\\.AppleDouble\\a.txt", NS::SideFilePath("D:\\x\\a.txt"));
    EXPECT_EQ("D:\\.AppleDouble\\a.txt", NS::SideFilePath("D:\\a.txt"));
    EXPECT_THROW(NS::SideFilePath("a.txt"), std::length_error);
}

TEST_F(NamespaceServicesTest, DeleteTakesTheSideFileAfterTheFile) {
    const std::string folder = Folder("x");
    const std::string with = MakeFile(folder, "with.txt", true);
    const std::string without = MakeFile(folder, "without.txt", false);
    const std::string other = MakeFile(folder, "other.txt", true);

    NS::DeleteFileAndSideFile(with);
    NS::DeleteFileAndSideFile(without);

    EXPECT_FALSE(PathExists(with));
    EXPECT_FALSE(PathExists(SideFileOf(folder, "with.txt")));
    EXPECT_FALSE(PathExists(without));
    EXPECT_TRUE(PathExists(SideFileOf(folder, "other.txt")));
}

TEST_F(NamespaceServicesTest, AFailedDeleteLeavesTheSideFile) {
    const std::string folder = Folder("x");
    MakeFile(folder, "gone.txt", true);
    DeleteFileA((folder + "\\gone.txt").c_str());

    EXPECT_THROW(NS::DeleteFileAndSideFile(folder + "\\gone.txt"), std::runtime_error);
    EXPECT_EQ("side:gone.txt", ReadFileBytes(SideFileOf(folder, "gone.txt")));
}

TEST_F(NamespaceServicesTest, RenameCarriesTheSideFileAlong) {
    const std::string folder = Folder("x");
    MakeFile(folder, "a.txt", true);
    MakeFile(folder, "plain.txt", false);

    NS::RenameFileAndSideFile(folder + "\\a.txt", "b.txt");
    NS::RenameFileAndSideFile(folder + "\\plain.txt", "plainer.txt");

    EXPECT_FALSE(PathExists(folder + "\\a.txt"));
    EXPECT_EQ("data:a.txt", ReadFileBytes(folder + "\\b.txt"));
    EXPECT_FALSE(PathExists(SideFileOf(folder, "a.txt")));
    EXPECT_EQ("side:a.txt", ReadFileBytes(SideFileOf(folder, "b.txt")));
    EXPECT_EQ("data:plain.txt", ReadFileBytes(folder + "\\plainer.txt"));
    EXPECT_FALSE(PathExists(SideFileOf(folder, "plainer.txt")));
}

TEST_F(NamespaceServicesTest, ASideFileThatCannotFollowDoesNotFailTheRename) {
    const std::string folder = Folder("x");
    MakeFile(folder, "a.txt", true);
    // A stray side file already holds the new name: never replaced.
    WriteFileBytes(SideFileOf(folder, "b.txt"), "stray");

    NS::RenameFileAndSideFile(folder + "\\a.txt", "b.txt");

    EXPECT_EQ("data:a.txt", ReadFileBytes(folder + "\\b.txt"));
    EXPECT_EQ("side:a.txt", ReadFileBytes(SideFileOf(folder, "a.txt")));
    EXPECT_EQ("stray", ReadFileBytes(SideFileOf(folder, "b.txt")));
}

TEST_F(NamespaceServicesTest, AFailedRenameLeavesTheSideFile) {
    const std::string folder = Folder("x");
    MakeFile(folder, "a.txt", true);
    MakeFile(folder, "b.txt", false);

    EXPECT_THROW(NS::RenameFileAndSideFile(folder + "\\a.txt", "b.txt"), std::runtime_error);

    EXPECT_EQ("data:a.txt", ReadFileBytes(folder + "\\a.txt"));
    EXPECT_EQ("data:b.txt", ReadFileBytes(folder + "\\b.txt"));
    EXPECT_EQ("side:a.txt", ReadFileBytes(SideFileOf(folder, "a.txt")));
    EXPECT_FALSE(PathExists(SideFileOf(folder, "b.txt")));
}

TEST_F(NamespaceServicesTest, RenamesRefuseNamesThatLeaveTheFolderOrMakeALink) {
    const std::string folder = Folder("x");
    Folder("x\\sub");
    const std::string file = MakeFile(folder, "a.txt", true);
    for (const char* name : {"..\\a.txt", "sub\\a.txt", "b.lnk", ".."}) {
        EXPECT_THROW(NS::RenameFileAndSideFile(file, name), UNS::access_denied) << name;
        EXPECT_THROW(NS::RenameItem(folder + "\\sub", name), UNS::access_denied) << name;
    }
    EXPECT_TRUE(PathExists(file));
    EXPECT_TRUE(PathExists(SideFileOf(folder, "a.txt")));
    EXPECT_TRUE(IsFolder(folder + "\\sub"));
    EXPECT_FALSE(PathExists(temp.Join("a.txt")));
}

TEST_F(NamespaceServicesTest, APathWithoutSeparatorIsRefusedBeforeAnythingChanges) {
    MakeFile(temp.Path(), "a.txt", true);
    Folder("sub");
    {
        // Relative paths name entries of the current directory.
        const quortest::CurrentDirectory inTemp(temp.Path());
        EXPECT_THROW(NS::RenameFileAndSideFile("a.txt", "b.txt"), std::length_error);
        EXPECT_THROW(NS::RenameItem("sub", "other"), std::length_error);
    }
    EXPECT_TRUE(PathExists(temp.Join("a.txt")));
    EXPECT_TRUE(PathExists(SideFileOf(temp.Path(), "a.txt")));
    EXPECT_FALSE(PathExists(temp.Join("b.txt")));
    EXPECT_TRUE(IsFolder(temp.Join("sub")));
    EXPECT_FALSE(PathExists(temp.Join("other")));
}

TEST_F(NamespaceServicesTest, FoldersAreRenamedWithoutSideFileStep) {
    const std::string folder = Folder("x");
    Folder("x\\old");
    // A side file of the folder's name is not the folder's: it stays.
    MakeFile(folder, "stray", true);
    DeleteFileA((folder + "\\stray").c_str());
    MoveFileA(SideFileOf(folder, "stray").c_str(), SideFileOf(folder, "old").c_str());

    NS::RenameItem(folder + "\\old", "new");

    EXPECT_TRUE(IsFolder(folder + "\\new"));
    EXPECT_FALSE(PathExists(folder + "\\old"));
    EXPECT_EQ("side:stray", ReadFileBytes(SideFileOf(folder, "old")));
    EXPECT_FALSE(PathExists(SideFileOf(folder, "new")));
    EXPECT_THROW(NS::RenameItem(folder + "\\old", "again"), std::runtime_error);
}

TEST_F(NamespaceServicesTest, MoveAndCopyCarryTheSideFileWhereTheDestinationHasRoomForIt) {
    struct Case {
        const char* what;
        int mode;
        bool option;
        bool destinationHasSideFolder;
        bool sideFileArrives;
    };
    const Case cases[] = {
        {"move, option off, no side folder", kMove, false, false, false},
        {"move, option on, no side folder", kMove, true, false, true},
        {"move, option off, side folder", kMove, false, true, true},
        {"copy, option off, no side folder", kCopy, false, false, false},
        {"copy, option on, no side folder", kCopy, true, false, true},
        {"copy, option off, side folder", kCopy, false, true, true},
        {"any other mode copies", 7, true, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string from = Folder("from" + std::to_string(n));
        const std::string to = Folder("to" + std::to_string(n++));
        if (c.destinationHasSideFolder) CreateDirectoryA(SideFolderOf(to).c_str(), nullptr);
        const std::string file = MakeFile(from, "a.txt", true);
        const quortest::ScopedOption option(quortest::kCreateSideFilesOption, c.option ? "1" : "0");

        NS::MoveOrCopyFile(file, Destination(to).Get(), c.mode);

        EXPECT_EQ("data:a.txt", ReadFileBytes(to + "\\a.txt"));
        EXPECT_EQ(c.mode != kMove, PathExists(file));
        EXPECT_EQ(c.sideFileArrives, PathExists(SideFileOf(to, "a.txt")));
        EXPECT_EQ(c.sideFileArrives || c.destinationHasSideFolder, IsFolder(SideFolderOf(to)));
        const bool sideFileStays = c.mode != kMove || !c.sideFileArrives;
        EXPECT_EQ(sideFileStays, PathExists(SideFileOf(from, "a.txt")));
        if (c.sideFileArrives) {
            EXPECT_EQ("side:a.txt", ReadFileBytes(SideFileOf(to, "a.txt")));
        }
        EXPECT_EQ(0, CTestFolder::live);
    }
}

TEST_F(NamespaceServicesTest, AFileWithoutSideFileMakesNoSideFolder) {
    const quortest::ScopedOption option(quortest::kCreateSideFilesOption, "1");
    const std::string from = Folder("from");
    const std::string to = Folder("to");
    NS::MoveOrCopyFile(MakeFile(from, "moved.txt", false), Destination(to).Get(), kMove);
    NS::MoveOrCopyFile(MakeFile(from, "copied.txt", false), Destination(to).Get(), kCopy);

    EXPECT_TRUE(PathExists(to + "\\moved.txt"));
    EXPECT_TRUE(PathExists(to + "\\copied.txt"));
    EXPECT_FALSE(PathExists(SideFolderOf(to)));
}

TEST_F(NamespaceServicesTest, AFailedMoveOrCopyLeavesTheSideFileAndTheDestination) {
    const quortest::ScopedOption option(quortest::kCreateSideFilesOption, "1");
    const std::string from = Folder("from");
    const std::string to = Folder("to");
    const std::string file = MakeFile(from, "a.txt", true);
    WriteFileBytes(to + "\\a.txt", "already there");

    for (int mode : {kMove, kCopy}) {
        EXPECT_THROW(NS::MoveOrCopyFile(file, Destination(to).Get(), mode), std::runtime_error);
        EXPECT_EQ("already there", ReadFileBytes(to + "\\a.txt"));
        EXPECT_EQ("data:a.txt", ReadFileBytes(file));
        EXPECT_EQ("side:a.txt", ReadFileBytes(SideFileOf(from, "a.txt")));
        EXPECT_FALSE(PathExists(SideFolderOf(to)));
    }
}

TEST_F(NamespaceServicesTest, ASideFileThatCannotFollowDoesNotFailTheMoveOrCopy) {
    const std::string from = Folder("from");
    const std::string to = Folder("to");
    CreateDirectoryA(SideFolderOf(to).c_str(), nullptr);
    WriteFileBytes(SideFileOf(to, "moved.txt"), "stray");
    WriteFileBytes(SideFileOf(to, "copied.txt"), "stray");

    NS::MoveOrCopyFile(MakeFile(from, "moved.txt", true), Destination(to).Get(), kMove);
    NS::MoveOrCopyFile(MakeFile(from, "copied.txt", true), Destination(to).Get(), kCopy);

    for (const char* name : {"moved.txt", "copied.txt"}) {
        EXPECT_EQ(std::string("data:") + name, ReadFileBytes(to + "\\" + name));
        EXPECT_EQ("stray", ReadFileBytes(SideFileOf(to, name)));
        EXPECT_EQ(std::string("side:") + name, ReadFileBytes(SideFileOf(from, name)));
    }
    EXPECT_FALSE(PathExists(from + "\\moved.txt"));
}

TEST_F(NamespaceServicesTest, FoldersAreMovedAndCopiedWithoutSideFileStep) {
    const quortest::ScopedOption option(quortest::kCreateSideFilesOption, "1");
    const std::string from = Folder("from");
    const std::string to = Folder("to");
    for (const char* name : {"moved", "copied"}) {
        Folder(std::string("from\\") + name);
        MakeFile(from + "\\" + name, "inside.txt", true);
        // A stray side file of the folder's name beside it stays.
        CreateDirectoryA(SideFolderOf(from).c_str(), nullptr);
        WriteFileBytes(SideFileOf(from, name), "stray");
    }

    NS::MoveOrCopyFolder(from + "\\moved", Destination(to).Get(), kMove);
    NS::MoveOrCopyFolder(from + "\\copied", Destination(to).Get(), kCopy);

    EXPECT_FALSE(PathExists(from + "\\moved"));
    EXPECT_TRUE(PathExists(from + "\\copied\\inside.txt"));
    for (const char* name : {"moved", "copied"}) {
        // What lies inside goes along, the folder's own side folder too.
        EXPECT_EQ("data:inside.txt", ReadFileBytes(to + "\\" + name + "\\inside.txt"));
        EXPECT_EQ("side:inside.txt", ReadFileBytes(SideFileOf(to + "\\" + name, "inside.txt")));
        EXPECT_EQ("stray", ReadFileBytes(SideFileOf(from, name)));
    }
    EXPECT_FALSE(PathExists(SideFolderOf(to)));
    EXPECT_THROW(NS::MoveOrCopyFolder(from + "\\copied", Destination(to).Get(), kCopy),
                 std::runtime_error);
}

// --- Times ---------------------------------------------------------------

// The local time zone's offset now (daylight saving included), in file
// time units to add to a UTC time.
std::int64_t LocalOffsetNow() {
    TIME_ZONE_INFORMATION zone;
    const DWORD which = GetTimeZoneInformation(&zone);
    LONG bias = zone.Bias;
    if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    return -static_cast<std::int64_t>(bias) * 60 * static_cast<std::int64_t>(kUnitsPerSecond);
}

// Local file time of an item time, counted independently of the services.
std::uint64_t LocalFileTimeOf(ItemTime time) {
    return static_cast<std::uint64_t>(time * static_cast<std::int64_t>(kUnitsPerSecond)) +
           kEpochFileTime;
}

TEST(NamespaceServicesTimesTest, FileTimesAndItemTimesConvertInWholeSeconds) {
    struct Case {
        const char* what;
        std::uint64_t localFileTime;
        ItemTime seconds;
    };
    const Case cases[] = {
        {"1970", kEpochFileTime, 0},
        {"2001-09-09 01:46:40.9, parts cut off", kEpochFileTime + 10000000009000000ULL, 1000000000},
        {"2038-01-19 03:14:08, past 32 bits", kEpochFileTime + 21474836480000000ULL, 2147483648LL},
        {"2100-01-01", kEpochFileTime + 41024448000000000ULL, 4102444800LL},
        {"1969-12-31 23:59:59", kEpochFileTime - kUnitsPerSecond, -1},
        {"1601-01-01", 0, -11644473600LL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.seconds, NS::FileTimeToSeconds(c.localFileTime)) << c.what;
        EXPECT_EQ(c.localFileTime - c.localFileTime % kUnitsPerSecond,
                  NS::SecondsToFileTime(c.seconds))
            << c.what;
    }
}

TEST(NamespaceServicesTimesTest, ItemTimesOutsideTheFileTimeRangeAreRefused) {
    for (ItemTime time : {INT64_MAX, INT64_MIN, ItemTime{-11644473601LL}})
        EXPECT_EQ("Item time outside the file time range",
                  ThrownMessage([&] { NS::SecondsToFileTime(time); }))
            << time;
}

TEST(NamespaceServicesTimesTest, AnEmptyPathHasTimeZero) {
    EXPECT_EQ(0, NS::GetFileAccessTime(""));
    EXPECT_EQ(0, NS::GetFileCreationTime(""));
    EXPECT_EQ(0, NS::GetFileModificationTime(""));
}

// Each time by its setter, getter and place in the attribute data.
struct TimeKind {
    const char* what;
    void (*set)(const std::string&, ItemTime);
    ItemTime (*get)(const std::string&);
    std::uint64_t NS::FileAttributeData::*field;
};

const TimeKind kAccess = {"access", NS::SetFileAccessTime, NS::GetFileAccessTime,
                          &NS::FileAttributeData::accessTime};
const TimeKind kCreation = {"creation", NS::SetFileCreationTime, NS::GetFileCreationTime,
                            &NS::FileAttributeData::creationTime};
const TimeKind kModification = {"modification", NS::SetFileModificationTime,
                                NS::GetFileModificationTime, &NS::FileAttributeData::writeTime};
const TimeKind kTimeKinds[] = {kAccess, kCreation, kModification};
// Wine keeps no creation time of its own on Linux: it reports the earlier
// of the file's birth and its last write, and ignores a new one. Only these
// two read back what was set.
const TimeKind kStoredTimeKinds[] = {kAccess, kModification};

class NamespaceServicesFileTimesTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = temp.Join("a.txt");
        WriteFileBytes(file, "12345");
        folder = temp.Join("sub");
        CreateDirectoryA(folder.c_str(), nullptr);
    }

    TempFolder temp;
    std::string file;
    std::string folder;
};

TEST_F(NamespaceServicesFileTimesTest, TimesAreSetAndReadOnTheLocalClock) {
    const ItemTime times[] = {0, 1000000000, 2147483648LL, 4102444800LL, -86400};
    for (const TimeKind& kind : kStoredTimeKinds) {
        for (const std::string& path : {file, folder}) {
            for (ItemTime time : times) {
                SCOPED_TRACE(std::string(kind.what) + " of " + path + " at " + std::to_string(time));
                kind.set(path, time);
                EXPECT_EQ(time, kind.get(path));
                // Stored in UTC: the local reading less the zone's offset.
                const std::uint64_t stored = NS::GetFileAttributeData(path).*kind.field;
                EXPECT_EQ(LocalFileTimeOf(time) - LocalOffsetNow(), stored);
            }
        }
    }
}

TEST_F(NamespaceServicesFileTimesTest, EachSetterLeavesTheOtherTimes) {
    for (const TimeKind& changed : kTimeKinds) {
        SCOPED_TRACE(changed.what);
        for (const TimeKind& kind : kTimeKinds) kind.set(file, 1000000000);
        changed.set(file, 0);
        for (const TimeKind& kind : kStoredTimeKinds)
            EXPECT_EQ(kind.field == changed.field ? 0 : 1000000000, kind.get(file)) << kind.what;
    }
}

TEST_F(NamespaceServicesFileTimesTest, AttributeDataHasTheSizeAndKind) {
    const NS::FileAttributeData data = NS::GetFileAttributeData(file);
    EXPECT_EQ(5u, data.size);
    EXPECT_EQ(0u, data.attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_NE(0u, NS::GetFileAttributeData(folder).attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(NamespaceServicesFileTimesTest, SetFileTimesChangesOnlyTheTimesGiven) {
    const std::uint64_t early = LocalFileTimeOf(100000000);
    const std::uint64_t late = LocalFileTimeOf(200000000);
    NS::SetFileTimes(file, &early, &early, &early);
    NS::SetFileTimes(file, nullptr, &late, nullptr);
    const NS::FileAttributeData data = NS::GetFileAttributeData(file);
    EXPECT_EQ(early, data.creationTime);
    EXPECT_EQ(late, data.accessTime);
    EXPECT_EQ(early, data.writeTime);
}

class NamespaceServicesFailuresTest : public quortest::RecordingLogTest {};

TEST_F(NamespaceServicesFailuresTest, AMissingFileHasNoTimesToSet) {
    const TempFolder temp;
    const std::string missing = temp.Join("missing.txt");
    for (const TimeKind& kind : kTimeKinds) {
        recorder().Clear();
        EXPECT_EQ("Couldn't open file for setting time",
                  ThrownMessage([&] { kind.set(missing, 1000000000); }))
            << kind.what;
        const auto logged = recorder().WithMessage("Couldn't open file for setting time");
        ASSERT_EQ(1u, logged.size());
        EXPECT_THAT(logged[0].source, StartsWith("UNSWin32:"));
        EXPECT_EQ(ULog::kLevelDebug, logged[0].level);
    }
    EXPECT_FALSE(PathExists(missing));
}

TEST_F(NamespaceServicesFailuresTest, AMissingFileHasNoAttributeData) {
    const TempFolder temp;
    const std::string missing = temp.Join("missing.txt");
    const std::string message = ThrownMessage([&] { NS::GetFileModificationTime(missing); });
    EXPECT_THAT(message, ::testing::MatchesRegex("UNSWin32:\\d+: GetLastError\\(\\) returned 2"));
    EXPECT_EQ(message, ThrownMessage([&] { NS::GetFileAttributeData(missing); }));
}

// --- Display names -------------------------------------------------------

// A shell folder that cannot name its children.
class CFailingShellFolder : public quortest::CShellFolderStub {
public:
    HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD, SHGDNF, STRRET*) override {
        return E_FAIL;
    }
};

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

TEST(NamespaceServicesDisplayNameTest, ChildrenAreNamedForParsingInAndOutsideTheirFolder) {
    CoInitialize(nullptr);
    const TempFolder temp;
    WriteFileBytes(temp.Join("a.txt"), "x");

    IShellFolder* desktop = nullptr;
    ASSERT_EQ(S_OK, SHGetDesktopFolder(&desktop));
    UOle::CTaskMemHolder folderItem;
    ASSERT_EQ(S_OK, desktop->ParseDisplayName(nullptr, nullptr, &Wide(temp.Path())[0], nullptr,
                                              reinterpret_cast<PIDLIST_RELATIVE*>(folderItem.Out()),
                                              nullptr));
    IShellFolder* folder = nullptr;
    ASSERT_EQ(S_OK, desktop->BindToObject(folderItem.As<ITEMIDLIST>(), nullptr, IID_IShellFolder,
                                          reinterpret_cast<void**>(&folder)));
    UOle::CTaskMemHolder child;
    std::wstring name = L"a.txt";
    ASSERT_EQ(S_OK, folder->ParseDisplayName(nullptr, nullptr, &name[0], nullptr,
                                             reinterpret_cast<PIDLIST_RELATIVE*>(child.Out()),
                                             nullptr));

    const _ITEMIDLIST* item = child.As<_ITEMIDLIST>();
    EXPECT_EQ("a.txt", NS::GetDisplayName(folder, item, SHGDN_FORPARSING | SHGDN_INFOLDER));
    EXPECT_EQ(temp.Join("a.txt"), NS::GetDisplayName(folder, item, SHGDN_FORPARSING));
    folder->Release();
    desktop->Release();
}

TEST_F(NamespaceServicesFailuresTest, AFailedDisplayNameCarriesTheComResult) {
    CFailingShellFolder folder;
    unsigned char empty[2] = {0, 0};
    const std::string message = "Can't get name of subitem [-2147467259, 0x80004005]";
    EXPECT_EQ(message, ThrownMessage([&] {
                  NS::GetDisplayName(&folder, reinterpret_cast<_ITEMIDLIST*>(empty),
                                     SHGDN_FORPARSING);
              }));
    const auto logged = recorder().WithMessage(message);
    ASSERT_EQ(1u, logged.size());
    EXPECT_THAT(logged[0].source, StartsWith("UNSWin32:"));
}

}  // namespace
