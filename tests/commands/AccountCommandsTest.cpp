/*
 * Runs the account commands as typed lines in the name of a guest, a chatter and an admin, and
 * checks the return code, the reply, the stored account and the log. SetUp builds two namespaces
 * on temporary folders and gives the admin's and the chatter's slots their privileges. A test then
 * calls Run, fetches the account again through UAccountManager and compares Records and
 * TakeReloadRequests with what the command should have left. Reload requests are used up when
 * taken, while the log records add up over a test, so the expected record counts include the
 * earlier steps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "commands/AccountCommands.h"
#include "commands/CommandManager.h"
#include "kernel/log/Log.h"
#include "kernel/platform/FileServices.h"
#include "kernel/text/MD5.h"
#include "kernel/xml/XMLSimple.h"
#include "services/Account.h"
#include "services/AccountManager.h"
#include "services/Userlist.h"
#include "tests/commands/CommandUsersTest.h"
#include "tests/services/support/AccountFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using quortest::Ran;
namespace fixture = quortest::accounts;

// The first privilege, in name order, that the admin account holds and the
// chatter lacks.
const char* const kStronger = "Permission denied, the account holds a privilege you don't have: can-set-credits";

// Takes the login first so that the default namespace can be left out. The account is fetched anew
// on each call, so the result shows what earlier commands have stored.
StringMap Privileges(const std::string& login, const std::string& nameSpace = "") {
    return UAccountManager::GetAccount(nameSpace, login).GetPrivileges();
}

// The fixture accounts in the default namespace and an empty one named
// "other". The admin's slot holds every privilege; the chatter's the
// account privileges and the guest account's, less than the admin account.
class AccountCommandsTest : public quortest::CommandUsersTest {
protected:
    void SetUp() override {
        CommandUsersTest::SetUp();
        fixture::WriteAccountsFolder(accounts_.Path());
        CXMLSimple::Entries configuration;
        // Both entries use the same key and both have to be kept, one for each namespace. The
        // entry without a name becomes the default namespace, which the tests address as "".
        configuration.emplace("vek-accounts", CXML::Attributes{{"base-directory", accounts_.Path()}});
        configuration.emplace("vek-accounts", CXML::Attributes{{"name", "other"}, {"base-directory", other_.Path()}});
        UAccountManager::Reload(configuration);
        StringMap all;
        // Built from the full list, so a privilege added there is at once held by the admin's
        // slot, and the admin rows keep getting past the privilege checks.
        for (const char* privilege : UPrivilege::kAll) all[privilege] = "yes";
        UUserlist::SetUserPrivilegesAndMergeAttributes(Admin(), all, {});
        // Tests rely on what is missing here: without kick-users a granted "yes" turns into "no",
        // and without can-set-credits the admin account counts as stronger. The two attributes
        // become the first two fields of the chatter's log records.
        UUserlist::SetUserPrivilegesAndMergeAttributes(
            Chatter(),
            quortest::Grant({"create-users", "delete-users", "read-users", "modify-users", "read-chat",
                             "send-chat", "download-files", "read-news"}),
            {{"ip", "10.0.0.3"}, {"account-name", "Keeper"}});
        // The set-up's own messages, reload requests and log records are dropped, so that each
        // test counts from nothing.
        TakeAll();
        TakeReloadRequests();
        recorder().Clear();
    }
    void TearDown() override {
        // Hands the manager a configuration without these folders while they still exist: the
        // TempFolder members are destroyed with the fixture object, after TearDown.
        UAccountManager::Reload({});
        TakeAll();
        CommandUsersTest::TearDown();
    }

    // Picks the account change records out of the log in their order. The recorder is not cleared,
    // so a second call returns the earlier records again.
    std::vector<std::string> Records() {
        std::vector<std::string> records;
        for (const quortest::LogRecord& record : recorder().Records())
            if (record.facility == ULog::kFacilityAccountChange) {
                // EXPECT and not ASSERT, because the ASSERT macros of gtest need a function that
                // returns void. A wrong level or source thus fails even those tests that only
                // count the records.
                EXPECT_EQ(record.level, ULog::kLevelInfo);
                EXPECT_EQ(record.source, "account-change");
                records.push_back(record.message);
            }
        return records;
    }
    // The chatter's record of a change.
    static std::string Record(const std::string& kind, const std::string& login, const std::string& newLogin = "") {
        // Six fields parted by tabs: address, account name, user name, kind, login and new login.
        // The last tab stays when there is no new login, so a creation reads
        // "...\tcreate\tnewbie\t".
        return "10.0.0.3\tKeeper\tuser2\t" + kind + "\t" + login + "\t" + newLogin;
    }
    // Looks at the disk and not at the manager, so it tells whether the account's file is really
    // there. It covers the default namespace's folder only.
    bool Exists(const std::string& login) { return quortest::PathExists(accounts_.Join(login + "\\UserData.xml")); }

    quortest::TempFolder accounts_;
    quortest::TempFolder other_;
};

TEST_F(AccountCommandsTest, EachNameRunsItsClassInTheAdminCategory) {
    quortest::ExpectBound({
        {"createaccount", typeid(KernelCommands::CmdCreateAccount), "admin"},
        {"deleteaccount", typeid(KernelCommands::CmdDeleteAccount), "admin"},
        {"renameaccount", typeid(KernelCommands::CmdRenameAccount), "admin"},
        {"readaccount", typeid(KernelCommands::CmdReadAccount), "admin"},
        {"setaccountpriv", typeid(KernelCommands::CmdSetAccountPrivileges), "admin"},
        {"setaccountattr", typeid(KernelCommands::CmdSetAccountAttributes), "admin"},
        {"mergeaccountpriv", typeid(KernelCommands::CmdMergeAccountPrivileges), "admin"},
        {"mergeaccountattr", typeid(KernelCommands::CmdMergeAccountAttributes), "admin"},
        {"checkpass", typeid(KernelCommands::CmdCheckPassword), "admin"},
        {"setpass", typeid(KernelCommands::CmdSetPassword), "admin"},
    });
}

TEST_F(AccountCommandsTest, RefusalsAndUsageLinesComeBeforeAnyChange) {
    // The rows stop at three different points. The guest's fail on the privilege, the admin's pass
    // that and fail on missing arguments, and the last has all its arguments but names an account
    // whose authenticator isn't MD5. The createaccount row gives two options, one of them
    // shortened, and still lacks the login.
    const struct {
        std::uint32_t caller;
        const char* line;
        const char* text;
    } cases[] = {
        {Guest(), "createaccount x", "Permission denied, you need privilege: create-users"},
        {Guest(), "deleteaccount md5", "Permission denied, you need privilege: delete-users"},
        {Guest(), "renameaccount md5 y", "Permission denied, you need privileges: delete-users, create-users"},
        {Guest(), "readaccount md5", "Permission denied, you need privilege: read-users"},
        {Guest(), "setaccountpriv md5 a=yes", "Permission denied, you need privilege: modify-users"},
        {Guest(), "setaccountattr md5 a=1", "Permission denied, you need privilege: modify-users"},
        {Guest(), "mergeaccountpriv md5 a=yes", "Permission denied, you need privilege: modify-users"},
        {Guest(), "mergeaccountattr md5 a=1", "Permission denied, you need privilege: modify-users"},
        {Guest(), "checkpass md5 x",
         "Permission denied, you need one of these privileges: read-users or check-passwords"},
        {Guest(), "setpass md5 x", "Permission denied, you need privilege: modify-users"},
        {Admin(), "createaccount --password=x --n=other",
         "Usage: /createaccount [--namespace=<namespace>] [--password=<password>] [--attributes=<attributes>] "
         "[--privileges=<privileges>] <login>"},
        {Admin(), "deleteaccount", "Usage: /deleteaccount [--namespace=<namespace>] <login>"},
        {Admin(), "renameaccount md5", "Usage: /renameaccount [--namespace=<namespace>] <oldlogin> <newlogin>"},
        {Admin(), "readaccount --namespace=other", "Usage: /readaccount [--namespace=<namespace>] <login>"},
        {Admin(), "setaccountpriv md5", "Usage: /setaccountpriv [--namespace=<namespace>] <login> <privileges>"},
        {Admin(), "setaccountattr md5", "Usage: /setaccountattr [--namespace=<namespace>] <login> <privileges>"},
        {Admin(), "mergeaccountpriv", "Usage: /mergeaccountpriv [--namespace=<namespace>] <login> <privileges>"},
        {Admin(), "mergeaccountattr md5", "Usage: /mergeaccountattr [--namespace=<namespace>] <login> <privileges>"},
        {Admin(), "checkpass md5", "Usage: /checkpassword [--namespace=<namespace>] <login> <password>"},
        {Admin(), "setpass md5", "Usage: /setpassword [--namespace=<namespace>] <login> <password>"},
        {Admin(), "setpass plain new",
         "Can't change password of account whose authenticator is not set to MD5 digest"},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(c.caller, c.line);
        EXPECT_EQ(ran.code, -1) << c.line;
        EXPECT_EQ(ran.text, c.text) << c.line;
    }
    // checkpass needs either privilege.
    UUserlist::SetUserPrivilegesAndMergeAttributes(Guest(), quortest::Grant({"check-passwords"}), {});
    // With check-passwords alone the guest gets past the privilege check: this text is the answer
    // of a finished comparison, not a refusal.
    EXPECT_EQ(Run(Guest(), "checkpass md5 x").text, "Password is wrong");
    // The lines above named the md5 account for deletion and renaming and the plain one for a new
    // password. Both must be as before, with nothing recorded and no reload asked for.
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(TakeReloadRequests().empty());
    EXPECT_TRUE(Exists(fixture::kMD5));
    EXPECT_TRUE(UAccountManager::GetAccount("", fixture::kPlain).CheckPassword(fixture::kPlainPassword));
}

TEST_F(AccountCommandsTest, CreateAccountGrantsOnlyWhatTheCallerHolds) {
    // --p could begin --password as well as --privileges; the digest compared below shows that it
    // is read as the password. The double quotes keep each map text one argument, and the single
    // quotes inside keep the value "New one" whole.
    const Ran ran = Run(Chatter(),
                        "createaccount --p=pw --attributes=\"account-name='New one'\" "
                        "--privileges=\"kick-users=yes read-chat=yes send-chat=maybe\" newbie");
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.text, "");
    const CAccount account = UAccountManager::GetAccount("", "newbie");
    // The chatter lacks kick-users, so the "yes" asked for is stored as "no" and the name is kept.
    // Of the two it holds, read-chat stays "yes" and send-chat keeps even the unusual value
    // "maybe".
    EXPECT_EQ(account.GetPrivileges(), (StringMap{{"kick-users", "no"}, {"read-chat", "yes"}, {"send-chat", "maybe"}}));
    EXPECT_EQ(account.GetAttributes(), (StringMap{{"account-name", "New one"}}));
    // The password is stored as its MD5 digest, not as the text typed.
    EXPECT_EQ(account.GetPasswordInfo(), (StringMap{{"method", "md5"}, {"value", UMD5::GetDigest("pw")}}));
    EXPECT_EQ(Records(), (std::vector<std::string>{Record("create", "newbie")}));
    // A creation asks for no reload, unlike the changes, renames and deletions in the tests below.
    EXPECT_TRUE(TakeReloadRequests().empty());

    // In another namespace, with an empty password, and options after the login.
    EXPECT_EQ(Run(Chatter(), "createaccount empty --nam=other --password=").code, 0);
    // An option with nothing after the equals sign still sets a password: the method is md5 and
    // the value is the digest of the empty text.
    EXPECT_EQ(UAccountManager::GetAccount("other", "empty").GetPasswordInfo(),
              (StringMap{{"method", "md5"}, {"value", UMD5::GetDigest("")}}));
    EXPECT_TRUE(UAccountManager::GetAccount("other", "empty").GetPrivileges().empty());

    // The login is taken now, so the second creation fails. The two records counted after it are
    // those of "newbie" and "empty".
    const Ran again = Run(Chatter(), "createaccount newbie");
    EXPECT_EQ(again.code, UCommandManager::kCommandFailed);
    EXPECT_EQ(Records().size(), 2u);
}

TEST_F(AccountCommandsTest, SetReplacesASectionMergeJoinsIt) {
    // The rows build on each other: each expects what the rows before it left in the same account.
    // It starts with read-chat=yes and account-name=MD5; the first merge adds send-chat and a
    // kick-users cut down to "no", and the set after it drops all three for read-news alone. A
    // command for one section must leave the other as it was, so both are compared in each row.
    const struct {
        const char* line;
        StringMap privileges;
        StringMap attributes;
    } cases[] = {
        {"mergeaccountpriv md5 send-chat=yes kick-users=yes", {{"read-chat", "yes"}, {"send-chat", "yes"}, {"kick-users", "no"}},
         {{"account-name", "MD5"}}},
        {"setaccountpriv md5 read-news=yes", {{"read-news", "yes"}}, {{"account-name", "MD5"}}},
        {"mergeaccountattr md5 news-source=main", {{"read-news", "yes"}},
         {{"account-name", "MD5"}, {"news-source", "main"}}},
        {"setaccountattr md5 account-name=\"M D 5\"", {{"read-news", "yes"}}, {{"account-name", "M D 5"}}},
        // An option after the login is part of the map text, not a namespace.
        {"mergeaccountattr md5 x=1 --namespace=other", {{"read-news", "yes"}}, {{"account-name", "M D 5"}, {"x", "1"}}},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(Chatter(), c.line);
        EXPECT_EQ(ran.code, 0) << c.line;
        EXPECT_EQ(ran.text, "") << c.line;
        const CAccount account = UAccountManager::GetAccount("", fixture::kMD5);
        EXPECT_EQ(account.GetPrivileges(), c.privileges) << c.line;
        EXPECT_EQ(account.GetAttributes(), c.attributes) << c.line;
        // Taken inside the loop, so each change has to ask for exactly one reload of "account"; a
        // row that asked twice or not at all fails by itself.
        EXPECT_EQ(TakeReloadRequests(), (StringVector{"account"})) << c.line;
    }
    // One equal record for each of the five rows, since a record tells neither the section nor the
    // values changed.
    EXPECT_EQ(Records(), std::vector<std::string>(5, Record("modify", fixture::kMD5)));
    // Rewriting the sections must carry the password over unchanged.
    EXPECT_TRUE(UAccountManager::GetAccount("", fixture::kMD5).CheckPassword(fixture::kMD5Password));
}

TEST_F(AccountCommandsTest, ReadAccountShowsTheSectionsButNeverThePassword) {
    const Ran ran = Run(Chatter(), "readaccount md5");
    EXPECT_EQ(ran.code, 0);
    // The whole reply is compared, so an added line with the password would fail. The default
    // namespace shows as nothing after its label.
    EXPECT_EQ(ran.text, "Account Namespace: \nAccount Name: md5\nAttributes: account-name=MD5\nPrivileges: read-chat=yes");
    // Written after the namespaces were loaded and found all the same, so a new account needs no
    // reload before it can be read. Its empty sections must still print their labels.
    fixture::WriteAccount(other_.Path(), "bare", fixture::UserDataXML("method=\"plain\" value=\"hidden\"", "", ""));
    const Ran bare = Run(Chatter(), "readaccount bare --namespace=other");
    EXPECT_EQ(bare.text, "Account Namespace: other\nAccount Name: bare\nAttributes: \nPrivileges: ");
    EXPECT_EQ(Run(Chatter(), "readaccount nobody").text, "Command failed: No such account");
    EXPECT_TRUE(Records().empty());
}

TEST_F(AccountCommandsTest, CheckAndSetPasswords) {
    // A wrong password is an answer and not a failure: each row returns 0 and only the text
    // differs. The quoted row shows that the quotes are not part of the password, and the disabled
    // account answers as for a wrong one.
    const struct {
        const char* line;
        const char* text;
    } checks[] = {
        {"checkpass md5 md5-secret", "Password is valid"},
        {"checkpass md5 wrong", "Password is wrong"},
        {"checkpass plain \"plain-secret\"", "Password is valid"},
        {"checkpass disabled x", "Password is wrong"},
    };
    for (const auto& c : checks) {
        const Ran ran = Run(Chatter(), c.line);
        EXPECT_EQ(ran.code, 0) << c.line;
        EXPECT_EQ(ran.text, c.text) << c.line;
    }
    EXPECT_TRUE(Records().empty());

    EXPECT_EQ(Run(Chatter(), "setpass md5 renewed").code, 0);
    // Both directions are needed: the new password has to work and the old one has to stop
    // working.
    EXPECT_EQ(Run(Chatter(), "checkpass md5 renewed").text, "Password is valid");
    EXPECT_EQ(Run(Chatter(), "checkpass md5 md5-secret").text, "Password is wrong");
    // A new password is recorded as "modify", like a change of a section. The checks before and
    // after it add no record.
    EXPECT_EQ(Records(), (std::vector<std::string>{Record("modify", fixture::kMD5)}));
    EXPECT_EQ(TakeReloadRequests(), (StringVector{"account"}));
}

TEST_F(AccountCommandsTest, DeleteAndRename) {
    EXPECT_EQ(Run(Chatter(), "renameaccount md5 digest").code, 0);
    EXPECT_EQ(TakeReloadRequests(), (StringVector{"account"}));
    EXPECT_FALSE(Exists(fixture::kMD5));
    // The password goes along with the renamed account.
    EXPECT_TRUE(UAccountManager::GetAccount("", "digest").CheckPassword(fixture::kMD5Password));
    EXPECT_EQ(Run(Chatter(), "deleteaccount digest").code, 0);
    EXPECT_FALSE(Exists("digest"));
    // Only the rename fills the last field, with the new login; in the deletion's record it stays
    // empty.
    EXPECT_EQ(Records(), (std::vector<std::string>{Record("rename", fixture::kMD5, "digest"), Record("delete", "digest")}));
    EXPECT_EQ(TakeReloadRequests(), (StringVector{"account"}));

    // Renaming never replaces an account; a failure records nothing.
    EXPECT_EQ(Run(Chatter(), "renameaccount plain guest").code, UCommandManager::kCommandFailed);
    // The deletion of a missing account fails like the refused rename before it, so the count
    // below stays at the two records from above.
    EXPECT_EQ(Run(Chatter(), "deleteaccount nobody").code, UCommandManager::kCommandFailed);
    EXPECT_TRUE(Exists(fixture::kPlain));
    EXPECT_EQ(Records().size(), 2u);
}

// The text of the file operation's error.
template <typename Operation>
std::string ErrorOf(Operation operation) {
    // The expected text comes from running the file operation here, so the tests hold whatever
    // words the system uses for the error.
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    }
    // An operation that succeeds gives no text to compare with. The test is marked as failed, and
    // the empty result lets it run on.
    ADD_FAILURE() << "the operation succeeded";
    return std::string();
}

// The check for an account stronger than the caller lets the change say why
// it fails: an unknown namespace, or the file operation's error.
TEST_F(AccountCommandsTest, AnUnknownNamespaceOrAMissingAccountFailsWithTheChangesOwnError) {
    // Two answers for an unknown namespace: deleting, renaming and changing a section name the
    // namespace, while reading, checking and setting a password report a missing account.
    const std::string noNamespace = "Command failed: No such namespace: nowhere";
    const std::string noAccount = "Command failed: No such account";
    // The path the command itself would work on, since the error's text may depend on it.
    const std::string missing = accounts_.Join("nobody");
    const std::int32_t failed = UCommandManager::kCommandFailed;
    // The ErrorOf calls run while this table is built, before the first command. They work on a
    // path that doesn't exist, so they leave the folder as it was.
    ExpectRuns({
        {Chatter(), "deleteaccount --namespace=nowhere md5", failed, noNamespace},
        {Chatter(), "renameaccount --namespace=nowhere md5 x", failed, noNamespace},
        {Chatter(), "setaccountpriv --namespace=nowhere md5 read-chat=yes", failed, noNamespace},
        {Chatter(), "setaccountattr --namespace=nowhere md5 a=1", failed, noNamespace},
        {Chatter(), "mergeaccountpriv --namespace=nowhere md5 read-chat=yes", failed, noNamespace},
        {Chatter(), "mergeaccountattr --namespace=nowhere md5 a=1", failed, noNamespace},
        {Chatter(), "readaccount --namespace=nowhere md5", failed, noAccount},
        {Chatter(), "checkpass --namespace=nowhere md5 x", failed, noAccount},
        {Chatter(), "setpass --namespace=nowhere md5 x", failed, noAccount},
        {Chatter(), "deleteaccount nobody", failed,
         "Command failed: " + ErrorOf([&] { UKernel::DeletePath(missing); })},
        {Chatter(), "renameaccount nobody x", failed,
         "Command failed: " + ErrorOf([&] { UKernel::RenamePath(missing, accounts_.Join("x")); })},
        {Chatter(), "setaccountpriv nobody read-chat=yes", failed, noAccount},
        {Chatter(), "mergeaccountattr nobody a=1", failed, noAccount},
    });
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(TakeReloadRequests().empty());
    // Neither the refused command nor the direct rename inside ErrorOf may have made the target.
    EXPECT_FALSE(quortest::PathExists(accounts_.Join("x")));
}

// An account that is there but can't be opened may hold anything: it is
// refused as an account the caller can't see.
TEST_F(AccountCommandsTest, AnAccountThatCantBeOpenedIsNotDeletedOrRenamed) {
    // The text breaks off inside the password element, so it can't be parsed. One row below spells
    // the login in lower case: Windows ignores case in file names, so that spelling reaches the
    // same folder and has to be refused too.
    fixture::WriteAccount(accounts_.Path(), "Broken", "<account><password");
    ExpectRuns({
        {Chatter(), "deleteaccount Broken", UCommandManager::kCommandFailed, "Command failed: No such account"},
        {Chatter(), "deleteaccount broken", UCommandManager::kCommandFailed, "Command failed: No such account"},
        {Chatter(), "renameaccount Broken mine", UCommandManager::kCommandFailed, "Command failed: No such account"},
    });
    EXPECT_TRUE(Exists("Broken"));
    EXPECT_TRUE(Records().empty());
}

// A caller changes, renames or deletes no account that holds a privilege the
// caller lacks: the chatter may manage accounts but holds less than "admin".
TEST_F(AccountCommandsTest, NoAccountStrongerThanTheCallersIsChanged) {
    // The commands that change an existing account, one line each. Even a change that would only
    // take a privilege away, kick-users=no, is refused.
    const char* const lines[] = {
        "deleteaccount admin",
        "renameaccount admin mine",
        "setaccountpriv admin read-chat=yes",
        "mergeaccountpriv admin kick-users=no",
        "setaccountattr admin account-name=x",
        "mergeaccountattr admin account-name=x",
        "setpass admin taken",
    };
    // Read before the loop, so that the comparison after it shows whether any of the refused lines
    // got through.
    const StringMap before = Privileges(fixture::kAdmin);
    for (const char* line : lines) {
        const Ran ran = Run(Chatter(), line);
        EXPECT_EQ(ran.code, -1) << line;
        EXPECT_EQ(ran.text, kStronger) << line;
    }
    const CAccount admin = UAccountManager::GetAccount("", fixture::kAdmin);
    EXPECT_EQ(admin.GetPrivileges(), before);
    EXPECT_EQ(admin.GetAttributes(), (StringMap{{"account-name", "Administrator"}}));
    EXPECT_TRUE(admin.CheckPassword(fixture::kAdminPassword));
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(TakeReloadRequests().empty());

    // Reading is no change; an equal or weaker account may be changed.
    EXPECT_EQ(Run(Chatter(), "readaccount admin").code, 0);
    // The guest account holds nothing that the chatter lacks, so the same command that was refused
    // for "admin" works here.
    EXPECT_EQ(Run(Chatter(), "mergeaccountattr guest x=1").code, 0);
    EXPECT_EQ(Run(Admin(), "mergeaccountattr admin x=1").code, 0);
    // The admin's slot holds every privilege, so no account is stronger. The deletion comes last
    // because the lines before it need the account.
    EXPECT_EQ(Run(Admin(), "deleteaccount admin").code, 0);
    EXPECT_FALSE(Exists(fixture::kAdmin));
}

// Typed, stored and refused passwords alike stay out of every log line.
TEST_F(AccountCommandsTest, PasswordsNeverReachTheLog) {
    // One password for each way in: given at creation, set later, checked and wrong, refused for
    // an account without MD5, and used in a creation that fails.
    const char* const secrets[] = {"Secret-One", "Secret-Two", "Secret-Three", "Secret-Four", "Secret-Five"};
    Run(Chatter(), std::string("createaccount --password=") + secrets[0] + " fresh");
    Run(Chatter(), std::string("setpass fresh ") + secrets[1]);
    Run(Chatter(), std::string("checkpass fresh ") + secrets[2]);
    Run(Chatter(), std::string("setpass plain ") + secrets[3]);
    Run(Chatter(), std::string("createaccount --password=") + secrets[4] + " fresh");  // fails: exists
    Run(Chatter(), std::string("checkpass tcl ") + secrets[4]);
    // Two records, for the creation and the first setpass, prove that those commands ran and were
    // logged. Without this the search below would also pass on an empty log.
    ASSERT_EQ(Records().size(), 2u);
    std::vector<std::string> digests;
    // The digest is the stored form of a password, so it must stay out of the log as much as the
    // text.
    for (const char* secret : secrets) digests.push_back(UMD5::GetDigest(secret));
    // Goes through the records of all facilities, not just the account changes that Records picks.
    for (const quortest::LogRecord& record : recorder().Records()) {
        for (const char* secret : secrets) EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
        for (const std::string& digest : digests)
            EXPECT_EQ(record.message.find(digest), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find(fixture::kPlainPassword), std::string::npos) << record.message;
    }
}

TEST_F(AccountCommandsTest, TheRecordLeavesTheCallersMissingAttributesEmpty) {
    // Sets the address and the name but no account name, so the second field of the record has
    // nothing to show.
    UUserlist::MergeUserAttributes(Admin(), {{"ip", "1.2.3.4"}, {"name", "boss"}}, false);
    EXPECT_EQ(Run(Admin(), "createaccount --n=other x").code, 0);
    // The empty field keeps its place, seen as two tabs in a row, so the fields after it don't
    // move up.
    EXPECT_EQ(Records(), (std::vector<std::string>{"1.2.3.4\t\tboss\tcreate\tx\t"}));
}

}  // namespace
