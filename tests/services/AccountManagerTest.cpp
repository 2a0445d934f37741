/*
 * Drives the account store through real files in a temporary folder: reading, creating, changing,
 * renaming and deleting accounts, then rewriting them from several threads. The fixture makes the
 * test's thread the kernel thread and binds two namespaces to folders by reloading the
 * configuration. The tests act through static functions and check the XML on disk, the log records
 * and what was thrown. An account's Tcl runs on the kernel thread, so workers that open a scripted
 * account need that thread to serve its message loop meanwhile. Namespaces, the user list and the
 * kernel's messages are shared by the process and are put back after use.
 */
#include <gtest/gtest.h>

#include <direct.h>
#include <windows.h>
#include <tcl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/MD5.h"
#include "services/Account.h"
#include "services/AccountManager.h"
#include "services/Userlist.h"
#include "tcl/wrap/TclInterp.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/services/support/AccountFixture.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fixture = quortest::accounts;
using Clock = std::chrono::steady_clock;

// Namespace "" is the fixture's accounts folder, "other" an empty one.
class AccountManagerTest : public quortest::RecordingLogTest {
protected:
    void SetUp() override {
        RecordingLogTest::SetUp();
        quortest::BecomeKernelThread();
        fixture::WriteAccountsFolder(accounts_);
        _mkdir(other_.c_str());
        CXMLSimple::Entries configuration;
        // An element without a name binds the namespace "".
        configuration.emplace("vek-accounts", CXML::Attributes{{"base-directory", accounts_}});
        configuration.emplace("vek-accounts", CXML::Attributes{{"name", "other"}, {"base-directory", other_}});
        UAccountManager::Reload(configuration);
        // The reload above posts a message to the kernel's slot and may log. Both are emptied so
        // that a test can count exactly what it caused itself.
        USlotManager::PopMessages(USlotManager::kKernelSlotID);
        recorder().Clear();
    }
    void TearDown() override {
        // Unbinds both namespaces. This reload posts its message too, so the slot is emptied after
        // it and not before.
        UAccountManager::Reload({});
        USlotManager::PopMessages(USlotManager::kKernelSlotID);
        RecordingLogTest::TearDown();
    }

    std::string File(const std::string& login) { return accounts_ + "\\" + login + "\\UserData.xml"; }
    // Parses the file directly, past the account manager, so a test sees what is on disk and not
    // what the manager may have kept.
    CXMLSimple::Entries Read(const std::string& login) { return CXMLSimple::Read(File(login)); }
    // The path is the element names joined by a hyphen, such as "account-attributes". Of several
    // elements with one path a single one is returned, and a missing section looks like an empty
    // one.
    CXML::Attributes Section(const std::string& login, const char* path) {
        const CXMLSimple::Entries document = Read(login);
        const auto found = document.find(path);
        return found == document.end() ? CXML::Attributes() : found->second;
    }

    // Runs steps on workers while this thread, the kernel thread, serves
    // their Tcl until the last one ends.
    void WithKernel(int workers, const std::function<void(int)>& steps) {
        std::atomic<int> left{workers};
        std::vector<std::thread> threads;
        // One place for each worker, sized before the threads start, so they can write without a
        // lock.
        std::vector<std::string> failures(workers);
        for (int i = 0; i < workers; ++i)
            threads.emplace_back([&, i] {
                // An exception that leaves a thread's function ends the whole process, so its text
                // is carried over to the main thread and reported there.
                try {
                    steps(i);
                } catch (const std::exception& error) {
                    failures[i] = error.what();
                }
                // Also reached after a failure. If a failed worker did not count itself out, the
                // message loop below would never be told to end.
                if (--left == 0) UKernel::Shutdown("", false);
            });
        UKernel::RunMessageLoop();
        // The failures may be read only after the joins, when no worker can still write to them.
        for (std::thread& thread : threads) thread.join();
        for (const std::string& failure : failures) EXPECT_EQ("", failure);
    }

    // Runs update(0) ... update(waiting - 1) on threads of their own while
    // an update of the md5 account is being written, so they queue behind it.
    void WhileAnUpdateIsWritten(int waiting, const std::function<void(int)>& update) {
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        // The change function runs in the middle of this update, so whatever it starts finds the
        // account's file already taken by a writer.
        UAccountManager::UpdateAccountAttributes("", fixture::kMD5, [&](const StringMap&) {
            for (int i = 0; i < waiting; ++i)
                threads.emplace_back([&, i] {
                    // Counted before the call, since the call itself does not return until the
                    // outer update is through. The count therefore shows only that a thread is
                    // about to queue, and the sleep below gives it time to do so.
                    ++started;
                    update(i);
                });
            quortest::WaitUntil([&] { return started == waiting; });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // for them to queue
            return StringMap{{"first", "1"}};
        });
        // Joined only after the outer update has returned: joining inside its change function
        // would wait for threads that wait for that very update.
        for (std::thread& thread : threads) thread.join();
        // The updates that came later must have built on this one's result and not on the
        // attributes as they stood before it.
        EXPECT_EQ("1", Section(fixture::kMD5, "account-attributes").at("first"));
    }

    // Declared first, as the two paths below are made from it and members are initialized in order
    // of declaration.
    quortest::TempFolder base_;
    const std::string accounts_ = base_.Join("accounts");
    const std::string other_ = base_.Join("other");
};

TEST_F(AccountManagerTest, ReloadBindsNamesToFoldersAndBroadcastsAcco) {
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-accounts", CXML::Attributes{{"name", "x"}, {"base-directory", other_}});
    // The same name twice: the later element wins. The guest account is found only if x means the
    // accounts folder, as the other one is empty.
    configuration.emplace("vek-accounts", CXML::Attributes{{"name", "x"}, {"base-directory", accounts_}});
    UAccountManager::Reload(configuration);
    EXPECT_EQ(fixture::kGuest, UAccountManager::GetAccount("x", fixture::kGuest).GetLogin());
    // A reload replaces all bindings, so the namespace "" of SetUp is gone. The caller gets the
    // same exception as for a missing account, and only the log names the namespace.
    EXPECT_THROW(UAccountManager::GetAccount("", fixture::kGuest), UAccountManager::no_such_account_error);
    EXPECT_EQ(1u, recorder().WithMessage("No such namespace: ").size());
    std::vector<std::uint32_t> codes;
    for (const CSlotCommand& command : USlotManager::PopMessages(USlotManager::kKernelSlotID))
        codes.push_back(command.message.msg);
    // SetUp emptied the slot, so this also proves that one reload posts one message and no more.
    EXPECT_EQ(std::vector<std::uint32_t>{UAccountManager::kMsgAccountsChanged}, codes);
}

TEST_F(AccountManagerTest, AnAccountsElementWithoutBaseDirectoryDisablesEveryLogin) {
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-accounts", CXML::Attributes{{"name", "x"}});
    UAccountManager::Reload(configuration);
    const std::vector<quortest::LogRecord> records = recorder().Records();
    // First the notice for the element that was skipped, then the critical record because no
    // usable element was left.
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("<accounts> tag without a base directory in configuration file", records[0].message);
    EXPECT_EQ(ULog::kLevelNotice, records[0].level);
    EXPECT_EQ("No valid <accounts> in configuration file, all logins disabled", records[1].message);
    EXPECT_EQ(ULog::kLevelCrit, records[1].level);
    EXPECT_THROW(UAccountManager::GetAccount("", fixture::kGuest), UAccountManager::no_such_account_error);
    // Listing names throws the namespace message itself, where GetAccount turns it into
    // no_such_account_error.
    EXPECT_EQ("No such namespace: ", quortest::ThrownMessage([] { UAccountManager::GetAccountNames(""); }));
    // The change is announced even when the new configuration holds nothing valid.
    EXPECT_EQ(1u, USlotManager::PopMessages(USlotManager::kKernelSlotID).size());
}

struct LoginCase {
    const char* login;
    // A std::string and not a char pointer, because one case computes its password with
    // UMD5::GetDigest.
    std::string password;
    bool accepted;
};

class FixtureLogins : public AccountManagerTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(FixtureLogins, CheckTheirPasswordsFromRealFiles) {
    const CAccount account = UAccountManager::GetAccount("", GetParam().login);
    EXPECT_EQ(GetParam().accepted, account.CheckPassword(GetParam().password));
    // The folder is the base directory with the login appended as it stands.
    EXPECT_EQ(accounts_ + "\\" + GetParam().login, account.GetFolder());
}

// The guest account takes any password and the disabled one refuses even an empty one. For the md5
// account the digest of the password is refused: what is given gets hashed before it is compared,
// so knowing the stored text does not log anyone in.
INSTANTIATE_TEST_SUITE_P(
    Table, FixtureLogins,
    ::testing::Values(LoginCase{fixture::kGuest, "", true}, LoginCase{fixture::kGuest, "whatever", true},
                      LoginCase{fixture::kAdmin, fixture::kAdminPassword, true},
                      LoginCase{fixture::kAdmin, "admin", false},
                      LoginCase{fixture::kPlain, fixture::kPlainPassword, true},
                      LoginCase{fixture::kPlain, "Plain-secret", false},
                      LoginCase{fixture::kMD5, fixture::kMD5Password, true},
                      LoginCase{fixture::kMD5, UMD5::GetDigest(fixture::kMD5Password), false},
                      LoginCase{fixture::kDisabled, "", false}, LoginCase{fixture::kTcl, fixture::kTclPassword, true},
                      LoginCase{fixture::kTcl, "tcl", false},
                      LoginCase{fixture::kScripted, fixture::kScriptedPassword, true}));

TEST_F(AccountManagerTest, TheFixtureAdministratorHoldsEveryPrivilegeAndTheScriptedAccountRunsItsHooks) {
    const CAccount admin = UAccountManager::GetAccount("", fixture::kAdmin);
    for (const char* name : UPrivilege::kAll) EXPECT_TRUE(admin.HasPrivilege(name)) << name;
    EXPECT_FALSE(UAccountManager::GetAccount("", fixture::kGuest).HasPrivilege(UPrivilege::kKickUsers));

    // The counter lives in the kernel's interpreter and the account's script raises it. Opening
    // the account twice must bring it from 0 to 2, which shows that the script runs on every open.
    // The evaluation works directly here because this is the kernel thread.
    UKernel::EvalTcl(std::string("set ") + fixture::kScriptedLoads + " 0");
    const CAccount scripted = UAccountManager::GetAccount("", fixture::kScripted);
    UAccountManager::GetAccount("", fixture::kScripted);  // nothing is cached
    EXPECT_EQ("2", UKernel::EvalTcl(std::string("set ") + fixture::kScriptedLoads));
    EXPECT_TRUE(scripted.HasPrivilege(UPrivilege::kSendChat));
    EXPECT_EQ("1", scripted.GetAttribute("hooked", ""));
}

TEST_F(AccountManagerTest, AFileThatDoesNotParseIsLoggedWithItsPlaceAndLeftAlone) {
    // The password element is never closed, so the parser notices only at the closing account tag,
    // which stands on the third line. That is the line the log record must give.
    const std::string broken = "<account>\n\t<password method=\"plain\" value=\"pw\">\n</account>\n";
    fixture::WriteAccount(accounts_, "broken", broken);
    EXPECT_THROW(UAccountManager::GetAccount("", "broken"), UAccountManager::no_such_account_error);
    EXPECT_THROW(UAccountManager::MergeAccountAttributes("", "broken", {{"a", "1"}}),
                 UAccountManager::no_such_account_error);
    const std::vector<quortest::LogRecord> records = recorder().Records();
    // One record for each failed open: the read, and the merge that has to read before it can
    // write.
    ASSERT_EQ(2u, records.size());
    const std::string& line = records[0].message;
    EXPECT_EQ(0u, line.find("Account \"broken\" could not be opened: ")) << line;
    EXPECT_NE(std::string::npos, line.find(" at line 3, column ")) << line;
    // The parser's message must not carry the password from the file into the log.
    EXPECT_EQ(std::string::npos, line.find("pw")) << line;
    // A merge that cannot read the old document must not write a new one over it, or a typing
    // error in the file would cost the whole account.
    EXPECT_EQ(broken, quortest::ReadFileBytes(File("broken")));
    EXPECT_EQ(1u, UAccountManager::GetAccountNames("").count("broken"));  // not parsed to be listed

    // Caught by hand to look into the exception: what() stays general, and only detail names the
    // login.
    try {
        UAccountManager::GetAccount("", "missing");
        ADD_FAILURE() << "no account expected";
    } catch (const UAccountManager::no_such_account_error& error) {
        EXPECT_STREQ("No such account", error.what());
        EXPECT_EQ("No such account: missing", error.detail);
    }
}

TEST_F(AccountManagerTest, AnUnknownPasswordMethodRefusesTheLoginWithAWarning) {
    // The method is compared with its case, so "MD5" is not "md5".
    const std::string userData = fixture::UserDataXML("method=\"MD5\" value=\"x\"", "", "");
    fixture::WriteAccount(accounts_, "oddmethod", userData);
    EXPECT_FALSE(UAccountManager::GetAccount("", "oddmethod").CheckPassword("x"));
    EXPECT_EQ(1u, recorder().WithMessage("Unknown password method \"MD5\" in account configuration").size());
    // A refused login only warns and does not rewrite the file.
    EXPECT_EQ(userData, quortest::ReadFileBytes(File("oddmethod")));
}

// A login is its folder's name as it stands, or no account at all: never
// another account's folder, never one outside the base directory.
TEST_F(AccountManagerTest, ALoginThatIsNoFolderNameNamesNoAccount) {
    _mkdir(base_.Join("outside").c_str());
    // A real account that needs no password, placed beside the base directory. A login such as
    // "..\outside" would open it if it were simply appended to the path.
    fixture::WriteAccount(base_.Path(), "outside", fixture::UserDataXML("method=\"anonymous\" value=\"\"", "", ""));
    // Wildcards, dots, separators, a drive prefix and device names. Windows drops trailing dots
    // and blanks from a name, so "admin." and "admin " would reach the admin folder under another
    // login, and a device name stays one with an extension, as in "com1.txt".
    for (const char* login : {"", "?", "*", ".", "..", "admin?", "admin*", "admin.", "admin ", "..\\outside",
                              "../outside", "accounts\\admin", "c:admin", "CON", "com1.txt", "nul"}) {
        EXPECT_THROW(UAccountManager::NormalizeLogin(login), std::runtime_error) << login;
        EXPECT_THROW(UAccountManager::GetAccount("", login), UAccountManager::no_such_account_error) << login;
        EXPECT_THROW(UAccountManager::MergeAccountAttributes("", login, {{"x", "1"}}),
                     UAccountManager::no_such_account_error)
            << login;
        EXPECT_THROW(UAccountManager::CreateAccount("", login, {}, {}, {}), std::runtime_error) << login;
        EXPECT_THROW(UAccountManager::DeleteAccount("", login), std::runtime_error) << login;
        // The bad login is the new name here, while the account to be renamed does exist.
        EXPECT_THROW(UAccountManager::RenameAccount("", fixture::kPlain, login), std::runtime_error) << login;
    }
    // "?" and ".." are reported in the same words as an empty login.
    for (const char* login : {"", "?", ".."})
        EXPECT_EQ("Empty login name not allowed", quortest::ThrownMessage([&] { UAccountManager::NormalizeLogin(login); }));
    // A blank inside the name and a dot at its start are both allowed; only at the end are they
    // refused.
    EXPECT_EQ("bob smith", UAccountManager::NormalizeLogin("bob smith"));
    EXPECT_EQ(".profile", UAccountManager::NormalizeLogin(".profile"));
    // The merges above tried to set x under names close to admin. None of them may have landed in
    // the admin account.
    EXPECT_TRUE(Section(fixture::kAdmin, "account-attributes").count("x") == 0);
    EXPECT_TRUE(quortest::PathExists(File(fixture::kPlain)));
    EXPECT_TRUE(quortest::PathExists(base_.Join("outside\\UserData.xml")));
}

TEST_F(AccountManagerTest, AccountNamesAreTheFoldersHoldingAnAccountFile) {
    // Three things that must not be listed: a folder without the file, a folder in which
    // UserData.xml is itself a folder, and a plain file among the account folders.
    _mkdir((accounts_ + "\\empty").c_str());
    _mkdir((accounts_ + "\\folderfile").c_str());
    _mkdir((accounts_ + "\\folderfile\\UserData.xml").c_str());
    quortest::WriteFileBytes(accounts_ + "\\plainfile", "x");
    EXPECT_EQ((std::set<std::string>{"admin", "disabled", "guest", "md5", "plain", "scripted", "tcl"}),
              UAccountManager::GetAccountNames(""));
    EXPECT_TRUE(UAccountManager::GetAccountNames("other").empty());
    EXPECT_EQ("No such namespace: nope", quortest::ThrownMessage([] { UAccountManager::GetAccountNames("nope"); }));
}

TEST_F(AccountManagerTest, CreateWritesTheThreeSectionsAndNeverOverwrites) {
    UAccountManager::CreateAccount("other", "new", UAccountManager::MD5PasswordInfo("pw"), {{"account-name", "New"}},
                                   {{"read-chat", "yes"}});
    const CAccount created = UAccountManager::GetAccount("other", "new");
    EXPECT_TRUE(created.CheckPassword("pw"));
    EXPECT_EQ("New", created.GetAttribute("account-name", ""));
    EXPECT_TRUE(created.HasPrivilege("read-chat"));
    // Kept to prove that the refused second create, which brings empty sections, does not touch
    // the file.
    const std::string before = quortest::ReadFileBytes(other_ + "\\new\\UserData.xml");
    EXPECT_THROW(UAccountManager::CreateAccount("other", "new", {}, {}, {}), std::runtime_error);
    EXPECT_EQ(before, quortest::ReadFileBytes(other_ + "\\new\\UserData.xml"));
    // The document is written under this name first, and nothing of it may stay behind.
    EXPECT_FALSE(quortest::PathExists(other_ + "\\new\\UserData.xml.tmp"));
    EXPECT_EQ("No such namespace: nope",
              quortest::ThrownMessage([] { UAccountManager::CreateAccount("nope", "new", {}, {}, {}); }));
}

TEST_F(AccountManagerTest, PasswordsTheServerWritesAreStoredAsMD5) {
    UAccountManager::CreateAccount("other", "bob", {{"method", "plain"}, {"value", "bob-secret"}}, {}, {});
    // Section always starts at the accounts folder, so the login "..\other\bob" steps up to the
    // base folder and down into the other namespace's folder.
    EXPECT_EQ(UAccountManager::MD5PasswordInfo("bob-secret"),
              StringMap(Section("..\\other\\bob", "account-password")));
    // A merge that brings a plain password has to turn it into a digest as well, not only a
    // create.
    UAccountManager::MergeAccountPasswordInfo("other", "bob", {{"method", "plain"}, {"value", "changed"}});
    EXPECT_TRUE(UAccountManager::GetAccount("other", "bob").CheckPassword("changed"));
    UAccountManager::SetAccountPasswordInfo("", fixture::kAdmin, {{"method", "plain"}, {"value", "new-admin"}}, false);
    EXPECT_EQ(UAccountManager::MD5PasswordInfo("new-admin"), StringMap(Section(fixture::kAdmin, "account-password")));
    // The whole file is searched and not just the password section, so clear text left anywhere in
    // it would be found.
    for (const std::string& file : {other_ + "\\bob\\UserData.xml", File(fixture::kAdmin)}) {
        const std::string bytes = quortest::ReadFileBytes(file);
        EXPECT_EQ(std::string::npos, bytes.find("secret")) << file;
        EXPECT_EQ(std::string::npos, bytes.find("changed")) << file;
        EXPECT_EQ(std::string::npos, bytes.find("new-admin")) << file;
    }
    // A hand-written "plain" entry stays as it is and keeps working.
    UAccountManager::MergeAccountAttributes("", fixture::kPlain, {{"x", "1"}});
    // Changing the attributes does not touch the password section, so only passwords that pass
    // through the manager are converted.
    EXPECT_EQ("plain", Section(fixture::kPlain, "account-password")["method"]);
    EXPECT_TRUE(UAccountManager::GetAccount("", fixture::kPlain).CheckPassword(fixture::kPlainPassword));
}

// A folder made for an account whose file cannot be written is not left
// behind: the path of the file is too long for the file system.
TEST_F(AccountManagerTest, AFailedCreateLeavesNoFolder) {
    // The folder's path comes to 246 characters, which Windows still lets one create, as its limit
    // for folders is 248. "\UserData.xml" adds 13 and makes 259, and the ".tmp" of the temporary
    // file makes 263, beyond MAX_PATH, which is 260.
    const std::size_t room = 246 - other_.size() - 1;
    const std::string login(room, 'n');
    ASSERT_EQ(0, _mkdir((other_ + "\\" + login).c_str())) << "the folder alone can be made";
    // The trial folder goes away again, so that CreateAccount makes the folder itself and has to
    // remove it after its failure.
    _rmdir((other_ + "\\" + login).c_str());
    EXPECT_THROW(UAccountManager::CreateAccount("other", login, {}, {}, {}), std::runtime_error);
    EXPECT_FALSE(quortest::PathExists(other_ + "\\" + login));
    EXPECT_TRUE(UAccountManager::GetAccountNames("other").empty());
}

// An account's document is parsed again whenever its file's stamp moved;
// one read within moments of its file's last write is not kept, as the
// file's time moves in steps and a rewrite of the same size may keep it.
TEST_F(AccountManagerTest, AnAccountFileChangedOnDiskIsReadAsItStandsNow) {
    UAccountManager::CreateAccount("other", "eve", {}, {{"mark", "aaaa"}}, {});
    const std::string file = other_ + "\\eve\\UserData.xml";
    const std::string original = quortest::ReadFileBytes(file);
    // Sets the last write time along with the bytes, so a test can change the time, the size or
    // neither of them.
    auto writeWithTime = [&](const std::string& bytes, std::uint64_t written) {
        quortest::WriteFileBytesWrittenAt(file, bytes, written);
    };
    auto mark = [] { return UAccountManager::GetAccount("other", "eve").GetAttributes().at("mark"); };
    auto replaced = [&](const std::string& by) {
        std::string bytes = original;
        bytes.replace(bytes.find("aaaa"), 4, by);
        return bytes;
    };
    // Settled: kept, and a change of its time or size is seen.
    const std::uint64_t old = quortest::FileTimeLongAgo();
    writeWithTime(replaced("bbbb"), old);
    EXPECT_EQ(mark(), "bbbb");
    // Nothing moved since the line before, so this read may be served from the kept document and
    // must give the same answer.
    EXPECT_EQ(mark(), "bbbb");
    // File times count steps of 100 nanoseconds, so this is one second later.
    const std::uint64_t later = old + 10000000;
    // Same size as before, so only the time gives the change away.
    writeWithTime(replaced("cccc"), later);
    EXPECT_EQ(mark(), "cccc");
    // Same time as before, and only the size differs, five letters against four.
    writeWithTime(replaced("ddddd"), later);
    EXPECT_EQ(mark(), "ddddd");

    // Just written: read again even when a same-sized rewrite keeps its time.
    const std::uint64_t now = quortest::FileTimeNow();
    writeWithTime(replaced("eeee"), now);
    EXPECT_EQ(mark(), "eeee");
    // Size and time are both the same as for "eeee", so the stamp cannot show this change. It is
    // seen only because a document read so soon after its file was written is not kept.
    writeWithTime(replaced("ffff"), now);
    EXPECT_EQ(mark(), "ffff");

    // The server's own write is seen at once, and so is the file gone.
    UAccountManager::MergeAccountAttributes("other", "eve", {{"mark", "gggg"}});
    EXPECT_EQ(mark(), "gggg");
    ASSERT_TRUE(DeleteFileA(file.c_str()));
    // A kept document must not outlive its file.
    EXPECT_THROW(UAccountManager::GetAccount("other", "eve"), UAccountManager::no_such_account_error);
}

TEST_F(AccountManagerTest, SetReplacesAndMergeAddsToOneSection) {
    UAccountManager::CreateAccount("other", "bob", {}, {{"a", "0"}, {"b", "2"}}, {});
    UAccountManager::MergeAccountAttributes("other", "bob", {{"a", "1"}});
    EXPECT_EQ((StringMap{{"a", "1"}, {"b", "2"}}), UAccountManager::GetAccount("other", "bob").GetAttributes());
    // With false as the last argument the given map replaces the section, so b is gone; with true,
    // as for the privileges below, it is merged in.
    UAccountManager::SetAccountAttributes("other", "bob", {{"a", "1"}}, false);
    EXPECT_EQ((StringMap{{"a", "1"}}), UAccountManager::GetAccount("other", "bob").GetAttributes());
    UAccountManager::MergeAccountPrivileges("other", "bob", {{"read-chat", "yes"}});
    UAccountManager::SetAccountPrivileges("other", "bob", {{"send-chat", "yes"}}, true);
    EXPECT_EQ((StringMap{{"read-chat", "yes"}, {"send-chat", "yes"}}),
              UAccountManager::GetAccount("other", "bob").GetPrivileges());
    EXPECT_THROW(UAccountManager::MergeAccountAttributes("other", "nobody", {{"a", "1"}}),
                 UAccountManager::no_such_account_error);
    // A merge into a missing account must not create its folder on the way.
    EXPECT_FALSE(quortest::PathExists(other_ + "\\nobody"));
    EXPECT_EQ("No such namespace: nope",
              quortest::ThrownMessage([] { UAccountManager::MergeAccountAttributes("nope", "bob", {}); }));
}

TEST_F(AccountManagerTest, ARewriteKeepsEverySectionAndWhatTheHooksSet) {
    // The second script and the custom element mean nothing to this test beyond having to survive
    // the rewrite. The first script defines the hook that on-post-load names below; it returns the
    // pair "hooked 1".
    const std::string more =
        "\t<script>proc extra {} { list hooked 1 }</script>\n"
        "\t<script>set ::second 1</script>\n"
        "\t<agreement src=\"rules.txt\">Be nice.</agreement>\n"
        "\t<news onpost=\"take\" src=\"news.txt\"/>\n"
        "\t<custom any=\"thing\">kept</custom>\n";
    fixture::WriteAccount(accounts_, "full",
                          fixture::UserDataXML("method=\"md5\" value=\"d\"", "read-chat=\"yes\"",
                                               "on-post-load=\"extra\" b=\"2\"", more));
    const CXMLSimple::Entries before = Read("full");
    UAccountManager::SetAccountPrivileges("", "full", {{"send-chat", "yes"}}, false);
    CXMLSimple::Entries after = Read("full");
    EXPECT_EQ((CXML::Attributes{{"send-chat", "yes"}}), Section("full", "account-privileges"));
    // Opening the account for the rewrite runs its hook, which adds hooked to the attributes, and
    // the rewrite stores them as they then stand. So the file gains an entry that nobody passed
    // in.
    EXPECT_EQ((CXML::Attributes{{"on-post-load", "extra"}, {"b", "2"}, {"hooked", "1"}}),
              Section("full", "account-attributes"));
    for (const char* path : {"account-password", "account-script", "account-agreement", "account-news", "account-custom"}) {
        // Both script elements have the path "account-script", so ranges are compared, not single
        // entries.
        const auto was = before.equal_range(path);
        const auto is = after.equal_range(path);
        EXPECT_TRUE(std::equal(was.first, was.second, is.first, is.second)) << path;
    }
    EXPECT_FALSE(quortest::PathExists(File("full") + ".tmp"));
}

// Whatever a value holds, the rewritten account opens and gives it back;
// a name XML cannot hold is left out rather than break the file.
TEST_F(AccountManagerTest, NoAttributeMakesARewrittenAccountUnreadable) {
    // Each value is hard to keep in an XML attribute. Markup and quotes need escaping, a parser
    // turns bare tabs and line ends into blanks, XML 1.0 has no way at all to hold most control
    // characters, and the high bytes are not valid UTF-8.
    const StringMap values{{"amp", "a&b"},          {"quote", "say \"hi\" 'there'"}, {"markup", "<x>]]></x>"},
                           {"lines", "one\r\ntwo\n"}, {"tab", "\tin\t"},            {"blanks", "  padded  "},
                           {"control", "\x01\x07\x1f"}, {"high", "caf\xe9 \x80\x9f\xff"}, {"empty", ""}};
    UAccountManager::MergeAccountAttributes("", fixture::kMD5, values);
    // A name may not contain a blank or begin with a digit. The call still succeeds and merely
    // drops both entries.
    UAccountManager::MergeAccountAttributes("", fixture::kMD5, {{"bad name", "x"}, {"1st", "x"}});
    const CAccount account = UAccountManager::GetAccount("", fixture::kMD5);
    for (const auto& value : values) EXPECT_EQ(value.second, account.GetAttribute(value.first, "(none)")) << value.first;
    EXPECT_EQ("(none)", account.GetAttribute("bad name", "(none)"));
    EXPECT_TRUE(account.CheckPassword(fixture::kMD5Password));
    // A second rewrite takes the values through reading and writing once more, so anything escaped
    // twice would come back changed.
    UAccountManager::MergeAccountPrivileges("", fixture::kMD5, {{"send-chat", "yes"}});
    EXPECT_EQ(values.at("control"), UAccountManager::GetAccount("", fixture::kMD5).GetAttribute("control", ""));
}

TEST_F(AccountManagerTest, AFailedRewriteIsReportedAndLeavesTheFileAsItWas) {
    const std::string before = quortest::ReadFileBytes(File(fixture::kMD5));
    _mkdir((File(fixture::kMD5) + ".tmp").c_str());  // the temporary file cannot be made
    EXPECT_THROW(UAccountManager::MergeAccountAttributes("", fixture::kMD5, {{"x", "1"}}), std::runtime_error);
    // The new document goes to the temporary file first, so a failure there comes before the
    // account's file is touched.
    EXPECT_EQ(before, quortest::ReadFileBytes(File(fixture::kMD5)));
    _rmdir((File(fixture::kMD5) + ".tmp").c_str());
}

TEST_F(AccountManagerTest, DeleteAndRenameWorkOnWholeFoldersAndNeverReplace) {
    const std::string plainFile = quortest::ReadFileBytes(File(fixture::kPlain));
    // The target exists, so the rename must fail and leave both accounts whole.
    EXPECT_THROW(UAccountManager::RenameAccount("", fixture::kPlain, fixture::kMD5), std::runtime_error);
    EXPECT_EQ(plainFile, quortest::ReadFileBytes(File(fixture::kPlain)));
    EXPECT_TRUE(UAccountManager::GetAccount("", fixture::kMD5).CheckPassword(fixture::kMD5Password));
    UAccountManager::RenameAccount("", fixture::kPlain, "renamed");
    EXPECT_EQ(plainFile, quortest::ReadFileBytes(File("renamed")));
    // The login follows from the folder's name. The bytes in the file are the same as before the
    // rename.
    EXPECT_EQ("renamed", UAccountManager::GetAccount("", "renamed").GetLogin());
    // The source is gone by now, which is an error and not a silent success.
    EXPECT_THROW(UAccountManager::RenameAccount("", fixture::kPlain, "again"), std::runtime_error);
    UAccountManager::DeleteAccount("", "renamed");
    EXPECT_FALSE(quortest::PathExists(accounts_ + "\\renamed"));
    EXPECT_THROW(UAccountManager::DeleteAccount("", "renamed"), std::runtime_error);
}

TEST_F(AccountManagerTest, AGrantorCannotGrantWhatItDoesNotHold) {
    const std::uint32_t grantor = 0x4242;
    // The grantor has kick-users as "Yes", which does not count as held: the value has to be
    // exactly "yes".
    UUserlist::InsertUser(grantor, UUserlist::CUser({}, {{"send-chat", "yes"}, {"kick-users", "Yes"}}));
    StringMap requested{{"kick-users", "yes"}, {"read-news", "no"}, {"send-chat", "yes"}};
    // Changes the map in place. kick-users falls from yes to no, send-chat stays because the
    // grantor holds it, and read-news was not asked for with yes and stays no.
    UAccountManager::LimitPrivilegesToGrantor(grantor, requested);
    UUserlist::EraseUser(grantor);
    EXPECT_EQ((StringMap{{"kick-users", "no"}, {"read-news", "no"}, {"send-chat", "yes"}}), requested);
    // The user is no longer in the list, and an unknown grantor is an error rather than one
    // without privileges.
    EXPECT_THROW(UAccountManager::LimitPrivilegesToGrantor(grantor, requested), std::logic_error);
}

// Rewrites on several threads of an account whose script runs on the
// kernel thread: each one's entry survives, and a reader never finds the
// file half written.
TEST_F(AccountManagerTest, ConcurrentRewritesLoseNothingAndReadersNeverFail) {
    constexpr int kWriters = 4;
    std::atomic<bool> writing{true};
    std::atomic<int> failedReads{0};
    // This thread goes on after the message loop has ended, so it opens the md5 account and not
    // the scripted one, whose Tcl would need the kernel thread.
    std::thread reader([&] {
        while (writing) {
            try {
                UAccountManager::OpenAccount(accounts_, fixture::kMD5);
            } catch (const std::exception&) {
                ++failedReads;
            }
        }
    });
    // Each worker writes keys of its own, such as "w2-3", so 4 workers with 5 rounds must leave 20
    // entries in each of the two accounts.
    WithKernel(kWriters, [&](int i) {
        for (int n = 0; n < 5; ++n) {
            UAccountManager::MergeAccountAttributes("", fixture::kScripted, {{"w" + std::to_string(i) + "-" + std::to_string(n), "1"}});
            UAccountManager::MergeAccountAttributes("", fixture::kMD5, {{"w" + std::to_string(i) + "-" + std::to_string(n), "1"}});
        }
    });
    // Cleared only after all writers are done, so that reads overlap with the writes to the very
    // end.
    writing = false;
    reader.join();
    EXPECT_EQ(0, failedReads.load());
    const CXML::Attributes scripted = Section(fixture::kScripted, "account-attributes");
    const CXML::Attributes md5 = Section(fixture::kMD5, "account-attributes");
    for (int i = 0; i < kWriters; ++i)
        for (int n = 0; n < 5; ++n) {
            const std::string key = "w" + std::to_string(i) + "-" + std::to_string(n);
            // If two writers started from the same old document, the later one would write it back
            // without the other's entry, and that key would be missing here.
            EXPECT_EQ(1u, scripted.count(key)) << key;
            EXPECT_EQ(1u, md5.count(key)) << key;
        }
}

// An update's writer holds the file for the read, the change and the write;
// a login reading another account (or this one) meanwhile must not wait
// for it, or every login queues behind each transfer's credit.
TEST_F(AccountManagerTest, ReadsGoOnWhileAnUpdateComputesAndWrites) {
    std::atomic<bool> read{false};
    bool readDuringChange = false;
    std::thread reader;
    UAccountManager::UpdateAccountAttributes("", fixture::kMD5, [&](const StringMap&) {
        // Started from within the change function, so both reads fall between the update's own
        // read and its write. The second one opens the very account being updated.
        reader = std::thread([&] {
            UAccountManager::OpenAccount(accounts_, fixture::kPlain);
            UAccountManager::OpenAccount(accounts_, fixture::kMD5);
            read = true;
        });
        // Limited to five seconds: if reads did wait for the update, this wait would run out and
        // the test would fail instead of hanging, since the update can finish only after this
        // function returns.
        readDuringChange = quortest::WaitUntil([&] { return read.load(); }, std::chrono::seconds(5));
        return StringMap{{"changed", "1"}};
    });
    reader.join();
    EXPECT_TRUE(readDuringChange);
    EXPECT_EQ("1", Section(fixture::kMD5, "account-attributes").at("changed"));
}

// Reads that come while another read of the file runs are served by one
// read after it: each still sees every write that ended before it began.
TEST_F(AccountManagerTest, ReadsAmongOthersSeeEveryWriteEndedBeforeThem) {
    std::atomic<bool> reading{true};
    std::atomic<int> failedReads{0};
    std::vector<std::thread> readers;
    // Several readers in a loop, so that a read is nearly always running when the one below
    // begins.
    for (int i = 0; i < 6; ++i)
        readers.emplace_back([&] {
            while (reading) {
                try {
                    UAccountManager::OpenAccount(accounts_, fixture::kMD5);
                } catch (const std::exception&) {
                    ++failedReads;
                }
            }
        });
    int stale = 0;
    for (int n = 1; n <= 30; ++n) {
        UAccountManager::MergeAccountAttributes("", fixture::kMD5, {{"n", std::to_string(n)}});
        // The merge has returned, so this read must give n. Were it served by a read that had
        // started before the write, it would give n - 1 and count as stale.
        if (UAccountManager::OpenAccount(accounts_, fixture::kMD5).GetAttribute("n", "") != std::to_string(n)) ++stale;
    }
    reading = false;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(0, stale);
    EXPECT_EQ(0, failedReads.load());
}

// Counts the times a folder's file named name is put in place (created or
// renamed to), from the folder's change notices.
class ReplacementCounter {
public:
    ReplacementCounter(const std::string& folder, std::wstring name)
        : marker_(folder + "\\watched"), name_(std::move(name)) {
        // The backup flag is what lets CreateFile open a folder at all, and the wide sharing keeps
        // this handle from hindering others that open, rename or delete it.
        folder_ = CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        // The folder has to be open by now, since the thread starts reading from it at once.
        watcher_ = std::thread([this] { Watch(); });
        // Notices come only once the first wait is made: wait for one.
        quortest::WaitUntil([this] {
            // Repeated on every try, because a marker made before the watcher's first wait goes
            // unnoticed.
            TouchMarker();
            return markers_ > 0;
        });
    }
    // The order matters. The watcher sits in a blocking call, so the flag is set first and a
    // marker then wakes it to see the flag. The handle is closed only after the join, as the
    // thread uses it until then.
    ~ReplacementCounter() {
        stop_ = true;
        TouchMarker();
        watcher_.join();
        CloseHandle(folder_);
    }
    // Notices arrive some time after the change itself, so a caller has to allow for a count that
    // lags behind.
    int Count() const { return count_; }

private:
    // Creating the file yields the notice. Deleting it at once makes the next call a creation
    // again, where an existing file would only be overwritten without its name changing.
    void TouchMarker() {
        CloseHandle(CreateFileA(marker_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DeleteFileA(marker_.c_str());
    }
    void Watch() {
        // ReadDirectoryChangesW requires a buffer aligned for DWORD.
        alignas(DWORD) char buffer[16384];
        while (!stop_) {
            DWORD bytes = 0;
            // Without an OVERLAPPED structure the call blocks until something happens. Only names
            // in the folder itself are watched, not its subfolders and not writes to a file.
            if (!ReadDirectoryChangesW(folder_, buffer, sizeof buffer, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, &bytes,
                                       nullptr, nullptr))
                return;
            // Zero bytes mean that the changes did not fit into the buffer and were dropped, so
            // there is no record to read.
            for (DWORD at = 0; bytes != 0;) {
                const auto* notice = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + at);
                // The name has no terminating null and its length is in bytes: "UserData.xml" has
                // 12 characters and arrives with a length of 24.
                const std::wstring name(notice->FileName, notice->FileNameLength / sizeof(WCHAR));
                // A file renamed into place is reported under its new name, one made there
                // directly as added. Either counts as put in place.
                const bool added = notice->Action == FILE_ACTION_ADDED || notice->Action == FILE_ACTION_RENAMED_NEW_NAME;
                if (added && name == name_) ++count_;
                if (added && name == L"watched") ++markers_;
                // An offset of zero marks the last record. Otherwise it counts from the start of
                // the current record, hence the addition below.
                if (notice->NextEntryOffset == 0) break;
                at += notice->NextEntryOffset;
            }
        }
    }
    const std::string marker_;
    const std::wstring name_;
    HANDLE folder_;
    std::atomic<bool> stop_{false};
    // Kept apart from count_, so that the markers which start and stop the watcher do not spoil
    // the result.
    std::atomic<int> markers_{0};
    std::atomic<int> count_{0};
    // Started in the constructor's body, when the flag and the counters it uses are already
    // initialized.
    std::thread watcher_;
};

// Credits of a shared account come faster than one write each can take
// under load: those waiting while another is written go in one write, and
// none of them is lost.
TEST_F(AccountManagerTest, UpdatesWaitingBehindAWriteAreWrittenTogether) {
    constexpr int kWaiting = 8;
    // Watching begins before the first update, so that update's own write is counted too.
    ReplacementCounter replacements(accounts_ + "\\" + fixture::kMD5, L"UserData.xml");
    WhileAnUpdateIsWritten(kWaiting, [](int i) {
        UAccountManager::UpdateAccountAttributes("", fixture::kMD5, [i](const StringMap& attributes) {
            // Each change has to be given the attributes as the one before it left them, even when
            // all go into one write. Then count runs from 1 to 8; if all were given the same map,
            // it would end at 1.
            const auto count = attributes.find("count");
            return StringMap{{"waited-" + std::to_string(i), "1"},
                             {"count", std::to_string(count == attributes.end() ? 1 : std::stoi(count->second) + 1)}};
        });
    });
    const CXML::Attributes attributes = Section(fixture::kMD5, "account-attributes");
    for (int i = 0; i < kWaiting; ++i) EXPECT_EQ(1u, attributes.count("waited-" + std::to_string(i))) << i;
    EXPECT_EQ(std::to_string(kWaiting), attributes.at("count"));
    // The notices may still be on their way when the updates have returned.
    quortest::WaitUntil([&] { return replacements.Count() >= 2; }, std::chrono::seconds(2));
    // The first update is one write and those waiting behind it ideally one more. A third is
    // allowed for a waiter that came too late to join, while a write for each update would make 9.
    EXPECT_LE(replacements.Count(), 3);
    EXPECT_GE(replacements.Count(), 2);
}

// A change that refuses, among others written together, changes nothing
// and gets its own exception; the others are written.
TEST_F(AccountManagerTest, ARefusedUpdateAmongWaitingOnesFailsAlone) {
    std::atomic<int> refused{0};
    WhileAnUpdateIsWritten(3, [&](int i) {
        try {
            UAccountManager::UpdateAccountAttributes("", fixture::kMD5, [i](const StringMap&) {
                // Thrown by the second of three waiting changes, so a batch has both an earlier
                // and a later one to carry on with.
                if (i == 1) throw std::range_error("refused");
                return StringMap{{"w" + std::to_string(i), "1"}};
            });
        } catch (const std::range_error&) {
            // The exception must keep its type and reach the caller whose change threw it. Had it
            // gone to another caller or to all of them, the count would not be 1.
            ++refused;
        }
    });
    EXPECT_EQ(1, refused.load());
    const CXML::Attributes attributes = Section(fixture::kMD5, "account-attributes");
    EXPECT_EQ(1u, attributes.count("w0"));
    EXPECT_EQ(0u, attributes.count("w1"));
    EXPECT_EQ(1u, attributes.count("w2"));
}

// Stands for the user list's Tcl commands, which take the users lock on the
// kernel thread. Rather than wait for ever on a lock that a thread waiting
// for the kernel holds, it gives up after a while and says so.
std::atomic<bool> gUsersLockStuck{false};

int TouchUserList(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Polls instead of blocking, which is what makes it possible to give up: after five seconds
    // the flag is set and the hook fails, where a plain lock would hang the test.
    while (UUserlist::gLock.GetUsers() > 0) {
        if (Clock::now() > deadline) {
            gUsersLockStuck = true;
            // TCL_STATIC tells Tcl neither to copy nor to free the text, which holds for a
            // literal.
            Tcl_SetResult(interp, const_cast<char*>("users lock never free"), TCL_STATIC);
            return TCL_ERROR;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Takes the users lock for real, as a Tcl command of the user list would.
    UUserlist::GetUserIDList();
    // A list of names and values. It is the only source of the send-chat privilege that the test
    // below looks for, so it also proves that the hook ran.
    Tcl_SetResult(interp, const_cast<char*>("send-chat yes"), TCL_STATIC);
    return TCL_OK;
}

TEST_F(AccountManagerTest, AConnectedUsersAccountHookRunsWhileOtherThreadsUseTheUserList) {
    // Registered in the kernel's interpreter, from the kernel thread, before an account that names
    // the command is opened.
    Tcl_CreateObjCommand(UKernel::GetInterp().GetInterp(), "touch_userlist", &TouchUserList, nullptr, nullptr);
    // The hook is named in the privileges section here, not among the attributes, so what it
    // returns is added to the privileges.
    fixture::WriteAccount(accounts_, "hooked",
                          fixture::UserDataXML("method=\"anonymous\" value=\"\"", "on-post-load=\"touch_userlist\"", ""));
    const std::uint32_t first = 0x5150;
    for (std::uint32_t id = first; id < first + 2; ++id)
        UUserlist::InsertUser(id, UUserlist::CUser({{UUserlist::kAccountClass, ""}, {UUserlist::kLogin, "hooked"}}, {}));
    gUsersLockStuck = false;
    std::atomic<int> granted{0};
    WithKernel(4, [&](int i) {
        if (i < 2) {
            for (int n = 0; n < 5; ++n)
                if (UUserlist::GetAccount(first + i).HasPrivilege("send-chat")) ++granted;
        } else {
            // Other threads at the user list meanwhile.
            const auto until = Clock::now() + std::chrono::milliseconds(500);
            while (Clock::now() < until) {
                UUserlist::GetUserIDList();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    // The list belongs to the whole process, so the two users must not stay for later tests.
    for (std::uint32_t id = first; id < first + 2; ++id) UUserlist::EraseUser(id);
    EXPECT_FALSE(gUsersLockStuck.load());
    // Two workers with five opens each: every one of them ran the hook to its end and got the
    // privilege.
    EXPECT_EQ(10, granted.load());
    EXPECT_THROW(UUserlist::GetAccount(first), std::logic_error);
}

}  // namespace
