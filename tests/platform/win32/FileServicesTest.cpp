/*
 * Checks the UKernel file services against real files: safe rewriting, name cleaning, listing,
 * deleting, renaming, copying, moving, shell links and path handling. The fixture builds a small
 * tree in a temporary folder, and each test changes it and then reads names and contents back from
 * disk. Failures are checked by the text of the exception, which ThrownMessage returns, and often
 * by the error code at its end. After a refused operation the tests also check that source and
 * target are as they were, since an error alone would not show that nothing was touched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "kernel/platform/FileServices.h"

namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using quortest::CurrentDirectory;

// A failed shell operation: the place and the shell's own nonzero code.
::testing::Matcher<std::string> ShellFailure() {
    // MatchesRegex must fit the whole message, and its digits would accept a 0; the second matcher
    // rules that out. The space before its 0 keeps codes such as 120 acceptable.
    return ::testing::AllOf(MatchesRegex(".*: GetLastError\\(\\) returned \\d+"),
                            ::testing::Not(EndsWith(" returned 0")));
}

// Only run-time failures are expected here: anything else ends the test.
template <class F>
std::string ThrownMessage(F&& action) {
    return quortest::TextOf<std::runtime_error>(action);
}

std::vector<std::string> Names(const std::string& folder) {
    // The set is sorted by byte value, so the vector has a fixed order and ElementsAre can compare
    // it exactly.
    const std::set<std::string> names = UKernel::GetItemNamesFromCDirectory(folder);
    return {names.begin(), names.end()};
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
    // test a missing path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string FullPath(const std::string& path) {
    char full[MAX_PATH * 2] = {};
    // Resolves the path as text by the system's own rules; the file need not exist.
    GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return full;
}

// A folder a with a file and a subfolder holding another file, and an
// empty folder dest.
class FileServicesTest : public ::testing::Test {
protected:
    FileServicesTest() {
        // CreateDirectoryA makes one level at a time, so a has to exist before a\sub, and both
        // before the files inside them.
        CreateDirectoryA(Path("a").c_str(), nullptr);
        CreateDirectoryA(Path("a\\sub").c_str(), nullptr);
        CreateDirectoryA(Path("dest").c_str(), nullptr);
        quortest::WriteFileBytes(Path("a\\one.txt"), "one");
        quortest::WriteFileBytes(Path("a\\sub\\two.txt"), "two");
        quortest::WriteFileBytes(Path("file.txt"), "file");
    }
    std::string Path(const std::string& relative) const { return temp.Join(relative); }
    bool Exists(const std::string& relative) const { return quortest::PathExists(Path(relative)); }
    std::string Read(const std::string& relative) const {
        return quortest::ReadFileBytes(Path(relative));
    }
    // Compares the contents of the two files of folder a at a new place. Extra entries there go
    // unnoticed, so tests that care about them also list the names.
    void ExpectTreeAt(const std::string& relative) const {
        EXPECT_EQ(Read(relative + "\\one.txt"), "one");
        EXPECT_EQ(Read(relative + "\\sub\\two.txt"), "two");
    }

    quortest::TempFolder temp;
};

// The bytes land whole under the target's name, over what it held, and no
// temporary stays; a temporary that can't be made leaves the target alone.
TEST_F(FileServicesTest, WriteAndReplaceFileRewritesTheTargetThroughItsTemporary) {
    // The calls below use bare names, which resolve against this directory.
    CurrentDirectory here(Path("a"));
    // The length is given because the bytes contain a NUL: 4 + 2 + 1 + 4 is 11. Without it the
    // string would stop after the line break.
    const std::string bytes = std::string("line\r\n\0tail", 11);
    EXPECT_EQ(UKernel::WriteAndReplaceFile("one.txt.tmp", "one.txt", bytes), UKernel::CWriteOutcome::kReplaced);
    EXPECT_EQ(Read("a\\one.txt"), bytes);
    EXPECT_FALSE(Exists("a\\one.txt.tmp"));
    // Here the target doesn't exist yet and the content is empty; the file must still be created.
    EXPECT_EQ(UKernel::WriteAndReplaceFile("new.txt.tmp", "new.txt", ""), UKernel::CWriteOutcome::kReplaced);
    EXPECT_EQ(Read("a\\new.txt"), "");
    EXPECT_TRUE(Exists("a\\new.txt"));

    // A folder stands where the temporary would be.
    EXPECT_EQ(UKernel::WriteAndReplaceFile("sub", "one.txt", "other"), UKernel::CWriteOutcome::kNotOpened);
    EXPECT_EQ(Read("a\\one.txt"), bytes);
    // The target is a folder: the move fails and the temporary stays.
    EXPECT_THROW(UKernel::WriteAndReplaceFile("two.tmp", "sub", "two"), std::runtime_error);
    EXPECT_EQ(Read("a\\two.tmp"), "two");
    EXPECT_TRUE(Exists("a\\sub\\two.txt"));
}

// ---- names

struct NameCase {
    // A name as given and the result expected for it. An empty result means that nothing usable is
    // left.
    const char* name;
    const char* safe;
};

// Separators, colons, wildcards, angle brackets, bars and control characters are dropped, then
// dots and spaces at the end; leading and inner ones stay. Device names give an empty result in
// any case and with any extension. They are recognised after the dropping, so "nul:" counts as
// NUL, and with spaces before the extension ignored, so "LPT1 .txt" counts as LPT1. The near
// misses COM0, COM10, CONSOLE and xCON are kept, as are bytes from 0x7F up that don't complete a
// device name.
const NameCase kNameCases[] = {
    {"a/b:c?.txt", "abc.txt"},
    {"<>|", ""},
    {"a\tb\x01\x1f", "ab"},
    {"", ""},
    {".", ""},
    {"..", ""},
    {"...", ""},
    {" . . ", ""},
    {"   ", ""},
    {"desktop.ini.", "desktop.ini"},
    {"desktop.ini . .", "desktop.ini"},
    {"name ", "name"},
    {" lead.", " lead"},
    {"..\\..\\escape", "....escape"},
    {"../x", "..x"},
    {"C:\\Windows", "CWindows"},
    {"C:", "C"},
    {"\\\\server\\share", "servershare"},
    {"file.txt:stream", "file.txtstream"},
    {"CON", ""},
    {"con", ""},
    {"Con.txt", ""},
    {"PRN.log.bak", ""},
    {"AUX.", ""},
    {"nul:", ""},
    {"COM1", ""},
    {"com9.txt", ""},
    {"LPT1 .txt", ""},
    {"lpt5", ""},
    {"CONIN$", ""},
    {"COM\xb9", ""},
    {"COM0", "COM0"},
    {"COM10", "COM10"},
    {"CONSOLE", "CONSOLE"},
    {"xCON", "xCON"},
    {"CON_", "CON_"},
    {".hidden", ".hidden"},
    {"a..b", "a..b"},
    {"caf\xe9 \x80\xff.txt", "caf\xe9 \x80\xff.txt"},
    {"Desktop.INI", "Desktop.INI"},
    {"x\x7f", "x\x7f"},
};

TEST(SanitizeFileName, KeepsSafeNamesAndNeutralisesTheRest) {
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.name);
        const std::string safe = UKernel::SanitizeFileName(c.name);
        EXPECT_EQ(safe, c.safe);
        // Cleaning a clean name must change nothing, so applying it twice does no harm.
        EXPECT_EQ(UKernel::SanitizeFileName(safe), safe);
    }
}

// What a sanitised name names is exactly one entry of the folder it is
// joined to, under that very name.
TEST(SanitizeFileName, JoinedNameNeverLeavesItsFolder) {
    quortest::TempFolder temp;
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.name);
        const std::string safe = UKernel::SanitizeFileName(c.name);
        // An empty name would join to the folder itself, so there is no file to make.
        if (safe.empty()) continue;
        // The case's index in the table names its folder, so each case starts with an empty one.
        // This works because c is a reference into the array, not a copy.
        const std::string folder = temp.Join("f" + std::to_string(&c - kNameCases));
        CreateDirectoryA(folder.c_str(), nullptr);
        // The system drops trailing dots and spaces and resolves "..", so a name still holding
        // them would come back as a different path.
        EXPECT_EQ(FullPath(folder + "\\" + safe), folder + "\\" + safe);
        quortest::WriteFileBytes(folder + "\\" + safe, "x");
        // The listing must show that one name. An uncleaned "file.txt:stream" would write to a
        // stream of file.txt and be listed as "file.txt".
        EXPECT_THAT(Names(folder), ElementsAre(safe));
    }
}

// ---- listing

TEST_F(FileServicesTest, ListsInByteOrderWithHiddenEntries) {
    CreateDirectoryA(Path("list").c_str(), nullptr);
    // The system's own "." and ".." entries must not be listed, even in an empty folder.
    EXPECT_THAT(Names(Path("list")), IsEmpty());
    quortest::WriteFileBytes(Path("list\\b"), "");
    quortest::WriteFileBytes(Path("list\\A"), "");
    quortest::WriteFileBytes(Path("list\\c"), "");
    SetFileAttributesA(Path("list\\c").c_str(), FILE_ATTRIBUTE_HIDDEN);
    CreateDirectoryA(Path("list\\ab").c_str(), nullptr);
    // Uppercase letters come before lowercase ones in byte order, and files and folders are mixed.
    EXPECT_THAT(Names(Path("list")), ElementsAre("A", "ab", "b", "c"));
}

TEST_F(FileServicesTest, ListingRefusesWildcardsAndReportsTheSystemError) {
    const std::string wildcard =
        "Cannot use GetItemNamesFromCDirectory() on path with wildcard characters";
    EXPECT_EQ(ThrownMessage([&] { Names(Path("a\\*")); }), wildcard);
    EXPECT_EQ(ThrownMessage([&] { Names(Path("a?")); }), wildcard);
    // The message is the bare system code: 3 is "path not found", as the parent folder is missing
    // too.
    EXPECT_EQ(ThrownMessage([&] { Names(Path("missing\\deeper")); }), "3");
}

// ---- delete

TEST_F(FileServicesTest, DeletesFilesAndTrees) {
    UKernel::DeletePath(Path("file.txt"));
    UKernel::DeletePath(Path("a"));
    EXPECT_FALSE(Exists("file.txt"));
    EXPECT_FALSE(Exists("a"));
    EXPECT_THAT(Names(temp.Path()), ElementsAre("dest"));
}

TEST_F(FileServicesTest, DeletesRelativeToTheCurrentDirectory) {
    // The path below has no folder part, so it is resolved against a.
    CurrentDirectory here(Path("a"));
    UKernel::DeletePath("one.txt");
    EXPECT_FALSE(Exists("a\\one.txt"));
    EXPECT_TRUE(Exists("a\\sub"));
}

// The shell leaves the last error at 0: its own result is the one shown.
TEST_F(FileServicesTest, FailedDeleteReportsTheShellsCode) {
    // The message carries a prefix and a nonzero code.
    EXPECT_THAT(ThrownMessage([&] { UKernel::DeletePath(Path("missing")); }),
                ::testing::AllOf(StartsWith("UKernelWin32:"), ShellFailure()));
    EXPECT_EQ(ThrownMessage([&] { UKernel::DeletePath(Path("a\\*")); }),
              "Cannot use FileOperation() on path with wildcard characters");
    // This pattern would match one.txt, so passing it on to the shell could delete a file that was
    // never named.
    EXPECT_EQ(ThrownMessage([&] { UKernel::DeletePath(Path("a\\on?.txt")); }),
              "Cannot use FileOperation() on path with wildcard characters");
    EXPECT_EQ(ThrownMessage([&] { UKernel::DeletePath(""); }),
              "Cannot use FileOperation() on an empty path");
    // None of the refused calls may have removed anything from a.
    ExpectTreeAt("a");
}

// An item in use cannot go: every operation that could not finish says so.
TEST_F(FileServicesTest, ItemInUseIsNeverReportedDone) {
    // A share mode of 0 keeps others from opening the file to read, write or delete it until the
    // handle is closed.
    HANDLE open = CreateFileA(Path("a\\one.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    EXPECT_THAT(ThrownMessage([&] { UKernel::DeletePath(Path("a\\one.txt")); }), ShellFailure());
    // Wine's shell answers success here, copying and leaving the source.
    EXPECT_THAT(ThrownMessage([&] { UKernel::MovePath(Path("a\\one.txt"), Path("dest")); }),
                ::testing::AnyOf(ShellFailure(), "FileOperation(): the shell reported success, "
                                                 "but the operation did not complete"));
    // Closed before the read below, which the handle would otherwise block.
    CloseHandle(open);
    EXPECT_EQ(Read("a\\one.txt"), "one");
}

// ---- rename

TEST_F(FileServicesTest, RenamesFilesAndFolders) {
    UKernel::RenamePath(Path("file.txt"), Path("renamed.txt"));
    UKernel::RenamePath(Path("a"), Path("b"));
    EXPECT_EQ(Read("renamed.txt"), "file");
    ExpectTreeAt("b");
    EXPECT_THAT(Names(temp.Path()), ElementsAre("b", "dest", "renamed.txt"));
}

TEST_F(FileServicesTest, RenameChangesCaseOnly) {
    UKernel::RenamePath(Path("file.txt"), Path("File.TXT"));
    // On a file system that ignores case the new name already "exists" as the file itself, so the
    // check for an existing target must let this through. The capital F sorts before a.
    EXPECT_THAT(Names(temp.Path()), ElementsAre("File.TXT", "a", "dest"));
}

TEST_F(FileServicesTest, RenameRefusesAnExistingTargetUnlessAskedToReplace) {
    quortest::WriteFileBytes(Path("other.txt"), "other");
    // 183 is the system's "already exists" code. An existing folder is refused as a target just
    // like a file.
    EXPECT_THAT(ThrownMessage([&] { UKernel::RenamePath(Path("file.txt"), Path("other.txt")); }),
                EndsWith(": GetLastError() returned 183"));
    EXPECT_THAT(ThrownMessage([&] { UKernel::RenamePath(Path("file.txt"), Path("a")); }),
                EndsWith(": GetLastError() returned 183"));
    EXPECT_EQ(Read("file.txt"), "file");
    EXPECT_EQ(Read("other.txt"), "other");
    ExpectTreeAt("a");

    // With the flag the old content of other.txt is replaced and the source name disappears.
    UKernel::RenamePath(Path("file.txt"), Path("other.txt"), true);
    EXPECT_EQ(Read("other.txt"), "file");
    EXPECT_FALSE(Exists("file.txt"));
}

// Windows refuses a rename into another folder (Wine's shell would move).
TEST_F(FileServicesTest, RenameStaysInItsFolder) {
    // 115 is the shell's code for a rename whose target lies in a different folder. Moving to
    // another folder is the job of MovePath.
    EXPECT_THAT(
        ThrownMessage([&] { UKernel::RenamePath(Path("file.txt"), Path("dest\\file.txt")); }),
        EndsWith(": GetLastError() returned 115"));
    EXPECT_THAT(ThrownMessage([&] { UKernel::RenamePath(Path("a"), Path("a\\sub\\a")); }),
                EndsWith(": GetLastError() returned 115"));
    EXPECT_TRUE(Exists("file.txt"));
    EXPECT_THAT(Names(Path("dest")), IsEmpty());
    ExpectTreeAt("a");
}

TEST_F(FileServicesTest, RenameRefusesWildcardsAndMissingItems) {
    // Both paths hold a wildcard here and the message is the one for the source, so the source is
    // checked first.
    EXPECT_EQ(ThrownMessage([&] { UKernel::RenamePath(Path("fil?.txt"), Path("x?")); }),
              "Cannot use FileOperation() on path with wildcard characters");
    EXPECT_EQ(ThrownMessage([&] { UKernel::RenamePath(Path("file.txt"), Path("x?")); }),
              "Cannot use FileOperation() on target path with wildcard characters");
    EXPECT_THAT(ThrownMessage([&] { UKernel::RenamePath(Path("missing"), Path("new")); }),
                ShellFailure());
    EXPECT_FALSE(Exists("new"));
    EXPECT_TRUE(Exists("file.txt"));
}

// ---- copy and move

TEST_F(FileServicesTest, CopiesFilesAndTreesIntoAFolder) {
    // The target is an existing folder, so the item goes inside it under its own name:
    // dest\file.txt and dest\a.
    UKernel::CopyPath(Path("file.txt"), Path("dest"));
    UKernel::CopyPath(Path("a"), Path("dest"));
    EXPECT_EQ(Read("dest\\file.txt"), "file");
    ExpectTreeAt("dest\\a");
    EXPECT_EQ(Read("file.txt"), "file");
    ExpectTreeAt("a");
}

TEST_F(FileServicesTest, CopiesToANewName) {
    // The target doesn't exist, so its last part becomes the new name, for a file and for a whole
    // folder.
    UKernel::CopyPath(Path("file.txt"), Path("dest\\copy.txt"));
    UKernel::CopyPath(Path("a"), Path("dest\\b"));
    EXPECT_EQ(Read("dest\\copy.txt"), "file");
    ExpectTreeAt("dest\\b");
}

TEST_F(FileServicesTest, MovesFilesAndTreesIntoAFolder) {
    UKernel::MovePath(Path("file.txt"), Path("dest"));
    UKernel::MovePath(Path("a"), Path("dest"));
    EXPECT_EQ(Read("dest\\file.txt"), "file");
    ExpectTreeAt("dest\\a");
    // A move leaves neither the file nor the folder behind in the old place.
    EXPECT_THAT(Names(temp.Path()), ElementsAre("dest"));
}

// Without the replace flag nothing that exists is ever overwritten; with
// it the target is replaced as a whole, a folder included (not merged).
TEST_F(FileServicesTest, CopyAndMoveRefuseAnExistingTargetUnlessAskedToReplace) {
    // Both sources now meet an entry of the same name in dest, and mine.txt tells the old folder
    // from the one being transferred.
    CreateDirectoryA(Path("dest\\a").c_str(), nullptr);
    quortest::WriteFileBytes(Path("dest\\a\\mine.txt"), "mine");
    quortest::WriteFileBytes(Path("dest\\file.txt"), "old");
    // Copy and move share their rules, so one body runs for both. A default argument is not
    // available through a function pointer, so the flag is spelled out in each call.
    for (auto transfer : {&UKernel::CopyPath, &UKernel::MovePath}) {
        EXPECT_THAT(ThrownMessage([&] { transfer(Path("file.txt"), Path("dest"), false); }),
                    EndsWith(": GetLastError() returned 183"));
        EXPECT_THAT(ThrownMessage([&] { transfer(Path("a"), Path("dest"), false); }),
                    EndsWith(": GetLastError() returned 183"));
        // Naming the target in full is refused just like naming the folder that holds it.
        EXPECT_THAT(
            ThrownMessage([&] { transfer(Path("file.txt"), Path("dest\\file.txt"), false); }),
            EndsWith(": GetLastError() returned 183"));
    }
    // Checked after both transfers were refused: targets and sources still have their old
    // contents.
    EXPECT_EQ(Read("dest\\file.txt"), "old");
    EXPECT_THAT(Names(Path("dest\\a")), ElementsAre("mine.txt"));
    EXPECT_EQ(Read("file.txt"), "file");
    ExpectTreeAt("a");

    UKernel::CopyPath(Path("file.txt"), Path("dest"), true);
    UKernel::MovePath(Path("a"), Path("dest"), true);
    EXPECT_EQ(Read("dest\\file.txt"), "file");
    // mine.txt is gone, which shows a replacement; a merge would have listed three names.
    EXPECT_THAT(Names(Path("dest\\a")), ElementsAre("one.txt", "sub"));
    EXPECT_FALSE(Exists("a"));
}

// Wine's shell reports these as done; Windows refuses them.
TEST_F(FileServicesTest, FolderCannotGoIntoItself) {
    for (auto transfer : {&UKernel::CopyPath, &UKernel::MovePath}) {
        // The replace flag must not get past these checks: clearing the target first would destroy
        // the source, as they are the same item or one holds the other.
        for (bool replace : {false, true}) {
            // Going into a would make a\a, inside the source itself. 118 is the shell's code for a
            // target below its source.
            EXPECT_THAT(ThrownMessage([&] { transfer(Path("a"), Path("a"), replace); }),
                        EndsWith(": GetLastError() returned 118"));
            EXPECT_THAT(ThrownMessage([&] { transfer(Path("a"), Path("a\\sub"), replace); }),
                        EndsWith(": GetLastError() returned 118"));
            // a\sub put into a lands on a\sub, where it already is. 113 is the shell's code for
            // source and target being the same.
            EXPECT_THAT(ThrownMessage([&] { transfer(Path("a\\sub"), Path("a"), replace); }),
                        EndsWith(": GetLastError() returned 113"));
            EXPECT_THAT(
                ThrownMessage([&] { transfer(Path("file.txt"), Path("file.txt"), replace); }),
                EndsWith(": GetLastError() returned 113"));
        }
    }
    // The contents alone would miss a stray nested copy, so the names at both levels are checked
    // as well.
    ExpectTreeAt("a");
    EXPECT_THAT(Names(Path("a")), ElementsAre("one.txt", "sub"));
    EXPECT_THAT(Names(Path("a\\sub")), ElementsAre("two.txt"));
    EXPECT_EQ(Read("file.txt"), "file");
}

TEST_F(FileServicesTest, CopyAndMoveRefuseWildcardsAndMissingSources) {
    for (auto transfer : {&UKernel::CopyPath, &UKernel::MovePath}) {
        EXPECT_EQ(ThrownMessage([&] { transfer(Path("*.txt"), Path("dest"), false); }),
                  "Cannot use FileOperation() on path with wildcard characters");
        // The source is valid here, so the message is the one for the target path.
        EXPECT_EQ(ThrownMessage([&] { transfer(Path("file.txt"), Path("d?st"), false); }),
                  "Cannot use FileOperation() on target path with wildcard characters");
        EXPECT_THAT(ThrownMessage([&] { transfer(Path("missing"), Path("dest"), false); }),
                    ShellFailure());
    }
    EXPECT_THAT(Names(Path("dest")), IsEmpty());
}

// ---- shell links

struct ComSession {
    ComSession() { CoInitialize(nullptr); }
};

// Reads a link file back through the shell and returns the path stored in it, or an empty string
// if a step fails. bindsAsFolder is written only once the link has loaded, so the caller sets it
// beforehand to the value it does not expect.
std::string LinkTarget(const std::string& linkPath, bool* bindsAsFolder) {
    // A function static: COM is initialised on the first call, before the shell object is created,
    // and not again on later calls.
    static ComSession com;
    IShellLinkA* link = nullptr;
    IPersistFile* file = nullptr;
    std::string target;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        std::wstring wide(linkPath.begin(), linkPath.end());
        if (SUCCEEDED(file->Load(wide.c_str(), STGM_READ))) {
            char path[MAX_PATH] = {};
            // GetPath answers S_FALSE when the link has no path, and SUCCEEDED would accept that,
            // so the result is compared with S_OK.
            if (link->GetPath(path, MAX_PATH, nullptr, 0) == S_OK) target = path;
            // The item list is a second record of the target beside the path. Binding it to
            // IShellFolder works if the target was recorded as a folder, which the path alone
            // doesn't show. The pointers start null because the chain stops at its first failure
            // and the cleanup then releases what was obtained.
            PIDLIST_ABSOLUTE items = nullptr;
            IShellFolder* desktop = nullptr;
            IShellFolder* folder = nullptr;
            *bindsAsFolder = SUCCEEDED(link->GetIDList(&items)) && items &&
                             SUCCEEDED(SHGetDesktopFolder(&desktop)) &&
                             SUCCEEDED(desktop->BindToObject(items, nullptr, IID_IShellFolder,
                                                             reinterpret_cast<void**>(&folder)));
            if (folder) folder->Release();
            if (desktop) desktop->Release();
            // CoTaskMemFree accepts null, so no test is needed here.
            CoTaskMemFree(items);
        }
    }
    if (file) file->Release();
    if (link) link->Release();
    return target;
}

// Ignores case, as Windows paths do, and doesn't depend on the user's locale. The lengths of -1
// mean that both strings end at their NUL.
bool SamePath(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

TEST_F(FileServicesTest, ShellLinksToFilesAndFoldersCanBeFollowed) {
    // Starts as true, so the false expected for a file must come from LinkTarget. It then stays
    // false for the folder link, where true is expected.
    bool bindsAsFolder = true;
    UKernel::CreateShellLink(Path("file.txt"), Path("dest\\file.lnk"));
    EXPECT_PRED2(SamePath, LinkTarget(Path("dest\\file.lnk"), &bindsAsFolder), Path("file.txt"));
    EXPECT_FALSE(bindsAsFolder);

    UKernel::CreateShellLink(Path("a"), Path("dest\\a.lnk"));
    EXPECT_PRED2(SamePath, LinkTarget(Path("dest\\a.lnk"), &bindsAsFolder), Path("a"));
    EXPECT_TRUE(bindsAsFolder);
}

TEST_F(FileServicesTest, ShellLinkRefusesAnExistingFileUnlessAskedToReplace) {
    quortest::WriteFileBytes(Path("dest\\taken.lnk"), "precious");
    // The two numbers are one HRESULT, in decimal and in hex. Its low part 0xB7 is 183, the
    // "already exists" code.
    EXPECT_EQ(ThrownMessage([&] { UKernel::CreateShellLink(Path("a"), Path("dest\\taken.lnk")); }),
              "Can't save link [-2147024713, 0x800700b7]");
    EXPECT_EQ(Read("dest\\taken.lnk"), "precious");

    UKernel::CreateShellLink(Path("a"), Path("dest\\taken.lnk"), true);
    bool bindsAsFolder = false;
    EXPECT_PRED2(SamePath, LinkTarget(Path("dest\\taken.lnk"), &bindsAsFolder), Path("a"));
    // The link's folder is missing. The pattern accepts any failing HRESULT, negative in decimal
    // and starting with 8 in hex.
    EXPECT_THAT(
        ThrownMessage([&] { UKernel::CreateShellLink(Path("a"), Path("missing\\x.lnk")); }),
        MatchesRegex("Can't save link \\[-\\d+, 0x8\\w+\\]"));
}

// ---- paths and folders

TEST_F(FileServicesTest, MakesRelativePathsAbsolute) {
    CreateDirectoryA(Path("srv").c_str(), nullptr);
    CreateDirectoryA(Path("srv\\bin").c_str(), nullptr);
    CurrentDirectory here(Path("srv\\bin"));
    // ".." is resolved against srv\bin and gives srv\data, although no such entry exists.
    EXPECT_EQ(UKernel::MakeAbsolutePath("..\\data"), Path("srv\\data"));
    EXPECT_EQ(UKernel::MakeAbsolutePath("x.txt"), Path("srv\\bin\\x.txt"));
    // A path that is already absolute comes back as it is, even with ".." inside.
    EXPECT_EQ(UKernel::MakeAbsolutePath("D:\\x\\..\\y"), "D:\\x\\..\\y");
    EXPECT_EQ(UKernel::MakeAbsolutePath("\\\\server\\share\\x"), "\\\\server\\share\\x");
    // At 300 characters this is longer than MAX_PATH (260) before any folder is added; such a path
    // is returned unchanged instead of being cut or refused.
    const std::string longRelative(300, 'r');
    EXPECT_EQ(UKernel::MakeAbsolutePath(longRelative), longRelative);

    EXPECT_TRUE(UKernel::IsAbsolutePath("C:\\x"));
    EXPECT_TRUE(UKernel::IsAbsolutePath("\\\\server\\share"));
    // A path without a drive or server counts as relative, and so does an empty one.
    EXPECT_FALSE(UKernel::IsAbsolutePath("x\\y"));
    EXPECT_FALSE(UKernel::IsAbsolutePath(""));
}

TEST_F(FileServicesTest, MakesOneDirectory) {
    UKernel::MakeDirectory(Path("new"), 0755);
    EXPECT_TRUE(IsFolder(Path("new")));
    // A folder that is already there is an error, not a success: the message ends in 183.
    EXPECT_EQ(ThrownMessage([&] { UKernel::MakeDirectory(Path("new"), 0755); }),
              "Couldn't create directory: " + Path("new") + ": 183");
    // Missing parents are not created; the call fails with 3, "path not found".
    EXPECT_EQ(ThrownMessage([&] { UKernel::MakeDirectory(Path("none\\new"), 0755); }),
              "Couldn't create directory: " + Path("none\\new") + ": 3");
}

TEST(ConvertPath, LeavesWindowsPathsAlone) {
    std::string path = "C:\\srv\\Files\\a b";
    // The string is changed in place, so the same variable is compared afterwards; drive,
    // backslashes, case and the space must survive.
    UKernel::ConvertPath(path);
    EXPECT_EQ(path, "C:\\srv\\Files\\a b");
}

}  // namespace
