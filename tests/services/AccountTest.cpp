/*
 * Builds accounts from hand-made XML entries and checks how they judge passwords, privileges and
 * attributes, and how they find their agreement and news texts. Document() turns literal sections
 * into the map a CAccount is constructed from, so no test here parses XML. The suite setup makes
 * the main thread the kernel thread and defines the Tcl procedures that the password table names.
 * The log is recorded as well, since several tests rest on what must not be logged.
 * AccountTextTest adds a temporary account folder in which the relative file names of agreement
 * and news sections are looked up.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/text/MD5.h"
#include "services/Account.h"
#include "services/AgreementManager.h"
#include "services/NewsManager.h"
#include "tcl/wrap/TclInterp.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

using quortest::LogRecord;

// Sections go in one by one with emplace, in the order written. The tests with two script or two
// privilege sections need both entries kept under the same name and read back in that order.
CXMLSimple::Entries Document(std::initializer_list<std::pair<std::string, CXML::Attributes>> entries) {
    CXMLSimple::Entries document;
    for (const auto& entry : entries) document.emplace(entry.first, entry.second);
    return document;
}

// The account has a password section and nothing else, so no script or hook of another section can
// add to the log.
CAccount WithPassword(const CXML::Attributes& password) {
    return CAccount("accounts\\bob", "bob", Document({{CAccount::kPasswordSection, password}}));
}

// The main thread is the kernel thread: hooks run at once.
class AccountTest : public quortest::RecordingLogTest {
protected:
    static void SetUpTestSuite() {
        quortest::BecomeKernelThread();
        // The list command builds each procedure body when the loop runs, because a braced body
        // would look for $answer among the procedure's own variables and fail. The pair pw_words
        // gives the body "return {2 more}" and pw_empty gives "return {}". All take the three
        // arguments folder, login and password, which the tcl method appends to the command name.
        UKernel::GetInterp().Eval(R"(
            foreach {name answer} {pw_one 1 pw_minus -1 pw_words {2 more} pw_zero 0 pw_empty {} pw_yes yes} {
                proc $name {folder login password} [list return $answer]
            }
            proc pw_error {folder login password} { error "refused $password" }
            proc pw_record {folder login password} {
                set ::pw_received [list $folder $login $password]
                return 1
            }
        )");
    }

    // With a single argument, Tcl's set returns the variable's value and changes nothing.
    std::string Var(const std::string& name) { return UKernel::EvalTcl("set " + name); }

    // The records carrying the text anywhere in their message.
    std::vector<LogRecord> Mentioning(const std::string& text) {
        // Matches part of a message, so a leaked word is found wherever it stands in a longer
        // line. An empty result is what the callers hope for.
        std::vector<LogRecord> found;
        for (const LogRecord& record : recorder().Records())
            if (record.message.find(text) != std::string::npos) found.push_back(record);
        return found;
    }
};

// One row of the table below: a password section, the password tried against it, and the verdict
// and log line expected. The name becomes the last part of the test's name, so it has to be unique
// and made of letters and digits.
struct PasswordCase {
    const char* name;
    CXML::Attributes password;
    std::string tried;
    bool accepted;
    std::string logged;  // the one line logged, empty for none
    // Compared only when a line is expected, so rows that log nothing carry 0 here.
    std::uint8_t level;
};

// Expected word for word, both for a section lacking the method attribute and for an account with
// no password section.
const char* const kNoMethod =
    "Can't check password of account because no password attribute is present in the XML configuration file -- "
    "denying access";
const char* const kNoValue =
    "Can't check password of account because no value attribute is present in the XML configuration file -- "
    "denying access";

class PasswordMethods : public AccountTest, public ::testing::WithParamInterface<PasswordCase> {};

// Each row checks the verdict and the log together: a plain refusal must stay silent, while a
// faulty configuration must log exactly one line.
TEST_P(PasswordMethods, AcceptExactlyAsTheirMethodSays) {
    const PasswordCase& c = GetParam();
    EXPECT_EQ(c.accepted, WithPassword(c.password).CheckPassword(c.tried));
    const std::vector<LogRecord> records = recorder().Records();
    if (c.logged.empty()) {
        // The streamed text is evaluated only when the expectation fails, and then there is at
        // least one record, so front() never meets an empty vector.
        EXPECT_TRUE(records.empty()) << records.front().message;
    } else {
        // Ends the test here unless there is exactly one record, because the lines below index the
        // first.
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.logged, records[0].message);
        EXPECT_EQ(c.level, records[0].level);
        EXPECT_EQ(ULog::kFacilityUser, records[0].facility);
    }
}

// Defined ahead of the table, whose MD5 rows copy it and, through Upper(), its upper-case form.
const std::string kDigest = UMD5::GetDigest("pw");

std::string Upper(std::string text) {
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// Method names and digests are compared with case: "MD5" is an unknown method, and an upper-case
// digest refuses the right password. An anonymous account accepts any password, yet it needs a
// value attribute, even an empty one, to be asked at all. A tcl answer counts by its leading
// number: "1", "-1" and "2 more" accept, while "0", an empty answer and "yes", which has no
// number, refuse. A command that fails or doesn't exist also refuses, and logs nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, PasswordMethods,
    ::testing::Values(
        PasswordCase{"Plain", {{"method", "plain"}, {"value", "Secret"}}, "Secret", true, "", 0},
        PasswordCase{"PlainCase", {{"method", "plain"}, {"value", "Secret"}}, "secret", false, "", 0},
        PasswordCase{"PlainEmpty", {{"method", "plain"}, {"value", ""}}, "", true, "", 0},
        PasswordCase{"MD5", {{"method", "md5"}, {"value", kDigest}}, "pw", true, "", 0},
        PasswordCase{"MD5Wrong", {{"method", "md5"}, {"value", kDigest}}, "px", false, "", 0},
        PasswordCase{"MD5UpperCaseDigest", {{"method", "md5"}, {"value", Upper(kDigest)}}, "pw", false, "", 0},
        PasswordCase{"Anonymous", {{"method", "anonymous"}, {"value", ""}}, "anything", true, "", 0},
        PasswordCase{"AnonymousWithoutValue", {{"method", "anonymous"}}, "anything", false, kNoValue,
                     ULog::kLevelInfo},
        PasswordCase{"Disabled", {{"method", "disabled"}, {"value", "x"}}, "x", false, "", 0},
        PasswordCase{"NoMethod", {{"value", "x"}}, "x", false, kNoMethod, ULog::kLevelInfo},
        PasswordCase{"UnknownCaseMD5", {{"method", "MD5"}, {"value", kDigest}}, "pw", false,
                     "Unknown password method \"MD5\" in account configuration", ULog::kLevelWarning},
        PasswordCase{"UnknownCasePlain", {{"method", "Plain"}, {"value", "x"}}, "x", false,
                     "Unknown password method \"Plain\" in account configuration", ULog::kLevelWarning},
        PasswordCase{"TclOne", {{"method", "tcl"}, {"value", "pw_one"}}, "p", true, "", 0},
        PasswordCase{"TclMinusOne", {{"method", "tcl"}, {"value", "pw_minus"}}, "p", true, "", 0},
        PasswordCase{"TclNumberAndWords", {{"method", "tcl"}, {"value", "pw_words"}}, "p", true, "", 0},
        PasswordCase{"TclZero", {{"method", "tcl"}, {"value", "pw_zero"}}, "p", false, "", 0},
        PasswordCase{"TclEmpty", {{"method", "tcl"}, {"value", "pw_empty"}}, "p", false, "", 0},
        PasswordCase{"TclYes", {{"method", "tcl"}, {"value", "pw_yes"}}, "p", false, "", 0},
        PasswordCase{"TclError", {{"method", "tcl"}, {"value", "pw_error"}}, "hunter2", false, "", 0},
        PasswordCase{"TclNoSuchCommand", {{"method", "tcl"}, {"value", "pw_missing"}}, "hunter2", false, "", 0}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) { return std::string(info.param.name); });

// "value" names one command: a value with blanks is one command name, so
// the answers above come from procedures named with their argument.
TEST_F(AccountTest, TheTclMethodGetsFolderLoginAndPasswordAsWordsWhateverTheyHold) {
    // The new name holds a blank, so the call works only if the whole value is taken as one
    // command word. Clearing ::pwned first makes its absence at the end mean something.
    UKernel::GetInterp().Eval("rename pw_record {pw record}; unset -nocomplain ::pwned");
    // The three values hold brackets, braces, quotes, a dollar sign and a semicolon. Pasted into a
    // script as they are, they would run "set ::pwned 1" or break the command apart; passed as
    // list elements they arrive unchanged.
    const std::string folder = "base dir\\{odd} [set ::pwned 1]";
    const std::string login = "$login\"";
    const std::string password = "a b}{c [set ::pwned 1] $x \\\" ; exit";
    const CAccount account(folder, login,
                           Document({{CAccount::kPasswordSection, {{"method", "tcl"}, {"value", "pw record"}}}}));
    EXPECT_TRUE(account.CheckPassword(password));
    EXPECT_EQ("0", UKernel::EvalTcl("info exists ::pwned"));
    // Fetched as an object and split into elements, so the comparison is made word by word and not
    // on the quoted form of the list.
    UTcl::CObject received = UKernel::GetInterp().GetVar("::pw_received", 0);
    const std::vector<UTcl::CObject> words = received.GetElements();
    ASSERT_EQ(3u, words.size());
    EXPECT_EQ(folder, words[0].GetString());
    EXPECT_EQ(login, words[1].GetString());
    EXPECT_EQ(password, words[2].GetString());
    // The procedures are made once for the whole suite, so the old name has to come back for tests
    // that run later.
    UKernel::GetInterp().Eval("rename {pw record} pw_record");
}

// Another thread's Tcl failure is logged by the kernel with its text: the
// method keeps an error that quotes the password from ever reaching it.
TEST_F(AccountTest, AFailingTclMethodOnAnotherThreadLogsNoPassword) {
    const CAccount account = WithPassword({{"method", "tcl"}, {"value", "pw_error"}});
    // Starts as true, so the final check can pass only if CheckPassword really returned false.
    bool accepted = true;
    // Off the kernel thread, the Tcl call has to be carried out by the kernel thread, which the
    // main thread plays in RunMessageLoop below. Shutdown comes after the check, as it ends that
    // loop; called earlier, it could leave the password call unanswered.
    std::thread worker([&] {
        accepted = account.CheckPassword("hunter2");
        UKernel::Shutdown("", false);
    });
    UKernel::RunMessageLoop();
    // The join makes the worker's write to accepted visible here and guarantees it has finished
    // before the local variables go away.
    worker.join();
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(Mentioning("hunter2").empty()) << Mentioning("hunter2").front().message;
}

// Only the exact value "yes" grants; "Yes", "true" and "1" do not. Of two privilege sections the
// first counts: send-chat is "Yes" there, and the "yes" in the second section doesn't rescue it.
TEST_F(AccountTest, APrivilegeIsHeldOnlyWhenItsValueIsYes) {
    const CAccount account("f", "bob",
                           Document({{CAccount::kPrivilegesSection,
                                      {{"read-chat", "yes"},
                                       {"send-chat", "Yes"},
                                       {"kick-users", "true"},
                                       {"post-news", "1"},
                                       {"read-news", "no"}}},
                                     {CAccount::kPrivilegesSection, {{"send-chat", "yes"}}}}));
    EXPECT_TRUE(account.HasPrivilege("read-chat"));
    for (const char* name : {"send-chat", "kick-users", "post-news", "read-news", "invisible"})
        EXPECT_FALSE(account.HasPrivilege(name)) << name;
    // An account without any section holds no privilege.
    EXPECT_FALSE(CAccount().HasPrivilege("read-chat"));
}

// The set folds repeated names together, so a name listed twice in place of another would bring
// the size down to 39.
TEST_F(AccountTest, TheSystemHas40DistinctPrivileges) {
    const std::set<std::string> names(std::begin(UPrivilege::kAll), std::end(UPrivilege::kAll));
    EXPECT_EQ(40u, names.size());
    EXPECT_EQ(1u, names.count("tcl-shell"));
    EXPECT_EQ(1u, names.count("get-user-info-with-ip"));
    EXPECT_EQ(1u, names.count("dont-show-agreement"));
}

TEST_F(AccountTest, AttributesAnswerTheirValueOrTheDefault) {
    const CAccount account("f", "bob", Document({{CAccount::kAttributesSection, {{"account-name", "Bob"}}}}));
    EXPECT_EQ("Bob", account.GetAttribute("account-name", "x"));
    // No file-root was given, so the caller's default comes back.
    EXPECT_EQ("x", account.GetAttribute("file-root", "x"));
}

// With no password section there is no method either. Even the empty password is refused, and the
// refusal is logged once as a missing method.
TEST_F(AccountTest, ADefaultRecordRefusesEveryPassword) {
    EXPECT_FALSE(CAccount().CheckPassword(""));
    EXPECT_EQ(1u, recorder().WithMessage(kNoMethod).size());
}

TEST_F(AccountTest, EveryScriptRunsInFileOrderThenTheHooksOfPrivilegesAttributesPassword) {
    // The list is global in the shared interpreter, so it is emptied before the account's
    // constructor appends to it.
    UKernel::EvalTcl("set ::order {}");
    // Each script and hook appends its name to ::order. The first script fails after doing so,
    // which must not stop the second. That one defines grant, which the privileges hook calls, so
    // scripts have to run before hooks. A hook's answer is a list of name and value pairs laid
    // over the section: send-chat goes from "yes" to "no", read-chat is added, and the password
    // method changes from disabled to plain with the value "a b".
    const CXMLSimple::Entries document = Document({
        {CAccount::kScriptSection, {{"", "lappend ::order first; error broken"}}},
        {CAccount::kScriptSection, {{"", "lappend ::order second; proc grant {} { list read-chat yes send-chat no }"}}},
        {CAccount::kScriptSection, {{"language", "none"}}},  // no text: nothing runs
        {CAccount::kPrivilegesSection, {{"on-post-load", "lappend ::order privileges; grant"}, {"send-chat", "yes"}}},
        {CAccount::kAttributesSection, {{"on-post-load", "lappend ::order attributes; list a 1 b"}}},
        {CAccount::kPasswordSection, {{"on-post-load", "lappend ::order password; return {method plain value {a b}}"},
                                      {"method", "disabled"}}},
    });
    const CAccount account("f", "bob", document);
    EXPECT_EQ("first second privileges attributes password", Var("::order"));
    EXPECT_TRUE(account.HasPrivilege("read-chat"));
    EXPECT_FALSE(account.HasPrivilege("send-chat"));
    EXPECT_EQ("1", account.GetAttribute("a", ""));
    EXPECT_EQ("none", account.GetAttribute("b", "none"));  // the odd name is dropped
    EXPECT_TRUE(account.CheckPassword("a b"));

    const CAccount copy = account;  // copies run nothing
    EXPECT_EQ("first second privileges attributes password", Var("::order"));
    EXPECT_EQ(account.GetPrivileges(), copy.GetPrivileges());
}

// The first hook returns the text a "b, whose open quote makes it an invalid Tcl list; the second
// raises an error. In both cases the section stays as it was read, and the hook's own entry stays
// in it as an ordinary attribute.
TEST_F(AccountTest, AHookWhoseAnswerIsNoListOrFailsChangesNothing) {
    const CAccount account("f", "bob",
                           Document({{CAccount::kPrivilegesSection, {{"on-post-load", "return {a \"b}"}, {"read-chat", "yes"}}},
                                     {CAccount::kAttributesSection, {{"on-post-load", "error failed"}, {"x", "1"}}}}));
    EXPECT_EQ((StringMap{{"on-post-load", "return {a \"b}"}, {"read-chat", "yes"}}), account.GetPrivileges());
    EXPECT_EQ((StringMap{{"on-post-load", "error failed"}, {"x", "1"}}), account.GetAttributes());
}

// A failing script or hook is passed over without a word: its error may
// quote what the file holds, a stored password included.
TEST_F(AccountTest, AFailingScriptOrHookIsNotLoggedAndLoadingGoesOn) {
    // Three of the five pieces fail: the first script and the hooks of privileges and password.
    // The second script and the attributes hook between them must still take effect, and the
    // failing sections keep what they held, so read-chat and the plain password go on working.
    const CAccount account(
        "f", "bob",
        Document({{CAccount::kScriptSection, {{"", "error broken-script"}}},
                  {CAccount::kScriptSection, {{"", "set ::after_broken 1"}}},
                  {CAccount::kPrivilegesSection, {{"on-post-load", "error broken-privileges"}, {"read-chat", "yes"}}},
                  {CAccount::kAttributesSection, {{"on-post-load", "list a 1"}}},
                  {CAccount::kPasswordSection,
                   {{"on-post-load", "error \"broken hunter2\""}, {"method", "plain"}, {"value", "hunter2"}}}}));
    EXPECT_EQ("1", Var("::after_broken"));
    EXPECT_TRUE(account.HasPrivilege("read-chat"));
    EXPECT_EQ("1", account.GetAttribute("a", ""));
    EXPECT_TRUE(account.CheckPassword("hunter2"));
    // Looks for the error texts, the login, the password and the hook's name, so a message that
    // named only the account or the hook would fail as well.
    for (const char* text : {"broken", "bob", "hunter2", "on-post-load"})
        EXPECT_TRUE(Mentioning(text).empty()) << Mentioning(text).front().message;
}

// Agreement and news read their files from the account folder.
class AccountTextTest : public AccountTest {
protected:
    // The login is fixed and the folder is the temporary one, so an account made here differs from
    // another only in its sections. Several accounts in one test share the same files.
    CAccount With(std::initializer_list<std::pair<std::string, CXML::Attributes>> entries) {
        return CAccount(folder_.Path(), "bob", Document(entries));
    }
    // gtest makes a new fixture object for each test, so files written by one test are not found
    // by the next.
    quortest::TempFolder folder_;
};

TEST_F(AccountTextTest, TheAgreementFallsBackToAgreementTxtThenFails) {
    const CAccount none = With({});
    EXPECT_EQ("No agreement found", quortest::TextOf<UAgreementManager::no_agreement>([&] { none.GetAgreement(); }));
    EXPECT_EQ("default", none.GetAgreementOrDefault("default"));
    quortest::WriteFileBytes(folder_.Join("Agreement.txt"), "line 1\r\nline 2");
    EXPECT_EQ("line 1\nline 2\n", none.GetAgreement());
    quortest::WriteFileBytes(folder_.Join("Agreement.txt"), "");
    EXPECT_EQ("", none.GetAgreement());
    // A missing agreement is reported by the exception alone; no log line goes with it.
    EXPECT_TRUE(recorder().Records().empty());
}

// The sources are tried in the order onquery, src, inline text, Agreement.txt. A hook that answers
// with an empty string has worked, so own.txt is not read; only an error or a missing file leads
// on to the next. Inline text comes back as written, without the line end that file text gets.
TEST_F(AccountTextTest, TheAgreementRulesTakeTheFirstThatWorks) {
    quortest::WriteFileBytes(folder_.Join("Agreement.txt"), "default file");
    quortest::WriteFileBytes(folder_.Join("own.txt"), "own file");
    EXPECT_EQ("", With({{CAccount::kAgreementSection, {{"onquery", "return {}"}, {"src", "own.txt"}}}}).GetAgreement());
    EXPECT_EQ("own file\n",
              With({{CAccount::kAgreementSection, {{"onquery", "error no"}, {"src", "own.txt"}, {"", "text"}}}})
                  .GetAgreement());
    EXPECT_EQ("text", With({{CAccount::kAgreementSection, {{"src", "missing.txt"}, {"", "text"}}}}).GetAgreement());
    EXPECT_EQ("default file\n", With({{CAccount::kAgreementSection, {{"src", "missing.txt"}}}}).GetAgreement());
}

// Inline text has no file behind it that a post could go to, so PostNews throws although GetNews
// works.
TEST_F(AccountTextTest, NewsWithTextOnlyCanBeReadButNotPostedTo) {
    const CAccount account = With({{CAccount::kNewsSection, {{"", "fixed news"}}}});
    EXPECT_EQ("fixed news", account.GetNews());
    EXPECT_EQ("No writtable news found",
              quortest::TextOf<UNewsManager::no_writtable_news>([&] { account.PostNews("post"); }));
    EXPECT_EQ("No writtable news found",
              quortest::TextOf<UNewsManager::no_writtable_news>([&] { With({}).PostNews("post"); }));
    // The failed post above left no file behind, as this account still finds no news. Reading
    // falls back to News.txt once that exists.
    EXPECT_EQ("No news found", quortest::TextOf<UNewsManager::no_news>([&] { With({}).GetNews(); }));
    quortest::WriteFileBytes(folder_.Join("News.txt"), "default news");
    EXPECT_EQ("default news\n", With({}).GetNews());
}

// The first post creates the missing file; later ones are put in front of its text. The check for
// news.txt.tmp makes sure no temporary file stays in the folder after a post.
TEST_F(AccountTextTest, PostsGoToTheHeadOfTheSourceFileReplacedWhole) {
    const CAccount account = With({{CAccount::kNewsSection, {{"src", "news.txt"}}}});
    account.PostNews("first post\n");
    EXPECT_EQ("first post\n", account.GetNews());
    account.PostNews("second post\n");
    EXPECT_EQ("second post\nfirst post\n", account.GetNews());
    EXPECT_FALSE(quortest::PathExists(folder_.Join("news.txt.tmp")));
}

TEST_F(AccountTextTest, AnOnpostCommandGetsThePostAsOneWordAndNoFileIsWritten) {
    // The procedure stores its single argument. A post split into several words would make the
    // call fail, and one evaluated as script would set ::pwned.
    UKernel::EvalTcl("proc take_post {post} { set ::posted $post }; unset -nocomplain ::pwned");
    const CAccount account = With({{CAccount::kNewsSection, {{"onpost", "take_post"}, {"src", "news.txt"}}}});
    const std::string post = "a {b [set ::pwned 1] $c\n";
    account.PostNews(post);
    EXPECT_EQ(post, Var("::posted"));
    EXPECT_EQ("0", UKernel::EvalTcl("info exists ::pwned"));
    // When the hook succeeds the post belongs to it alone, even though src names a file.
    EXPECT_FALSE(quortest::PathExists(folder_.Join("news.txt")));
    // A failing hook gives way to the file.
    With({{CAccount::kNewsSection, {{"onpost", "error no"}, {"src", "news.txt"}}}}).PostNews("filed\n");
    // Read through an account without the hook, which shows that the post really went into the
    // file.
    EXPECT_EQ("filed\n", With({{CAccount::kNewsSection, {{"src", "news.txt"}}}}).GetNews());
}

}  // namespace
