/*
 * Checks how a Win32 folder item turns directory entries into child items: which become files or
 * folders, how shell links are followed, and when an entry is unavailable, refused or left out.
 * Tests work on a directory tree on disk and reach children by name or through a listing. The two
 * differ on purpose: a name the permissions refuse throws on lookup but just drops out of a
 * listing. Items have two paths, the one their data comes from and the one of the entry itself,
 * and the link tests hold these apart.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ns/win32/FileWin32.h"
#include "ns/win32/FolderWin32.h"
#include "tests/ns/support/FixtureTree.h"
#include "tests/ns/support/ItemTestSupport.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

using ::testing::ElementsAre;
using namespace quortest;

class ChildItemsTest : public RecordingLogTest {
protected:
    FixtureTree tree;
    // Members are initialised in declaration order, so tree must stay above paths, which is built
    // from it.
    StandardTreePaths paths = StandardTree(tree);
    CSharedPtr<UNS::CPermissions> permissions = MakePermissions();
    // Makes a new folder object at each call; a test that depends on a listing already taken has
    // to keep the pointer.
    FolderPtr Root() { return FolderAt(tree.Root(), permissions.Get()); }

    // The entry path is a method of the two concrete classes, so the item is cast down first. An
    // item of another class gives a text that equals no path, and the comparison fails instead of
    // the test crashing.
    std::string EntryPathOf(UNS::CItem& item) {
        if (auto* file = dynamic_cast<UNS::Win32::CFileWin32*>(&item)) return file->GetEntryPath();
        if (auto* folder = dynamic_cast<UNS::Win32::CFolderWin32*>(&item))
            return folder->GetEntryPath();
        return "(no entry path)";
    }
};

// The ending .zip decides, in either case and even with nothing before it, so the directories
// Loud.ZIP and .zip count as files. In a.zip.txt it is not the ending, and zip has no dot.
TEST_F(ChildItemsTest, ZipArchivesAreFilesWhateverTheShellSays) {
    tree.AddFolder("Loud.ZIP");
    tree.AddFolder(".zip");
    tree.AddFolder("a.zip.txt");
    tree.AddFolder("zip");
    struct Case {
        const char* name;
        std::uint8_t kind;
    };
    const Case cases[] = {{"Archive.zip", UNS::kKindFile}, {"Bundle.zip", UNS::kKindFile},
                          {"Loud.ZIP", UNS::kKindFile},    {".zip", UNS::kKindFile},
                          {"a.zip.txt", UNS::kKindFolder}, {"zip", UNS::kKindFolder}};
    FolderPtr root = Root();
    // Passing false skips the permission check, which refuses names with a leading dot such as
    // .profile.
    for (const Case& c : cases)
        EXPECT_EQ(Child(*root, c.name, false)->GetKind(), c.kind) << c.name;
    EXPECT_EQ(ChildFile(*root, "Bundle.zip")->GetFSPath(), paths.zipFolder);
}

TEST_F(ChildItemsTest, OrdinaryChildren) {
    ItemPtr docs = Child(*Root(), "Docs");
    EXPECT_EQ(docs->GetFSPath(), paths.docs);
    EXPECT_EQ(EntryPathOf(*docs), paths.docs);
    ItemPtr deep = Child(*ChildFolder(*Root(), "Docs"), "Notes");
    // Parent paths are counted from the root item and not from the disk, so a child of Docs
    // reports \Docs.
    EXPECT_EQ(deep->GetParentPath(), "\\Docs");
    ItemPtr readme = Child(*Root(), "Readme.txt");
    EXPECT_EQ(readme->GetFSPath(), paths.readme);
    EXPECT_EQ(EntryPathOf(*readme), paths.readme);
}

TEST_F(ChildItemsTest, LinksAreFollowedOneLevelUnderTheLinksName) {
    CSharedPtr<UNS::CFile> file = ChildFile(*Root(), "Readme.txt.lnk");
    EXPECT_EQ(file->GetName(), "Readme.txt.lnk");
    EXPECT_EQ(file->GetFSPath(), paths.readme);
    EXPECT_EQ(EntryPathOf(*file), paths.fileLink);
    // The size is that of the target's bytes, not of the .lnk file.
    EXPECT_EQ(file->GetDataForkSize(), std::string(kReadmeBytes).size());

    FolderPtr folder = ChildFolder(*Root(), "Docs.lnk");
    EXPECT_EQ(folder->GetFSPath(), paths.docs);
    EXPECT_EQ(EntryPathOf(*folder), paths.folderLink);
    EXPECT_THAT(SortedNames(folder->GetSubItems()), ElementsAre("Notes", "report.txt"));

    // Administrators share folders from elsewhere through links.
    FolderPtr outside = ChildFolder(*Root(), "Outside.lnk");
    EXPECT_EQ(outside->GetFSPath(), paths.outsideFolder);
    EXPECT_THAT(SortedNames(outside->GetSubItems()), ElementsAre("outside.txt"));
}

// A link to a folder as other programs write it, by path alone: Wine can't
// bind the folder from what such a link stores.
void WriteLinkByPath(const std::string& target, const std::string& linkPath) {
    IShellLinkA* link = nullptr;
    IPersistFile* file = nullptr;
    // COM must already be initialised on this thread. A failed ASSERT returns from the function,
    // so link is not used when it was not created.
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IShellLinkA, reinterpret_cast<void**>(&link)));
    link->SetPath(target.c_str());
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    // Widens byte by byte, which is right for ASCII paths.
    const std::wstring wide(linkPath.begin(), linkPath.end());
    EXPECT_HRESULT_SUCCEEDED(file->Save(wide.c_str(), TRUE));
    // QueryInterface added a reference of its own, so both pointers are released.
    file->Release();
    link->Release();
}

TEST_F(ChildItemsTest, FolderLinksWrittenByPathAreFollowed) {
    WriteLinkByPath(paths.docs, tree.Path("By path.lnk"));
    FolderPtr folder = ChildFolder(*Root(), "By path.lnk");
    EXPECT_EQ(folder->GetFSPath(), paths.docs);
    EXPECT_EQ(EntryPathOf(*folder), tree.Path("By path.lnk"));
    EXPECT_THAT(SortedNames(folder->GetSubItems()), ElementsAre("Notes", "report.txt"));
}

TEST_F(ChildItemsTest, LinksThatCantBeFollowedAreUnavailable) {
    ItemPtr gone = Child(*Root(), "Gone.lnk");
    EXPECT_EQ(gone->GetKindName(), "unresolved");
    EXPECT_EQ(gone->GetParentPath(), "\\");
    // Must be empty here, so that the one record counted below can only come from Chain.lnk.
    EXPECT_TRUE(recorder().WithMessage("Can't follow recursive link for security reasons").empty());

    ItemPtr chain = Child(*Root(), "Chain.lnk");
    EXPECT_EQ(chain->GetKind(), UNS::kKindUnavailable);
    // Counted before the listings below, which meet Chain.lnk again.
    EXPECT_EQ(recorder().WithMessage("Can't follow recursive link for security reasons").size(), 1u);

    // A listing shows them, and leaves out only the hidden entries.
    EXPECT_THAT(SortedNames(Root()->GetSubItems()),
                ElementsAre("Archive.zip", "Bundle.zip", "Chain.lnk", "Docs", "Docs.lnk",
                            "Drop Box", "Gone.lnk", "Outside.lnk", "Readme.txt",
                            "Readme.txt.lnk", "Uploads"));
    for (const ItemPtr& item : Root()->GetSubItems()) {
        // Checked in both directions: these two are unavailable, and a followed link such as
        // Docs.lnk is not.
        const bool unavailable = item->GetName() == "Gone.lnk" || item->GetName() == "Chain.lnk";
        EXPECT_EQ(item->GetKind() == UNS::kKindUnavailable, unavailable) << item->GetName();
    }
}

// An alias points at the entry the user sees, so one made of a followed
// link is a link to that link file: never followed, it leads nowhere else.
TEST_F(ChildItemsTest, AliasesOfLinksLinkTheLinkFile) {
    tree.AddFolder("Share");
    for (const char* name : {"Outside.lnk", "Readme.txt.lnk"}) {
        SCOPED_TRACE(name);
        Child(*Root(), name)->Link(ChildFolder(*Root(), "Share").Get());
        // The alias takes the item's name plus .lnk, so Outside.lnk becomes Share\Outside.lnk.lnk.
        ItemPtr alias = Child(*ChildFolder(*Root(), "Share"), std::string(name) + ".lnk");
        EXPECT_EQ(alias->GetKind(), UNS::kKindUnavailable);
    }
}

TEST_F(ChildItemsTest, EntriesGoneSinceTheListingAreLeftOut) {
    tree.AddFile("gone.txt");
    tree.AddFolder("Gone folder");
    FolderPtr root = Root();
    // Makes root take its listing now, so that the deletions below leave it with stale entries.
    root->CountSubItems();
    ASSERT_TRUE(DeleteFileA(tree.Path("gone.txt").c_str()));
    ASSERT_TRUE(RemoveDirectoryA(tree.Path("Gone folder").c_str()));

    const std::vector<std::string> names = SortedNames(root->GetSubItems());
    EXPECT_EQ(std::count(names.begin(), names.end(), "gone.txt"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Gone folder"), 0);
    // The code is the HRESULT for "file not found", printed once as a signed number and once in
    // hex.
    const std::string failure = "Couldn't get attributes of item: gone.txt [-2147024894, 0x80070002]";
    EXPECT_EQ(recorder().WithMessage("Exception caught while adding child: " + failure).size(), 1u);
    // The lookup finds the name in the old listing and fails the same way.
    EXPECT_EQ(ThrownMessage([&] { Child(*root, "gone.txt"); }), failure);
}

TEST_F(ChildItemsTest, PermissionsDecideByName) {
    EXPECT_EQ(ThrownMessage([&] { Child(*Root(), ".profile"); }),
              "Access denied to item: .profile");
    EXPECT_EQ(Child(*Root(), ".profile", false)->GetName(), ".profile");

    EXPECT_THAT(SortedNames(ChildFolder(*Root(), "Drop Box")->GetSubItems()),
                ElementsAre("coming.txt.ilc"));
    // Same directory, other permissions: children take their rights from the folder they were
    // reached through, so this root also shows done.txt.
    CSharedPtr<UNS::CPermissions> viewer = MakePermissions({false, true, false});
    FolderPtr dropBox = ChildFolder(*FolderAt(tree.Root(), viewer.Get()), "Drop Box");
    EXPECT_THAT(SortedNames(dropBox->GetSubItems()), ElementsAre("coming.txt.ilc", "done.txt"));

    // A link whose target kind the drop box hides is shown unavailable when
    // its own name may be seen, and left out when not.
    tree.AddLink("Drop Box\\folder.ilc.lnk", paths.docs);
    tree.AddLink("Drop Box\\folder.lnk", paths.docs);
    // Made after both links exist, because a folder object keeps its first listing.
    FolderPtr box = ChildFolder(*Root(), "Drop Box");
    EXPECT_THAT(SortedNames(box->GetSubItems()), ElementsAre("coming.txt.ilc", "folder.ilc.lnk"));
    EXPECT_EQ(Child(*box, "folder.ilc.lnk")->GetKind(), UNS::kKindUnavailable);
    EXPECT_EQ(ThrownMessage([&] { Child(*box, "folder.lnk"); }),
              "Access denied to item: folder.lnk");
}

}  // namespace
