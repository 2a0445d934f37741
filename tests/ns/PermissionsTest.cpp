/*
 * Tests what a user may see and where a user may upload, judged by names and by two privileges.
 * CUserPermissions::Create reads the privileges of a slot once and keeps the answers, so a user
 * must be in the lookup before it is called. The Can methods combine those answers with tests on
 * the folder's and entry's names, and the Check methods throw access_denied where the rules hide
 * an entry. Slot 0 is answered without any lookup and has both rights.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/ns/support/FakeUserLookup.h"
#include "tests/support/TestSupport.h"
#include "kernel/object/Shared.h"
#include "ns/Permissions.h"

namespace {

using quortest::FakeUserLookup;
using quortest::TextOf;
using UNS::CUserPermissions;

// The numbers are free to choose except for 0, which would bypass the lookup.
constexpr std::uint32_t kPlainUser = 7;
constexpr std::uint32_t kDropBoxViewer = 8;
constexpr std::uint32_t kUploader = 9;

class PermissionsTest : public ::testing::Test {
protected:
    PermissionsTest() {
        // The empty entry matters: it makes the slot known, and Create throws for an unknown one.
        users_.users[kPlainUser] = {};
        users_.users[kDropBoxViewer].privileges["view-drop-boxes"] = "yes";
        users_.users[kUploader].privileges["upload-anywhere"] = "yes";
    }

    static CSharedPtr<CUserPermissions> For(std::uint32_t slotID) {
        return CSharedPtr<CUserPermissions>(CUserPermissions::Create(slotID));
    }

    FakeUserLookup users_;
};

struct Entry {
    std::string name;
    bool folder;
};

// The entries of folder the rules let the user see, by their names.
std::set<std::string> Visible(UNS::CPermissions& permissions, const std::string& folder,
                              const std::vector<Entry>& entries) {
    std::set<std::string> visible;
    for (const Entry& entry : entries) {
        const bool seen = entry.folder ? permissions.CanSeeFolder(folder, entry.name)
                                       : permissions.CanSeeFile(folder, entry.name);
        if (!entry.folder) {
            // For a file, CanSeeItem must agree with CanSeeFile. Folders are left out of this
            // comparison.
            EXPECT_EQ(permissions.CanSeeItem(folder, entry.name), seen) << entry.name;
        }
        if (seen) visible.insert(entry.name);
    }
    return visible;
}

TEST_F(PermissionsTest, WhatEachUserSeesOfAFolder) {
    // The name .c.ilc falls under two rules: in a drop box it shows because it is a partial file,
    // elsewhere its leading dot hides it.
    const std::vector<Entry> entries = {
        {"a.txt", false}, {"b.txt.ilc", false}, {".c.ilc", false}, {"Sub", true}, {".profile", false},
    };
    using Names = std::set<std::string>;
    const Names inDropBox = {"b.txt.ilc", ".c.ilc"};
    const Names everyDay = {"a.txt", "b.txt.ilc", "Sub"};
    struct Case {
        std::uint32_t slotID;
        std::string folder;
        Names visible;
    };
    // "Dropbox" and "drop  box" with two spaces do not contain "drop box", so they count as
    // ordinary folders. The right to upload anywhere does not open a drop box to view, and even
    // slot 0 does not see .profile.
    const Case cases[] = {
        {kPlainUser, "Drop Box", inDropBox},
        {kPlainUser, "MY DROP BOX", inDropBox},
        {kPlainUser, "Parent's drop box", inDropBox},
        {kPlainUser, "Dropbox", everyDay},
        {kPlainUser, "drop  box", everyDay},
        {kPlainUser, "Sub", everyDay},  // only the holding folder's name counts
        {kPlainUser, "", everyDay},     // the root
        {kDropBoxViewer, "Drop Box", everyDay},
        {kUploader, "Drop Box", inDropBox},
        {0, "Drop Box", everyDay},
    };
    for (const Case& c : cases) {
        // The pointer For returns is a temporary that lives to the end of this statement, so the
        // reference given to Visible stays valid during the call.
        EXPECT_EQ(Visible(*For(c.slotID), c.folder, entries), c.visible)
            << "slot " << c.slotID << " in '" << c.folder << "'";
    }
}

TEST_F(PermissionsTest, ChecksRefuseWhatTheRulesHideByName) {
    // The messages name the entry alone, without its folder. In a drop box a.txt and Sub are
    // refused, while b.txt.ilc passes as a partial file.
    auto permissions = For(kPlainUser);
    EXPECT_EQ(TextOf<UNS::access_denied>([&] { permissions->CheckFile("Docs", ".profile"); }),
              "Access denied to item: .profile");
    EXPECT_EQ(TextOf<UNS::access_denied>([&] { permissions->CheckItem("Docs", ".profile"); }),
              "Access denied to item: .profile");
    EXPECT_EQ(TextOf<UNS::access_denied>([&] { permissions->CheckFolder("Drop Box", "Sub"); }),
              "Access denied to item: Sub");
    EXPECT_EQ(TextOf<UNS::access_denied>([&] { permissions->CheckFile("Drop Box", "a.txt"); }),
              "Access denied to item: a.txt");
    EXPECT_NO_THROW(permissions->CheckFile("Drop Box", "b.txt.ilc"));
    EXPECT_NO_THROW(permissions->CheckFolder("Docs", "Sub"));
    EXPECT_NO_THROW(permissions->CheckItem("Docs", "a.txt"));
}

TEST_F(PermissionsTest, UploadsGoIntoUploadAreasOrAnywhereWithTheRight) {
    struct Case {
        std::string path;
        bool plainUser;
    };
    // Here the whole path is searched, so \Drop Box\Sub is allowed because of its parent, whereas
    // visibility looks only at the folder that holds the entry. "upload" may stand inside a word,
    // as in myuploads. \\Incoming contains neither text.
    const Case cases[] = {
        {"\\Uploads\\Incoming", true},
        {"\\\\Uploads", true},
        {"\\Public Upload Area", true},
        {"\\Docs\\myuploads", true},
        {"\\Drop Box\\Sub", true},
        {"\\\\Incoming", false},
        {"\\\\", false},
        {"\\Dropbox", false},
    };
    auto plain = For(kPlainUser);
    auto uploader = For(kUploader);
    auto server = For(0);
    for (const Case& c : cases) {
        EXPECT_EQ(plain->CanUploadInto(c.path), c.plainUser) << c.path;
        EXPECT_TRUE(uploader->CanUploadInto(c.path)) << c.path;
        EXPECT_TRUE(server->CanUploadInto(c.path)) << c.path;
    }
}

// Asks the privileges in a known order and answers only those it knows.
class CountingLookup : public FakeUserLookup {
public:
    // Notes the privilege before it delegates, so a question that ends in an exception is recorded
    // too.
    bool HasPrivilege(std::uint32_t slotID, const std::string& privilege) override {
        asked.push_back(privilege);
        return FakeUserLookup::HasPrivilege(slotID, privilege);
    }
    std::vector<std::string> asked;
};

TEST(UserPermissionsTest, RightsAreReadOnceInOrderAndSlotZeroAsksNobody) {
    CountingLookup users;
    users.users[5].privileges = {{"view-drop-boxes", "yes"}, {"upload-anywhere", "no"}};

    CSharedPtr<CUserPermissions> server(CUserPermissions::Create(0));
    // Checked before the second Create, which fills the list.
    EXPECT_TRUE(users.asked.empty());
    EXPECT_TRUE(server->CanViewDropBoxes());
    EXPECT_TRUE(server->CanUploadAnywhere());
    EXPECT_FALSE(server->CanSeeHidden());

    CSharedPtr<CUserPermissions> user(CUserPermissions::Create(5));
    EXPECT_THAT(users.asked, ::testing::ElementsAre("view-drop-boxes", "upload-anywhere"));
    // Changed after Create on purpose: the answer below must still be the "no" that was read then.
    users.users[5].privileges["upload-anywhere"] = "yes";
    EXPECT_TRUE(user->CanViewDropBoxes());
    EXPECT_FALSE(user->CanUploadAnywhere());  // read when made
    EXPECT_FALSE(user->CanSeeHidden());
    EXPECT_EQ(user->GetSlotID(), 5u);
}

TEST(UserPermissionsTest, AnUnknownSlotFailsWithTheUserListsError) {
    // The first call runs without a user list and the second with an empty one; both must fail
    // with the same text.
    EXPECT_EQ(TextOf<std::logic_error>([] { CUserPermissions::Create(42); }),
              "Can't check existence of privilege: no such slot ID");
    FakeUserLookup users;
    EXPECT_EQ(TextOf<std::logic_error>([] { CUserPermissions::Create(42); }),
              "Can't check existence of privilege: no such slot ID");
}

TEST(NameTestsTest, SubstringsInAnyCaseAndALeadingDot) {
    struct Case {
        std::string text;
        bool upload, dropBox, partial, hidden;
    };
    // The texts count anywhere in the name, so ABC.ILC.txt is partial although it ends in .txt.
    // The dot counts only in front: .profile is hidden and a.profile is not. One name can pass two
    // tests, as .c.ilc does.
    const Case cases[] = {
        {"", false, false, false, false},
        {"Uploads", true, false, false, false},
        {"\\Docs\\myUPLOADs\\x", true, false, false, false},
        {"MY DROP BOX", false, true, false, false},
        {"Dropbox", false, false, false, false},
        {"ABC.ILC.txt", false, false, true, false},
        {".c.ilc", false, false, true, true},
        {".profile", false, false, false, true},
        {"a.profile", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A separate copy that may be modified, so the last check can notice a function that
        // lower-cases its argument in place.
        std::string argument = c.text;
        EXPECT_EQ(UNS::IsUploadFolderPath(argument), c.upload);
        EXPECT_EQ(UNS::IsDropBoxPath(argument), c.dropBox);
        EXPECT_EQ(UNS::IsPartialName(argument), c.partial);
        EXPECT_EQ(UNS::IsHiddenName(argument), c.hidden);
        EXPECT_EQ(argument, c.text);  // lower-cased on a copy
    }
}

}  // namespace
