/*
 * Checks how a shortcut whose target can't be found behaves as an item of the tree. The fixture
 * puts a broken Gone.lnk in a fresh tree, and Gone looks it up through the root folder, so the
 * item comes from the ordinary lookup and not from a direct constructor call. The tests then read
 * its fixed answers, its times, and the effect of file operations, comparing them with the link
 * file on disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ns/win32/NamespaceServicesWin32.h"
#include "ns/win32/UnavailableWin32.h"
#include "tests/ns/support/FixtureTree.h"
#include "tests/ns/support/ItemTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace quortest;

class UnavailableWin32Test : public ::testing::Test {
protected:
    FixtureTree tree;
    CSharedPtr<UNS::CPermissions> permissions = MakePermissions();
    FolderPtr Root() { return FolderAt(tree.Root(), permissions.Get()); }
    ItemPtr Gone() {
        ItemPtr item = Child(*Root(), "Gone.lnk");
        // Checked on each lookup, since a tests below casts the item to CUnavailable on the
        // strength of its kind.
        EXPECT_EQ(item->GetKind(), UNS::kKindUnavailable);
        return item;
    }
    void SetUp() override { tree.AddBrokenLink("Gone.lnk"); }
};

TEST_F(UnavailableWin32Test, WhatItAnswers) {
    ItemPtr gone = Gone();
    EXPECT_EQ(gone->GetKindName(), "unresolved");
    EXPECT_EQ(gone->GetType(), FourCharCode("alis"));
    EXPECT_EQ(gone->GetCreator(), FourCharCode("fndr"));
    EXPECT_EQ(gone->GetMimeType(), "x-shortcut/unresolved");
    EXPECT_EQ(static_cast<UNS::CUnavailable*>(gone.Get())->GetTargetKind(), UNS::kKindUnavailable);
    EXPECT_EQ(gone->GetComments(), "");
    // Setting comments is dropped silently, unlike the type, creator and MIME setters below, which
    // throw. No .AppleDouble folder may appear as a side effect.
    gone->SetComments("dropped");
    EXPECT_EQ(gone->GetComments(), "");
    EXPECT_FALSE(PathExists(tree.Path(".AppleDouble")));

    using NotSupported = UNS::CItem::not_supported;
    EXPECT_EQ(TextOf<NotSupported>([&] { gone->GetFSPath(); }), "Can't get fs path on item Gone.lnk");
    EXPECT_EQ(TextOf<NotSupported>([&] { gone->SetType(0); }), "Can't set type on item Gone.lnk");
    EXPECT_EQ(TextOf<NotSupported>([&] { gone->SetCreator(0); }),
              "Can't set creator on item Gone.lnk");
    EXPECT_EQ(TextOf<NotSupported>([&] { gone->SetMimeType("a/b"); }),
              "Can't set mime type on item Gone.lnk");
}

TEST_F(UnavailableWin32Test, TimesAreTheLinkFilesOrZero) {
    ItemPtr gone = Gone();
    const std::string link = tree.Path("Gone.lnk");
    // Read before the first change, so that setting the modification time can be shown to leave
    // the access time alone.
    const UNS::ItemTime accessed = UNS::Win32::GetFileAccessTime(link);
    gone->SetModificationTime(1000000000);
    EXPECT_EQ(gone->GetModificationTime(), 1000000000);
    EXPECT_EQ(UNS::Win32::GetFileModificationTime(link), 1000000000);
    EXPECT_EQ(gone->GetAccessTime(), accessed);
    // Wine reads the last write as the creation time; only the other two
    // can be shown set.
    gone->SetAccessTime(950000000);
    EXPECT_EQ(gone->GetAccessTime(), 950000000);
    EXPECT_EQ(gone->GetModificationTime(), 1000000000);

    // Built directly, outside the fixture's tree: each time is reported as 0 instead of an error.
    UNS::Win32::CUnavailableWin32 nowhere(permissions.Get(), "\\", "x.lnk", "", "");
    EXPECT_EQ(nowhere.GetAccessTime(), 0);
    EXPECT_EQ(nowhere.GetCreationTime(), 0);
    EXPECT_EQ(nowhere.GetModificationTime(), 0);
}

TEST_F(UnavailableWin32Test, OperationsActOnTheLinkFile) {
    tree.AddFolder("Dest");
    tree.AddFolder("Copies");
    Gone()->Rename("New.lnk");
    EXPECT_FALSE(PathExists(tree.Path("Gone.lnk")));
    EXPECT_TRUE(PathExists(tree.Path("New.lnk")));
    EXPECT_FALSE(PathExists(tree.Path(".AppleDouble")));

    // Looked up again under the new name after the rename.
    ItemPtr moved = Child(*Root(), "New.lnk");
    // Copy and Link come before Move, because Move takes New.lnk out of the root and they need it
    // as their source.
    moved->Copy(ChildFolder(*Root(), "Copies").Get());
    moved->Link(ChildFolder(*Root(), "Copies").Get());
    moved->Move(ChildFolder(*Root(), "Dest").Get());
    EXPECT_FALSE(PathExists(tree.Path("New.lnk")));
    FolderPtr copies = ChildFolder(*Root(), "Copies");
    EXPECT_EQ(Child(*copies, "New.lnk")->GetKind(), UNS::kKindUnavailable);
    // A link to the link file: never followed.
    EXPECT_EQ(Child(*copies, "New.lnk.lnk")->GetKind(), UNS::kKindUnavailable);

    // Deleting the moved link must leave the copy in Copies alone.
    Child(*ChildFolder(*Root(), "Dest"), "New.lnk")->Delete();
    EXPECT_FALSE(PathExists(tree.Path("Dest\\New.lnk")));
    EXPECT_TRUE(PathExists(tree.Path("Copies\\New.lnk")));
}

}  // namespace
