/*
 * Checks the Tcl commands that list, read, verify, change, create and delete accounts, by running
 * scripts and comparing the result or the error text. Setup writes account files for the unnamed
 * namespace and an empty folder for "other", then has the account manager load both; teardown
 * gives it an empty configuration. Changes go to the account files, so the lines of a case list
 * build on one another and their order matters. Two tests also search the log to see that no
 * password got into it.
 */
#include <gtest/gtest.h>

#include <direct.h>

#include <string>
#include <vector>

#include "kernel/xml/XMLSimple.h"
#include "services/AccountManager.h"
#include "tests/services/support/AccountFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/tcl/ScriptGroupsFixture.h"

namespace {

namespace fixture = quortest::accounts;
using quortest::ScriptCase;

// The fixture's accounts in namespace "", an empty namespace "other", and
// one account "keeper" whose file holds more than its three maps.
class TclCommandsAccountsTest : public quortest::ScriptGroupsTest {
protected:
    void SetUp() override {
        ScriptGroupsTest::SetUp();
        fixture::WriteAccountsFolder(accounts_);
        _mkdir(other_.c_str());
        // Attributes and privileges are written in reverse order, z before a and b-priv before
        // a-priv, so that reading them back shows the commands sort by name. The agreement and
        // news sections are there to be kept when a map is rewritten.
        fixture::WriteAccount(accounts_, "keeper",
                              fixture::UserDataXML("method=\"anonymous\" value=\"\"",
                                                   "b-priv=\"yes\" a-priv=\"no\"", "z=\"26\" a=\"1\"",
                                                   "\t<agreement>Be kind</agreement>\n"
                                                   "\t<news>old news</news>\n"));
        // Both entries have the same key, so the container has to keep duplicates. The entry
        // without a name attribute becomes the namespace "".
        CXMLSimple::Entries configuration;
        configuration.emplace("vek-accounts", CXML::Attributes{{"base-directory", accounts_}});
        configuration.emplace("vek-accounts", CXML::Attributes{{"name", "other"}, {"base-directory", other_}});
        UAccountManager::Reload(configuration);
    }
    void TearDown() override {
        // The manager outlives the test, so it is turned away from these folders before the
        // fixture and its temporary folder go.
        UAccountManager::Reload({});
        ScriptGroupsTest::TearDown();
    }
    // A case's text is the script's result when it succeeds and its error message when it fails,
    // so one table can hold both kinds. Nothing is set back between the cases.
    void ExpectCases(const std::vector<ScriptCase>& cases) {
        for (const ScriptCase& c : cases) {
            const std::string got = ErrorOf(c.script);
            EXPECT_EQ(got == "<no error>" ? UKernel::GetInterp().GetStringResult() : got, c.result)
                << c.script;
        }
    }
    std::string KeeperFile() { return quortest::ReadFileBytes(accounts_ + "\\keeper\\UserData.xml"); }

    // Must be declared before the two paths below: members are initialized in this order, and both
    // paths are made from it.
    quortest::TempFolder folder_;
    std::string accounts_ = folder_.Join("accounts");
    std::string other_ = folder_.Join("other");
};

TEST_F(TclCommandsAccountsTest, ReadingAccounts) {
    // Words beyond those a command knows are ignored, as with "extra". An unknown namespace is
    // named in the error when listing, but reading an account from it says just "No such account".
    // The third argument of getaccountagreement is what an account without an agreement gives.
    ExpectCases({
        {"::vek::getaccountnames", "admin disabled guest keeper md5 plain scripted tcl"},
        {"::vek::getaccountnames other extra", ""},
        {"::vek::getaccountnames nope", "No such namespace: nope"},
        {"::vek::getaccount {} keeper extra", "{a 1 z 26} {a-priv no b-priv yes}"},
        {"::vek::getaccountattr {} keeper", "a 1 z 26"},
        {"::vek::getaccountpriv {} keeper", "a-priv no b-priv yes"},
        {"::vek::getaccountagreement {} keeper", "Be kind"},
        {"::vek::getaccountagreement {} guest", ""},
        {"::vek::getaccountagreement {} guest {the default}", "the default"},
        {"::vek::getaccount other keeper", "No such account"},
        {"::vek::getaccount nope keeper", "No such account"},
        {"::vek::getaccount {} nobody", "No such account"},
        {"::vek::getaccount {} ke:eper", "Login name not allowed as a folder name"},
        {"::vek::getaccount {}", "wrong # args: should be \"::vek::getaccount namespace login\""},
    });
}

TEST_F(TclCommandsAccountsTest, EmptyLoginsAreRefusedBeforeTheNamespaceIsLookedUp) {
    // The namespace "nope" doesn't exist, so a command that looked it up first would answer with
    // another error. "::", "." and ".." count as empty logins too. The trailing {a b} fills the
    // further argument some of these commands need.
    for (const char* login : {"{}", "::", ".", ".."})
        for (const char* command : {"getaccount", "checkpassword", "createaccount", "deleteaccount",
                                     "setaccountattr", "mergeaccountpriv"})
            EXPECT_EQ(ErrorOf(std::string("::vek::") + command + " nope " + login + " {a b}"),
                      "Empty login name not allowed")
                << command << " " << login;
}

TEST_F(TclCommandsAccountsTest, CheckingPasswordsByMethod) {
    const std::string plain = fixture::kPlainPassword, md5 = fixture::kMD5Password, tcl = fixture::kTclPassword;
    // A wrong password is the result 0, while an unknown login is an error. guest takes whatever
    // it is given, and disabled refuses even the empty password.
    ExpectCases({
        {"::vek::checkpassword {} plain " + plain, "1"},
        {"::vek::checkpassword {} plain wrong", "0"},
        {"::vek::checkpassword {} md5 " + md5, "1"},
        {"::vek::checkpassword {} md5 " + plain, "0"},
        {"::vek::checkpassword {} guest anything", "1"},
        {"::vek::checkpassword {} disabled {}", "0"},
        {"::vek::checkpassword {} tcl " + tcl, "1"},
        {"::vek::checkpassword {} tcl wrong", "0"},
        {"::vek::checkpassword {} nobody " + plain, "No such account"},
    });
    // Covers accepted and refused attempts alike: none of the three passwords may appear in a
    // message logged during the checks above.
    for (const quortest::LogRecord& record : recorder().Records())
        for (const std::string& password : {plain, md5, tcl})
            EXPECT_EQ(record.message.find(password), std::string::npos) << record.message;
}

TEST_F(TclCommandsAccountsTest, SettingAndMergingKeepTheFilesOtherSections) {
    // Merging {a 2 new x odd} changes a from 1 to 2, adds new, keeps z and drops odd, which has no
    // value. Setting replaces the whole map, and of a repeated key the last value counts, so {c 1
    // c 3} leaves c 3. An unclosed quote makes the text no Tcl list and is refused.
    ExpectCases({
        {"::vek::mergeaccountattr {} keeper {a 2 new x odd}", ""},
        {"::vek::getaccountattr {} keeper", "a 2 new x z 26"},
        {"::vek::setaccountattr {} keeper {c 1 c 3}", ""},
        {"::vek::getaccountattr {} keeper", "c 3"},
        {"::vek::mergeaccountpriv {} keeper {a-priv yes}", ""},
        {"::vek::getaccountpriv {} keeper", "a-priv yes b-priv yes"},
        {"::vek::setaccountpriv {} keeper {upload-files yes delete-files}", ""},
        {"::vek::getaccountpriv {} keeper", "upload-files yes"},
        {"::vek::setaccountattr {} keeper {a \"b}", "Couldn't get elements of Tcl object"},
        {"::vek::setaccountattr other keeper {a b}", "No such account"},
        {"::vek::setaccountattr nope keeper {a b}", "No such namespace: nope"},
        {"::vek::getaccountagreement {} keeper", "Be kind"},
    });
    // No command used here returns the news section, so the file itself is searched for it.
    EXPECT_NE(KeeperFile().find("old news"), std::string::npos) << KeeperFile();
}

TEST_F(TclCommandsAccountsTest, CreatingChangingPasswordsAndDeleting) {
    // The optional arguments of createaccount are the password info, the attributes and the
    // privileges, in that order. Without password info, as with bare, even the empty password is
    // refused. The account made in "other" is separate from the one in "", so deleting the first
    // leaves the second for the last line to remove.
    ExpectCases({
        {"::vek::createaccount {} bare", ""},
        {"::vek::getaccount {} bare", "{} {}"},
        {"::vek::checkpassword {} bare {}", "0"},
        {"::vek::createaccount {} made {method plain value s3cret} {name Made} {read-chat yes}", ""},
        {"::vek::getaccount {} made", "{name Made} {read-chat yes}"},
        {"::vek::checkpassword {} made s3cret", "1"},
        {"::vek::setaccountpasswordinfo {} made {method plain value other}", ""},
        {"::vek::checkpassword {} made s3cret", "0"},
        {"::vek::checkpassword {} made other", "1"},
        {"::vek::mergeaccountpasswordinfo {} made {method anonymous}", ""},
        {"::vek::checkpassword {} made anything", "1"},
        {"::vek::getaccountnames other", ""},
        {"::vek::createaccount other made", ""},
        {"::vek::getaccountnames other", "made"},
        {"::vek::deleteaccount other made", ""},
        {"::vek::getaccountnames other", ""},
        {"::vek::createaccount nope made", "No such namespace: nope"},
        {"::vek::createaccount {} made {a \"b}", "Couldn't get elements of Tcl object"},
        {"::vek::deleteaccount {} made; ::vek::deleteaccount {} bare", ""},
    });
    EXPECT_NE(ErrorOf("::vek::createaccount {} guest"), "<no error>") << "an existing account is kept";
    EXPECT_NE(ErrorOf("::vek::deleteaccount {} nobody"), "<no error>");
    // guest still accepts a password it was never given, so the refused createaccount didn't
    // replace its password info.
    EXPECT_EQ(Eval("::vek::checkpassword {} guest x"), "1");
    for (const quortest::LogRecord& record : recorder().Records()) {
        EXPECT_EQ(record.message.find("s3cret"), std::string::npos) << record.message;
        // The word other is also a namespace's name and may well be logged as such, so the
        // password is searched for together with a closing quote, the way an attribute value ends
        // in the account files.
        EXPECT_EQ(record.message.find("other\""), std::string::npos) << record.message;
    }
}

// A file that can't be replaced is a failure the script hears.
TEST_F(TclCommandsAccountsTest, AFailedWriteIsReported) {
    // Taken before the two failing writes, so that the last check can show they left the file as
    // it was, byte for byte.
    const std::string before = KeeperFile();
    const std::string file = accounts_ + "\\keeper\\UserData.xml";
    ASSERT_EQ(0, _mkdir((file + ".tmp").c_str()));  // the temporary file can't be made
    // The error names the account file itself and not the temporary one that couldn't be made.
    EXPECT_EQ(ErrorOf("::vek::setaccountattr {} keeper {a 9}"), "Couldn't write account file: " + file);
    EXPECT_EQ(ErrorOf("::vek::mergeaccountpriv {} keeper {a 9}"), "Couldn't write account file: " + file);
    _rmdir((file + ".tmp").c_str());
    EXPECT_EQ(KeeperFile(), before);
}

}  // namespace
