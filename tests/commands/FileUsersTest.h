#pragma once

#include <cstdint>
#include <string>

#include "kernel/xml/XMLSimple.h"
#include "ns/UserLookup.h"
#include "services/Account.h"
#include "services/AccountManager.h"
#include "services/UserLookupService.h"
#include "services/Userlist.h"
#include "tests/commands/CommandUsersTest.h"
#include "tests/ns/support/FixtureTree.h"
#include "tests/services/support/AccountFixture.h"
#include "tests/support/TestSupport.h"

namespace quortest {

// The three users of CommandUsersTest with the standard tree as their
// file root, logged in to fixture accounts, which keep their credits: the
// admin holds every privilege ("admin"), the guest none ("guest"), the
// chatter what each test grants it ("md5").
class FileUsersTest : public CommandUsersTest {
protected:
    void SetUp() override {
        CommandUsersTest::SetUp();
        UUserlist::InstallUserLookup();
        paths_ = StandardTree(tree_);
        accounts::WriteAccountsFolder(accounts_.Path());
        CXMLSimple::Entries configuration;
        configuration.emplace("vek-accounts", CXML::Attributes{{"base-directory", accounts_.Path()}});
        UAccountManager::Reload(configuration);
        StringMap all;
        for (const char* privilege : UPrivilege::kAll) all[privilege] = "yes";
        const std::pair<std::uint32_t, const char*> logins[] = {
            {Admin(), accounts::kAdmin}, {Guest(), accounts::kGuest}, {Chatter(), accounts::kMD5}};
        for (const auto& login : logins)
            UUserlist::SetUserPrivilegesAndMergeAttributes(
                login.first, login.first == Admin() ? all : StringMap(),
                {{"file-root", tree_.Root()}, {"account-class", ""}, {"login", login.second}});
        TakeAll();
    }
    void TearDown() override {
        UNS::InstallUserLookup(nullptr);
        UAccountManager::Reload({});
        TakeAll();
        CommandUsersTest::TearDown();
    }

    void GrantChatter(const StringVector& privileges) {
        UUserlist::SetUserPrivilegesAndMergeAttributes(Chatter(), Grant(privileges), {});
    }
    // A credit counter of the user's account.
    static long long Counter(std::uint32_t user, const char* name) {
        return StringTo<long long>(UAccountManager::GetAccount("", UUserlist::GetAttribute(user, "login"))
                                       .GetAttribute(name, ""));
    }

    FixtureTree tree_;
    StandardTreePaths paths_;
    TempFolder accounts_;
};

}  // namespace quortest
