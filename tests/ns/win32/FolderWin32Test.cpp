/*
 * Checks the Win32 folder item: opening a root from a native path, listing children, finding them
 * by name, and making, renaming, moving, copying, linking and deleting entries along with their
 * side files. A folder object lists its directory once and keeps that list, while a lookup by name
 * can also have the shell parse the name, so in many tests it matters when an object was made and
 * whether it has listed yet. Refusals are mostly compared by message. Where the shell's own
 * answers must be fixed, stub folders give them: what a parse returns, how an enumeration arrives
 * in batches, and which references are still held at the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#undef CreateFile

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ns/appledouble/AppleDoubleReader.h"
#include "ns/win32/FolderWin32.h"
#include "ns/win32/NativeFolders.h"
#include "tests/ns/support/FixtureTree.h"
#include "tests/ns/support/ItemTestSupport.h"
#include "tests/ns/support/ShellFolderStub.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace quortest;

bool IsHiddenFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // The failure value has all bits set, so without the first test a missing path would pass as a
    // hidden folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_HIDDEN);
}

class FolderWin32Test : public RecordingLogTest {
protected:
    FixtureTree tree;
    CSharedPtr<UNS::CPermissions> permissions = MakePermissions();
    // A new object at each call, with no listing yet.
    FolderPtr Root() { return FolderAt(tree.Root(), permissions.Get()); }
    // Thrown through the log-and-throw helper: on "user" at "debug".
    bool LoggedAsThrown(const std::string& message) {
        // The same message may be recorded more than once and at other levels, so one matching
        // record is enough.
        for (const LogRecord& record : recorder().WithMessage(message))
            if (record.facility == ULog::kFacilityUser && record.level == ULog::kLevelDebug)
                return true;
        return false;
    }
};

TEST_F(FolderWin32Test, RootsFromNativePaths) {
    FolderPtr root = Root();
    EXPECT_EQ(root->GetParentPath(), "\\");
    // A root has an empty name, and its parent path is the same backslash that its direct children
    // report.
    EXPECT_EQ(root->GetName(), "");
    EXPECT_EQ(root->GetKindName(), "folder");
    EXPECT_EQ(root->GetFSPath(), tree.Root());
    EXPECT_EQ(static_cast<UNS::Win32::CFolderWin32*>(root.Get())->GetEntryPath(), tree.Root());

    // A bare drive is parsed as its root but keeps its text.
    FolderPtr drive = FolderAt("C:", permissions.Get());
    // The text is kept as given, without the backslash that the root of a drive would have.
    EXPECT_EQ(drive->GetFSPath(), "C:");
    EXPECT_EQ(drive->GetName(), "");

    tree.AddFile("plain.txt", "x");
    // The message ends in the failure code as a signed number. Failing codes are negative, so "[-"
    // fits without fixing which one it is.
    EXPECT_THAT(ThrownMessage([&] { FolderAt(tree.Path("missing"), permissions.Get()); }),
                StartsWith("Couldn't parse root: " + tree.Path("missing") + " [-"));
    // A plain file does exist, so it passes the parse and fails one step later, when it is bound
    // as a folder.
    EXPECT_THAT(ThrownMessage([&] { FolderAt(tree.Path("plain.txt"), permissions.Get()); }),
                StartsWith("Couldn't bind to folder [-"));
}

// A folder path parsed once is bound again from what the parse gave, so
// every step of its life must still be seen as it is now.
TEST_F(FolderWin32Test, ARootParsedBeforeIsTakenAsItStandsNow) {
    // The same path is a folder, then nothing, then a file, then a folder again, and is opened at
    // each stage.
    const std::string path = tree.AddFolder("Again");
    tree.AddFile("Again\\first.txt", "1");
    EXPECT_EQ(Child(*FolderAt(path, permissions.Get()), "first.txt")->GetName(), "first.txt");

    // RemoveDirectory takes only an empty directory, so the file has to go first.
    ASSERT_TRUE(DeleteFileA((path + "\\first.txt").c_str()));
    ASSERT_TRUE(RemoveDirectoryA(path.c_str()));
    // Must fail as a path never seen would, in the parse, and not be served from what the first
    // open remembered.
    EXPECT_THAT(ThrownMessage([&] { FolderAt(path, permissions.Get()); }),
                StartsWith("Couldn't parse root: " + path + " [-"));

    WriteFileBytes(path, "now a file");
    // The path exists again but as a file, so the error is now the one of the bind.
    EXPECT_THAT(ThrownMessage([&] { FolderAt(path, permissions.Get()); }),
                StartsWith("Couldn't bind to folder [-"));

    ASSERT_TRUE(DeleteFileA(path.c_str()));
    tree.AddFile("Again\\second.txt", "2");
    FolderPtr again = FolderAt(path, permissions.Get());
    EXPECT_EQ(Child(*again, "second.txt")->GetName(), "second.txt");
    // The new folder must not show what the old one of this path held.
    EXPECT_EQ(ThrownMessage([&] { Child(*again, "first.txt"); }), "No subitems with that name found");
}

// A folder named by its short path still holds what its listing names.
TEST_F(FolderWin32Test, AFolderNamedByItsShortPathFindsItsChildren) {
    const std::string path = tree.AddFolder("A folder with a long name");
    tree.AddFile("A folder with a long name\\inside.txt", "x");
    char shortPath[MAX_PATH] = {};
    const DWORD length = GetShortPathNameA(path.c_str(), shortPath, MAX_PATH);
    // The call returns 0 on failure and the size needed when the buffer is too small. Without a
    // tilde there is no short form to test, as on a volume that keeps no short names.
    if (length == 0 || length >= MAX_PATH || std::string(shortPath).find('~') == std::string::npos)
        GTEST_SKIP() << "no short name here";
    FolderPtr folder = FolderAt(shortPath, permissions.Get());
    // The shell may name the child by its long path. Compared as plain text with the short path,
    // that would lie outside the folder, but the child must still be found.
    EXPECT_EQ(Child(*folder, "inside.txt")->GetName(), "inside.txt");
}

TEST_F(FolderWin32Test, ListingLeavesOutWhatThePermissionsHideAndCountsEverything) {
    tree.AddFile("a.txt");
    tree.AddFile(".hidden");
    tree.AddFolder(".AppleDouble");
    FolderPtr root = Root();
    // The count takes in all entries, a.txt and the two the permissions hide; only the listing
    // below leaves those out.
    EXPECT_EQ(root->CountSubItems(), 3u);
    EXPECT_THAT(SortedNames(root->GetSubItems()), ElementsAre("a.txt"));
    // A refused child doesn't stop the listing: the error is caught for that child and logged
    // once.
    EXPECT_EQ(recorder().WithMessage("Exception caught while adding child: Access denied to item: "
                                     ".hidden").size(), 1u);
    EXPECT_EQ(recorder().WithMessage("Exception caught while adding child: Access denied to item: "
                                     ".AppleDouble").size(), 1u);

    // With other permissions the same directory shows all three entries.
    CSharedPtr<UNS::CPermissions> seeing = MakePermissions({true, true, true});
    EXPECT_THAT(SortedNames(FolderAt(tree.Root(), seeing.Get())->GetSubItems()),
                ElementsAre(".AppleDouble", ".hidden", "a.txt"));
}

TEST_F(FolderWin32Test, EmptyAndLargeFolders) {
    EXPECT_EQ(Root()->CountSubItems(), 0u);
    EXPECT_THAT(Root()->GetSubItems(), IsEmpty());

    std::set<std::string> made;
    // More than two batches of 40, the number the folder asks for at a time, so the listing has to
    // go on over several calls.
    for (int i = 0; i < 100; ++i) {
        const std::string name = "f" + std::to_string(i);
        tree.AddFile(name);
        made.insert(name);
    }
    FolderPtr root = Root();
    EXPECT_EQ(root->CountSubItems(), 100u);
    const std::vector<std::string> listed = SortedNames(root->GetSubItems());
    // The set finds missing or foreign names but hides repeated ones; the size check below finds
    // those.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), made);
    EXPECT_EQ(listed.size(), 100u);
}

TEST_F(FolderWin32Test, LookupByName) {
    tree.AddFile("ReadMe.txt", "r");
    tree.AddFile(".hidden");
    // Makes both a and b inside it, so the name a\b refused below does exist on disk.
    tree.AddFolder("a\\b");
    FolderPtr root = Root();

    // The parse ignores case; the item carries the stored name.
    EXPECT_EQ(Child(*root, "README.TXT")->GetName(), "ReadMe.txt");
    EXPECT_EQ(Child(*root, "a")->GetParentPath(), "\\");
    EXPECT_EQ(Child(*ChildFolder(*root, "a"), "b")->GetParentPath(), "\\a");
    // Passing false skips the permission check; with true the same name is denied in the table
    // below.
    EXPECT_EQ(Child(*root, ".hidden", false)->GetName(), ".hidden");

    struct Case {
        std::string name;
        std::string message;
    };
    const std::string tooDeep = "CFolderWin32::GetSubItem() returned a folder too deep";
    const std::string none = "No subitems with that name found";
    // The form of the name decides the message. With a separator it is too deep, even when such an
    // entry exists, and so is the drive C:, while ab:c, the dot names, wildcards, and an added dot
    // or blank at the end are simply not found.
    const Case cases[] = {
        {"a\\b", tooDeep},   {"a/b", tooDeep},      {"C:", tooDeep},
        {"C:\\", tooDeep},   {"..", none},          {".", none},
        {"*", none},         {"*.txt", none},       {"ReadMe.txt.", none},
        {"ReadMe.txt ", none}, {"", none},          {"missing", none},
        {"ab:c", none},       {".hidden", "Access denied to item: .hidden"},
        {"ReadMe.t>t", none}, {"ReadMe<", none},   {"ReadMe\".txt", none},
        {"ReadMe.t?t", none}, {"?", none},         {"..\\ReadMe.txt", tooDeep},
    };
    for (const Case& c : cases) {
        // GetSubItem is called directly and its result dropped, since each of these names has to
        // throw.
        EXPECT_EQ(ThrownMessage([&] { root->GetSubItem(c.name, true); }), c.message)
            << "name " << c.name;
    }
    // The too-deep refusal has an exception type of its own, which callers can catch apart from
    // the text.
    EXPECT_THROW(root->GetSubItem("a\\b", true), std::out_of_range);
    EXPECT_TRUE(LoggedAsThrown(tooDeep));
    EXPECT_TRUE(LoggedAsThrown(none));
}

// A listing shows a character the code page lacks as '?'. The entry is
// found by that name, which the shell's parse never sees (it would take
// the '?' for a wildcard); so a '?' matches nothing but itself.
TEST_F(FolderWin32Test, EntriesListedWithAQuestionMarkAreFoundByTheirListedName) {
    // The names hold a character that only the wide functions can write; the test relies on the
    // code page lacking it.
    const std::wstring root = WideText(tree.Root());
    WriteFileBytes(root + L"\\a\u65e5.txt", "sun");
    ASSERT_TRUE(CreateDirectoryW((root + L"\\dir\u65e5").c_str(), nullptr));
    WriteFileBytes(root + L"\\dir\u65e5\\inner.txt", "inner");
    tree.AddFile("abc.txt");

    EXPECT_THAT(SortedNames(Root()->GetSubItems()), ElementsAre("a?.txt", "abc.txt", "dir?"));
    // Each lookup on a new object, which has not listed the folder yet.
    EXPECT_EQ(ChildFile(*Root(), "a?.txt")->GetName(), "a?.txt");
    FolderPtr dir = ChildFolder(*Root(), "dir?");
    EXPECT_EQ(dir->GetName(), "dir?");
    EXPECT_THAT(SortedNames(dir->GetSubItems()), ElementsAre("inner.txt"));
    for (const char* name : {"ab?.txt", "a??.txt", "di??", "a?.TXT", "a*.txt", "?", "?.txt"}) {
        EXPECT_EQ(ThrownMessage([&] { Child(*Root(), name); }), "No subitems with that name found")
            << "name " << name;
    }
}

// Listed names that the file functions shorten stay refused: the item
// listed as "abc.txt." would act on "abc.txt".
TEST_F(FolderWin32Test, ListedNamesEndingInADotOrBlankAreNotFound) {
    tree.AddFile("abc.txt", "kept");
    // This prefix makes Windows take the path literally; without it the dot or blank at the end
    // would be dropped and all writes would land on abc.txt.
    const std::wstring root = L"\\\\?\\" + WideText(tree.Root());
    WriteFileBytes(root + L"\\abc.txt.", "dot");
    WriteFileBytes(root + L"\\abc.txt ", "blank");
    FolderPtr folder = Root();
    // All three files are there and counted, so the refusals below are not for want of an entry.
    EXPECT_EQ(folder->CountSubItems(), 3u);
    for (const char* name : {"abc.txt.", "abc.txt "}) {
        EXPECT_EQ(ThrownMessage([&] { Child(*folder, name); }), "No subitems with that name found")
            << "name " << name;
    }
}

// An item found under a '?' has that '?' in its paths, which the shell
// would take for a wildcard: none of its operations may reach the entry
// the wildcard matches (dir1 for dir?, ab.txt for a?.txt).
TEST_F(FolderWin32Test, ItemsFoundUnderAQuestionMarkNeverActOnWhatItWouldMatch) {
    const std::wstring root = WideText(tree.Root());
    ASSERT_TRUE(CreateDirectoryW((root + L"\\dir\u65e5").c_str(), nullptr));
    WriteFileBytes(root + L"\\dir\u65e5\\plain.txt", "mine");
    WriteFileBytes(root + L"\\a\u65e5.txt", "sun");
    // The decoys: dir1 has a file of the same name with a side file, and ab.txt fits a?.txt. If a
    // wildcard got through, their content would show up or change.
    tree.AddFile("dir1\\plain.txt", "other");
    tree.AddSideFile("dir1\\plain.txt", FourCharCode("TEXT"), FourCharCode("ttxt"), "other's", "");
    tree.AddFile("ab.txt", "ab");

    CSharedPtr<UNS::CFile> plain = ChildFile(*ChildFolder(*Root(), "dir?"), "plain.txt");
    EXPECT_NE(plain->GetType(), FourCharCode("TEXT"));
    EXPECT_EQ(plain->GetComments(), "");
    // Whatever becomes of this comment, it must not land in the side file under dir1, which is
    // read next.
    plain->SetComments("mine");
    EXPECT_EQ(ChildFile(*ChildFolder(*Root(), "dir1"), "plain.txt")->GetComments(), "other's");
    EXPECT_THAT(ThrownMessage([&] { plain->Link(Root().Get()); }), StartsWith("Can't create shell link ["));
    // The failed link must leave nothing behind in the target folder.
    EXPECT_FALSE(PathExists(tree.Path("plain.txt.lnk")));
    EXPECT_THAT(ThrownMessage([&] { FolderAt(tree.Path("dir?"), permissions.Get()); }),
                StartsWith("Couldn't parse root: " + tree.Path("dir?") + " ["));

    CSharedPtr<UNS::CFile> sun = ChildFile(*Root(), "a?.txt");
    // That it fails is what counts, not the error, so no message is fixed here.
    EXPECT_ANY_THROW(sun->Delete());
    EXPECT_ANY_THROW(sun->Rename("b.txt"));
    // Shows that neither call reached the file the wildcard would match: it was not deleted, nor
    // renamed to b.txt.
    EXPECT_EQ(ReadFileBytes(tree.Path("ab.txt")), "ab");
    EXPECT_FALSE(PathExists(tree.Path("b.txt")));
}

TEST_F(FolderWin32Test, EntriesMadeAfterTheFirstListingAreFoundByNameOnly) {
    tree.AddFile("old.txt");
    // One object throughout, since a second call of Root() would list the directory anew.
    FolderPtr root = Root();
    EXPECT_EQ(root->CountSubItems(), 1u);
    tree.AddFile("new.txt");
    EXPECT_EQ(root->CountSubItems(), 1u);
    EXPECT_THAT(SortedNames(root->GetSubItems()), ElementsAre("old.txt"));
    // The name isn't in the kept list, so it is found by parsing it on the spot.
    EXPECT_EQ(Child(*root, "new.txt")->GetName(), "new.txt");
}

// A shell folder whose parse answers every name with one id that the shell
// then names by the path given.
class CParseAnsweringFolder : public CShellFolderStub {
public:
    explicit CParseAnsweringFolder(std::string path) : path_(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*,
                                               PIDLIST_RELATIVE* result, ULONG*) override {
        // By COM's rule the caller frees the id with CoTaskMemFree, so each parse needs a fresh
        // block and can't hand out the constant bytes.
        auto* id = static_cast<unsigned char*>(CoTaskMemAlloc(6));
        const unsigned char bytes[] = {4, 0, 'i', 'd', 0, 0};
        std::copy(bytes, bytes + 6, id);
        *result = reinterpret_cast<PIDLIST_RELATIVE>(id);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD, SHGDNF, STRRET* name) override {
        // This form puts the name in a buffer inside the structure, so there is nothing for the
        // caller to free. The copy below stops at MAX_PATH with its terminating zero.
        name->uType = STRRET_CSTR;
        lstrcpynA(name->cStr, path_.c_str(), MAX_PATH);
        return S_OK;
    }

private:
    std::string path_;
};

// Whatever the parse makes of a name, only a direct child of the folder is
// served: never the folder itself, one above it, beside it or deeper.
TEST_F(FolderWin32Test, ParsedChildrenMustLieDirectlyInsideTheFolder) {
    tree.AddFile("x.txt");
    tree.AddFile("Docs\\x.txt");
    WriteFileBytes(tree.Outside() + "\\x.txt", "elsewhere");
    // Three of the four answers end in x.txt, so the last name proves nothing. Two go on from the
    // root's own text: one lies a level deeper and the other climbs out through "..", so a common
    // beginning proves nothing either.
    for (const std::string& parsed :
         {tree.Outside() + "\\x.txt", tree.Root(), tree.Path("Docs\\x.txt"),
          tree.Root() + "\\..\\x.txt"}) {
        SCOPED_TRACE(parsed);
        // Declared outside the block, so the folder is gone when the stub's references are
        // counted.
        CParseAnsweringFolder shell(parsed);
        {
            FolderPtr folder(new UNS::Win32::CFolderWin32(permissions.Get(), "\\", "", &shell,
                                                          tree.Root(), tree.Root()));
            EXPECT_EQ(ThrownMessage([&] { Child(*folder, "x.txt"); }),
                      "No subitems with that name found");
        }
        EXPECT_EQ(shell.references, 1u);
    }
}

TEST_F(FolderWin32Test, CreatingEntries) {
    tree.AddFile("kept.txt", "old bytes");
    FolderPtr root = Root();
    root->CreateFolder("New folder");
    root->MakeFolder("Made");
    root->CreateFile("new.txt");
    // Creating a file that exists keeps its bytes, and creating a folder under the name of a file
    // does nothing; neither throws.
    root->CreateFile("kept.txt");
    root->CreateFolder("kept.txt");
    EXPECT_EQ(ReadFileBytes(tree.Path("kept.txt")), "old bytes");
    EXPECT_EQ(Child(*root, "New folder")->GetKind(), UNS::kKindFolder);
    EXPECT_EQ(Child(*root, "Made")->GetKind(), UNS::kKindFolder);
    EXPECT_EQ(Child(*root, "new.txt")->GetKind(), UNS::kKindFile);

    // Link names and names with nothing safe in them make nothing.
    for (const char* name : {"a.lnk", "B.LNK", "c.lnk.", "", "...", "con", "\\/"}) {
        // The calls must also return without an exception, or the test would end here.
        root->CreateFile(name);
        root->CreateFolder(name);
        root->MakeFolder(name);
    }
    // The four are New folder, Made, new.txt and kept.txt. A new folder object is used, so that
    // the count comes from a fresh listing.
    EXPECT_EQ(FolderAt(tree.Root(), permissions.Get())->CountSubItems(), 4u);
}

TEST_F(FolderWin32Test, SideFolderAndSideFiles) {
    tree.AddFolder("Docs");
    FolderPtr docs = ChildFolder(*Root(), "Docs");
    {
        ScopedOption off(kCreateSideFilesOption, "0");
        // The option wins over the argument: true asks for the side folder to be made, but with
        // the option off it is reported as not found.
        EXPECT_EQ(ThrownMessage([&] { FolderPtr(docs->GetAppleDoubleFolder(true)); }),
                  "No subitems with that name found");
        // The reader comes with a reference the caller owns, so should the call succeed against
        // expectation, it is released.
        EXPECT_EQ(ThrownMessage([&] { docs->GetAppleDoubleReader("x", true)->Release(); }),
                  "No subitems with that name found");
        EXPECT_FALSE(PathExists(tree.Path("Docs\\.AppleDouble")));
    }
    // Now the option allows making one, but with false the call only looks.
    EXPECT_EQ(ThrownMessage([&] { docs->GetAppleDoubleReader("x", false)->Release(); }),
              "No subitems with that name found");

    FolderPtr side(docs->GetAppleDoubleFolder(true));
    EXPECT_EQ(side->GetName(), ".AppleDouble");
    EXPECT_TRUE(IsHiddenFolder(tree.Path("Docs\\.AppleDouble")));
    {
        // The block releases the reader before the size of the side file is read from disk.
        CSharedPtr<UNS::CAppleDoubleReader> reader(docs->GetAppleDoubleReader("x", true));
        reader->SetEntry(UNS::CAppleDoubleReader::kComment, "note");
    }
    // A new side file has a fixed size, and the comment "note" adds its four bytes.
    EXPECT_EQ(ReadFileBytes(tree.Path("Docs\\.AppleDouble\\x")).size(),
              UNS::CAppleDoubleReader::kNewFileSize + 4);
    CSharedPtr<UNS::CAppleDoubleReader> reader(docs->GetAppleDoubleReader("x", false));
    EXPECT_EQ(reader->GetEntry(UNS::CAppleDoubleReader::kComment), "note");

    // The free function goes through a folder made for the file's folder.
    CSharedPtr<UNS::CAppleDoubleReader> byPath(
        UNS::Win32::GetAppleDoubleReader(permissions.Get(), tree.Path("Docs\\x"), false));
    EXPECT_EQ(byPath->GetEntry(UNS::CAppleDoubleReader::kComment), "note");
    // A path without a folder part can't be split into folder and name, and fails with an
    // exception type of its own.
    EXPECT_THROW(UNS::Win32::GetAppleDoubleReader(permissions.Get(), "x", false),
                 std::length_error);
}

TEST_F(FolderWin32Test, SideEntriesOfTheWrongKind) {
    // A file stands where the side folder belongs, and in Odd a folder stands where the side file
    // of x belongs.
    tree.AddFile("Plain\\.AppleDouble", "not a folder");
    tree.AddFolder("Odd\\.AppleDouble\\x");
    FolderPtr root = Root();
    // Even when asked to make the side folder, the call doesn't replace the file in its place but
    // gives up.
    EXPECT_EQ(ThrownMessage([&] { FolderPtr(ChildFolder(*root, "Plain")->GetAppleDoubleFolder(true)); }),
              ".AppleDouble is not a folder, giving up");
    EXPECT_EQ(ThrownMessage([&] { ChildFolder(*root, "Odd")->GetAppleDoubleReader("x", false); }),
              "AppleDouble file is not a file");
    EXPECT_TRUE(LoggedAsThrown(".AppleDouble is not a folder, giving up"));
    EXPECT_TRUE(LoggedAsThrown("AppleDouble file is not a file"));
}

TEST_F(FolderWin32Test, FolderComments) {
    tree.AddFolder("Docs");
    FolderPtr root = Root();
    EXPECT_EQ(ChildFolder(*root, "Docs")->GetComments(), "");
    {
        ScopedOption off(kCreateSideFilesOption, "no");
        // As with files, the comment is dropped without an error when no side file may be made.
        ChildFolder(*root, "Docs")->SetComments("lost");
        EXPECT_EQ(ChildFolder(*root, "Docs")->GetComments(), "");
        EXPECT_FALSE(PathExists(tree.Path("Docs\\.AppleDouble")));
    }
    ChildFolder(*root, "Docs")->SetComments("Everything about docs");
    // A folder's own metadata lies in its own .AppleDouble under the name .self, not next to the
    // folder as a file's would.
    EXPECT_TRUE(PathExists(tree.Path("Docs\\.AppleDouble\\.self")));
    EXPECT_EQ(ChildFolder(*root, "Docs")->GetComments(), "Everything about docs");
}

TEST_F(FolderWin32Test, FolderTimesCanBeSet) {
    tree.AddFolder("Docs");
    FolderPtr docs = ChildFolder(*Root(), "Docs");
    const UNS::ItemTime when = 1000000000;
    docs->SetModificationTime(when);
    EXPECT_EQ(docs->GetModificationTime(), when);
    // Wine keeps no creation time of its own (it reads the last write), so
    // only the other two are shown set.
    docs->SetAccessTime(when + 100);
    EXPECT_EQ(docs->GetAccessTime(), when + 100);
    // Setting the access time must leave the modification time alone; the two values differ by
    // 100, so a mix-up would show.
    EXPECT_EQ(docs->GetModificationTime(), when);
}

// The folder's own side file lies inside it and goes wherever it goes.
TEST_F(FolderWin32Test, RenameMoveCopyAndDeleteTakeTheFolderComment) {
    tree.AddFolder("Docs");
    tree.AddFolder("Dest");
    ChildFolder(*Root(), "Docs")->SetComments("kept");

    FolderPtr docs = ChildFolder(*Root(), "Docs");
    docs->Rename("Papers");
    // The object keeps its old name; the entry is resolved again.
    EXPECT_EQ(docs->GetName(), "Docs");
    // A new item is looked up under the new name; the comment came along without being copied, as
    // it lies inside the folder.
    EXPECT_EQ(ChildFolder(*Root(), "Papers")->GetComments(), "kept");
    // The same names are refused as for files: one that leaves the folder and one that would make
    // a link.
    EXPECT_EQ(ThrownMessage([&] { ChildFolder(*Root(), "Papers")->Rename("..\\x"); }),
              "Access denied to item: ..\\x");
    EXPECT_EQ(ThrownMessage([&] { ChildFolder(*Root(), "Papers")->Rename("x.lnk"); }),
              "Access denied to item: x.lnk");

    FolderPtr dest = ChildFolder(*Root(), "Dest");
    ChildFolder(*Root(), "Papers")->Copy(dest.Get());
    EXPECT_EQ(ChildFolder(*dest, "Papers")->GetComments(), "kept");
    // Dest already holds Papers, and the copy neither replaces it nor merges into it.
    EXPECT_THROW(ChildFolder(*Root(), "Papers")->Copy(dest.Get()), std::runtime_error);

    tree.AddFolder("Other");
    ChildFolder(*Root(), "Papers")->Move(ChildFolder(*Root(), "Other").Get());
    EXPECT_FALSE(PathExists(tree.Path("Papers")));
    // Read straight from the disk at the new place, without going through an item.
    EXPECT_EQ(ReadFileBytes(tree.Path("Other\\Papers\\.AppleDouble\\.self")).empty(), false);

    // The copy isn't empty, as it holds at least its side folder, so Delete has to take the
    // content with it.
    ChildFolder(*dest, "Papers")->Delete();
    EXPECT_FALSE(PathExists(tree.Path("Dest\\Papers")));
}

TEST_F(FolderWin32Test, LinkedFolders) {
    tree.AddFile("Docs\\a.txt", "a");
    tree.AddFolder("Share");
    FolderPtr root = Root();
    ChildFolder(*root, "Docs")->Link(ChildFolder(*root, "Share").Get());
    EXPECT_TRUE(PathExists(tree.Path("Share\\Docs.lnk")));
    // A second link would replace the first: refused.
    EXPECT_THROW(ChildFolder(*root, "Docs")->Link(ChildFolder(*root, "Share").Get()),
                 std::runtime_error);

    FolderPtr share = ChildFolder(*Root(), "Share");
    FolderPtr linked = ChildFolder(*share, "Docs.lnk");
    // The parent path tells where the link was found, not where its target lies, which would give
    // a backslash alone.
    EXPECT_EQ(linked->GetParentPath(), "\\Share");
    EXPECT_THAT(SortedNames(linked->GetSubItems()), ElementsAre("a.txt"));
    // The cast is needed because the entry path isn't part of the general folder type.
    EXPECT_EQ(static_cast<UNS::Win32::CFolderWin32*>(linked.Get())->GetEntryPath(),
              tree.Path("Share\\Docs.lnk"));

    // Deleting what the link shows removes the link alone.
    linked->Delete();
    EXPECT_FALSE(PathExists(tree.Path("Share\\Docs.lnk")));
    EXPECT_EQ(ReadFileBytes(tree.Path("Docs\\a.txt")), "a");
}

// A folder whose enumeration answers batches as scripted: each a count of
// new ids and the result code.
struct Batch {
    // Taken as 0 when the result is a failure.
    ULONG count;
    HRESULT result;
};

// Answers Next from the script and records how often and for how many ids it was asked. It is a
// member of the folder stub, so Release only counts and never deletes, and the count can be read
// after the folder item is gone.
class CScriptedEnum : public IEnumIDList {
public:
    explicit CScriptedEnum(std::vector<Batch> batches) : batches_(std::move(batches)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE Next(ULONG wanted, PITEMID_CHILD* ids, ULONG* fetched) override {
        asked.push_back(wanted);
        // Past the end of the script the answer is "no more", so one call too many shows in calls
        // instead of reading beyond the vector.
        const Batch batch = calls < batches_.size() ? batches_[calls] : Batch{0, S_FALSE};
        ++calls;
        *fetched = FAILED(batch.result) ? 0 : batch.count;
        // The script's count must not exceed wanted, since ids has room for just that many.
        for (ULONG i = 0; i < *fetched; ++i) {
            // The caller frees each id, so each needs a block of its own.
            auto* id = static_cast<unsigned char*>(CoTaskMemAlloc(6));
            const unsigned char bytes[] = {4, 0, 'i', 'd', 0, 0};
            std::copy(bytes, bytes + 6, id);
            ids[i] = reinterpret_cast<PITEMID_CHILD>(id);
        }
        return batch.result;
    }
    // Nothing but Next is offered, so a folder that tried to rewind or copy the enumeration would
    // get an error.
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumIDList**) override { return E_NOTIMPL; }

    // Starts with the reference of the owner; a balanced caller brings it back to 1.
    ULONG references = 1;
    size_t calls = 0;
    std::vector<ULONG> asked;

private:
    std::vector<Batch> batches_;
};

class CScriptedFolder : public CShellFolderStub {
public:
    explicit CScriptedFolder(std::vector<Batch> batches, HRESULT started = S_OK)
        : enumerator(std::move(batches)), started_(started) {}
    HRESULT STDMETHODCALLTYPE EnumObjects(HWND, SHCONTF flags, IEnumIDList** result) override {
        // Recorded before the start can fail, so that the flags can be checked in the failing case
        // too.
        this->flags = flags;
        *result = nullptr;
        // Returns before AddRef: a failed start hands out no reference.
        if (FAILED(started_)) return started_;
        // The reference that goes to the caller with the result.
        enumerator.AddRef();
        *result = &enumerator;
        return S_OK;
    }
    CScriptedEnum enumerator;
    SHCONTF flags = 0;

private:
    HRESULT started_;
};

TEST_F(FolderWin32Test, EnumerationInBatchesOnceAndNeverAgainAfterAFailure) {
    struct Case {
        const char* what;
        std::vector<Batch> batches;
        HRESULT started;
        std::string firstFailure;
        // What CountSubItems gives once the first failure, if there is one, has been thrown.
        std::uint32_t count;
        size_t calls;
    };
    // The first script ends with S_FALSE on the 20 last ids: 40 + 40 + 20 = 100 in three calls. In
    // the second that batch comes with S_OK, so being short doesn't end it and a fourth, empty
    // call is needed. After a failed Next the 40 ids already fetched are dropped and the count is
    // 0. If the start fails, Next isn't called at all.
    const Case cases[] = {
        {"ends with a short batch", {{40, S_OK}, {40, S_OK}, {20, S_FALSE}}, S_OK, "", 100, 3},
        {"Wine: ends after it", {{40, S_OK}, {40, S_OK}, {20, S_OK}, {0, S_FALSE}}, S_OK, "", 100, 4},
        {"next fails", {{40, S_OK}, {0, E_FAIL}}, S_OK,
         "Couldn't enumerate folder content [-2147467259, 0x80004005]", 0, 2},
        {"can't start", {}, E_NOTIMPL, "GetEnum() failed [-2147467263, 0x80004001]", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CScriptedFolder shell(c.batches, c.started);
        {
            FolderPtr folder(new UNS::Win32::CFolderWin32(permissions.Get(), "\\", "", &shell,
                                                          tree.Root(), tree.Root()));
            if (!c.firstFailure.empty()) {
                // Only the first use throws. The count that follows is answered with 0, without a
                // new attempt.
                EXPECT_EQ(ThrownMessage([&] { folder->CountSubItems(); }), c.firstFailure);
            }
            EXPECT_EQ(folder->CountSubItems(), c.count);
            EXPECT_EQ(folder->GetSubItems().size(), 0u);  // the stub names nothing
            // Read after the counts and a listing, so it shows that all of them shared one
            // enumeration.
            EXPECT_EQ(shell.enumerator.calls, c.calls);
        }
        EXPECT_EQ(shell.flags, 0x1E0u);
        // When the start failed nothing was asked, and the loop has nothing to check.
        for (ULONG wanted : shell.enumerator.asked) EXPECT_EQ(wanted, 40u);
        // Both stubs are back to their own reference, after failed enumerations as well as
        // complete ones.
        EXPECT_EQ(shell.references, 1u);
        EXPECT_EQ(shell.enumerator.references, 1u);
    }
}

}  // namespace
