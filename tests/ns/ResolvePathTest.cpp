/*
 * Checks how a backslash-separated path, with an optional current folder, becomes an item of a
 * folder tree. The tests resolve paths against the root of a fixture tree and compare the item's
 * names and file system path, or the message of the exception thrown. The last test goes through a
 * user id instead, with the root coming from that user's attributes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ns/FileRoot.h"
#include "tests/ns/support/FakeUserLookup.h"
#include "tests/ns/support/FixtureTree.h"
#include "tests/ns/support/ItemTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace quortest;

class ResolvePathTest : public ::testing::Test {
protected:
    FixtureTree tree;
    // Has to stay below tree, because members are initialized in declaration order and
    // StandardTree works on the finished tree.
    StandardTreePaths paths = StandardTree(tree);
    CSharedPtr<UNS::CPermissions> permissions = MakePermissions();

    ItemPtr Resolve(const std::string& path, const std::string& current = "") {
        return ItemPtr(UNS::ResolvePath(permissions.Get(), tree.Root(), current, path));
    }
};

TEST_F(ResolvePathTest, SpellingsOfTheSameItem) {
    for (const char* path : {"", "\\", "\\\\", "\\\\\\"}) {
        ItemPtr root = Resolve(path);
        EXPECT_EQ(root->GetKind(), UNS::kKindFolder) << path;
        EXPECT_EQ(root->GetName(), "") << path;
        EXPECT_EQ(root->GetParentPath(), "\\") << path;
    }
    // Extra backslashes at either end change nothing, and "docs" still yields "Docs": the name is
    // the stored one, not the one typed.
    for (const char* path : {"Docs", "\\Docs", "Docs\\", "\\\\Docs\\\\", "docs"}) {
        ItemPtr docs = Resolve(path);
        EXPECT_EQ(docs->GetName(), "Docs") << path;
        EXPECT_EQ(docs->GetFSPath(), paths.docs) << path;
    }
    EXPECT_EQ(Resolve("Docs\\Notes\\deep.txt")->GetFSPath(), paths.deepFile);
    EXPECT_EQ(Resolve("Notes\\deep.txt", "\\Docs")->GetFSPath(), paths.deepFile);
    // A leading backslash starts from the root, so the current folder \Docs plays no part.
    EXPECT_EQ(Resolve("\\Readme.txt", "\\Docs")->GetFSPath(), paths.readme);
}

TEST_F(ResolvePathTest, LinksAreFollowedButNamesNeverClimbOut) {
    EXPECT_EQ(Resolve("Docs.lnk\\Notes\\deep.txt")->GetFSPath(), paths.deepFile);
    // The parent path keeps the link's name as typed, while the file system path above leads to
    // the link's target.
    EXPECT_EQ(Resolve("Docs.lnk\\Notes")->GetParentPath(), "\\Docs.lnk");
    EXPECT_EQ(Resolve("Outside.lnk\\outside.txt")->GetFSPath(),
              paths.outsideFolder + "\\outside.txt");
    EXPECT_EQ(Resolve("Gone.lnk")->GetKind(), UNS::kKindUnavailable);

    struct Case {
        const char* path;
        const char* message;
    };
    const char* const none = "No subitems with that name found";
    // Dots and wildcards are looked up as plain names and not found. An access error names the
    // component that was refused, not the whole path: .AppleDouble, although report.txt was asked
    // for.
    const Case cases[] = {
        {"Readme.txt\\x", "Readme.txt is not a folder"},
        {"Gone.lnk\\x", "Gone.lnk is not a folder"},
        {"Docs\\..", none},
        {"Docs\\..\\Readme.txt", none},
        {"..", none},
        {".", none},
        {"*", none},
        {"Docs\\*.txt", none},
        {"Outside.lnk\\..", none},
        {"Outside.lnk\\..\\root", none},
        {"C:", "CFolderWin32::GetSubItem() returned a folder too deep"},
        {"Docs/Notes", "CFolderWin32::GetSubItem() returned a folder too deep"},
        {".profile", "Access denied to item: .profile"},
        {"Docs\\.AppleDouble\\report.txt", "Access denied to item: .AppleDouble"},
        {"Drop Box\\done.txt", "Access denied to item: done.txt"},
        {"missing", none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThrownMessage([&] { Resolve(c.path); }), c.message) << c.path;
    // Every item made on the way was given back: none holds the permissions.
    EXPECT_EQ(permissions->GetRefCount(), 1);
}

TEST_F(ResolvePathTest, UserPathsStartAtTheUsersRoot) {
    FakeUserLookup users;
    // ResolveUserPath is given just the id 7, so the attributes must be in place before the first
    // call.
    users.users[7].attributes = {{"base-directory", paths.root}, {"file-root", paths.root}};
    EXPECT_EQ(ItemPtr(UNS::ResolveUserPath(7, "Docs\\report.txt"))->GetFSPath(), paths.report);
    EXPECT_EQ(ItemPtr(UNS::ResolveUserPath(7, "\\"))->GetFSPath(), paths.root);
    EXPECT_EQ(ThrownMessage([] { ItemPtr(UNS::ResolveUserPath(7, "Docs\\..\\..")); }),
              "No subitems with that name found");
    EXPECT_EQ(ThrownMessage([] { ItemPtr(UNS::ResolveUserPath(7, ".profile")); }),
              "Access denied to item: .profile");
}

}  // namespace
