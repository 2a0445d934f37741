// "Quor Server.exe" under Wine, logging every facility at every level to
// its file and its log window, driven along every road a password
// travels: logins over Hotline, the telnet chat and the Tcl shell (right
// and wrong), accounts made and changed over Hotline, by text commands and
// by the Tcl account commands. No line shows a password, plain or as its
// MD5 digest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "kernel/text/MD5.h"
#include "tests/e2e/clients/TelnetClient.h"
#include "tests/e2e/robust/RobustServer.h"

namespace {

using namespace quortest::robuste2e;
using namespace quortest::telnetclient;
using quortest::ServerProcess;

const quortest::WinsockForTests winsock;

// Each secret once, so that a line showing it tells its road.
const std::vector<std::string> kSecrets = {
    "Pw-hotline-admin-4511",  "Pw-hotline-wrong-8817",  "Pw-chat-login-2290",     "Pw-chat-wrong-6603",
    "Pw-shell-login-7345",    "Pw-shell-wrong-1186",    "Pw-hotline-new-3072",    "Pw-hotline-set-5528",
    "Pw-hotline-batch-9461",  "Pw-command-new-2604",    "Pw-command-set-7719",    "Pw-command-check-3385",
    "Pw-command-wrong-8150",  "Pw-tcl-new-4927",        "Pw-tcl-check-6238",      "Pw-tcl-plain-1054",
    "Pw-tcl-merge-5873",      "Pw-telnet-command-9042",
};
// Each enumerator is the index of its string in kSecrets, so both lists must keep the same order
// and the same 18 entries: kTclMerge is 16 and names "Pw-tcl-merge-5873". Adding a secret in the
// middle of one list alone shifts all that follow.
enum Secret {
    kHotlineAdmin, kHotlineWrong, kChatLogin, kChatWrong, kShellLogin, kShellWrong, kHotlineNew, kHotlineSet,
    kHotlineBatch, kCommandNew, kCommandSet, kCommandCheck, kCommandWrong, kTclNew, kTclCheck, kTclPlain,
    kTclMerge, kTelnetCommand,
};
// The index is not checked, so an enumerator without a string in kSecrets would read past the end
// of the vector.
const std::string& S(Secret secret) { return kSecrets[secret]; }

constexpr char kAllPrivileges[] =
    "read-chat send-chat create-users delete-users read-users modify-users check-passwords tcl-shell "
    "send-private create-chat";

// The lambda takes an unsigned char because toupper is undefined for negative values, which a
// plain char above 127 could give.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// All tests share one server process and so one growing log. The search at the end of a test also
// covers what earlier tests logged, and the tests make accounts under different names (hlnew and
// hlbatch, cmdnew, tclnew) so that they don't meet.
class SecretsE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ports_ = Ports::Free();
        server_ = new ServerProcess(ServerElements(ports_) +
                                                  "<log facility=\"*\" level=\"debug\" target=\"/dev/stdout\"/>\n"
                                                  "<log facility=\"*\" level=\"*\" target=\"/dev/stderr\"/>\n");
        const quortest::TempFolder& base = server_->Folder();
        // The three accounts cover both ways of keeping a password: admin and shell hold it plain,
        // chatter as an MD5 digest. They are on disk before Start, so each test can log in with
        // them at once.
        WriteAccount(base, "admin", UserData("method=\"plain\" value=\"" + S(kHotlineAdmin) + "\"", kAllPrivileges));
        WriteAccount(base, "chatter",
                     UserData("method=\"md5\" value=\"" + UMD5::GetDigest(S(kChatLogin)) + "\"", kAllPrivileges));
        WriteAccount(base, "shell", UserData("method=\"plain\" value=\"" + S(kShellLogin) + "\"", kAllPrivileges));
        server_->Start();
        // Four listeners: Hotline and its data port make two, the telnet chat and the Tcl shell
        // one each. A test that ran before the last of them was up could fail to connect.
        ASSERT_TRUE(WaitForAllListeners(*server_, 4)) << ::testing::PrintToString(server_->WindowLines())
                                                      << ::testing::PrintToString(server_->LogLines());
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // The shell's answer to one line.
    static std::string Evaluated(TelnetClient& shell, const std::string& line) {
        // One line is read for each line sent. A command that answered with two lines would leave
        // the second for the next call and put all later comparisons out of step.
        shell.SendLine(line);
        return shell.ReadLine();
    }

    // Both the file and the window show debug lines, so every line a road
    // logs is among them.
    static void ExpectNoSecretShown() {
        const std::vector<std::string> fileLines = server_->LogLines();
        const std::vector<std::string> windowLines = server_->WindowLines();
        for (const std::vector<std::string>* lines : {&fileLines, &windowLines}) {
            // An empty log would pass the search below without proving anything, so each of the
            // two must hold at least one debug line first.
            EXPECT_TRUE(std::any_of(lines->begin(), lines->end(),
                                    [](const std::string& line) { return line.find(".debug ") != std::string::npos; }));
            // Each secret is looked for in three forms: as typed, as the digest that GetDigest
            // gives, and as that digest in capitals. EXPECT rather than ASSERT lets the search go
            // on, so one run names every secret and line that shows.
            for (const std::string& secret : kSecrets)
                for (const std::string& shown : {secret, UMD5::GetDigest(secret), Upper(UMD5::GetDigest(secret))})
                    for (const std::string& line : *lines)
                        EXPECT_EQ(line.find(shown), std::string::npos) << secret << " shown as " << shown << ": " << line;
        }
    }

    static Ports ports_;
    static ServerProcess* server_;
};

Ports SecretsE2ETest::ports_;
ServerProcess* SecretsE2ETest::server_ = nullptr;

TEST_F(SecretsE2ETest, LoginsShowNoPassword) {
    // HotlineLogIn gives null for a refusal and also for a server that doesn't answer. The good
    // login on the next line tells the two apart.
    EXPECT_EQ(HotlineLogIn(ports_.hotline, "admin", S(kHotlineWrong)), nullptr);
    EXPECT_NE(HotlineLogIn(ports_.hotline, "admin", S(kHotlineAdmin)), nullptr);
    {
        auto wrong = TelnetLogIn(ports_.chat, "chatter", S(kChatWrong));
        EXPECT_EQ(wrong->ReadLine(), "Login incorrect");
    }
    auto chat = TelnetLogIn(ports_.chat, "chatter", S(kChatLogin));
    EXPECT_EQ(chat->ReadLine(), "Connected, welcome.");
    {
        auto wrong = TelnetLogIn(ports_.shell, "shell", S(kShellWrong));
        EXPECT_EQ(wrong->ReadLine(), "Login incorrect");
    }
    auto shell = TelnetLogIn(ports_.shell, "shell", S(kShellLogin));
    // Searching backwards from position 0 tests only the start of the line, so the rest of the
    // greeting may vary.
    EXPECT_EQ(shell->ReadLine().rfind("Quor Server running", 0), 0u);
    ExpectNoSecretShown();
}

TEST_F(SecretsE2ETest, AccountChangesOverHotlineShowNoPassword) {
    const Session admin = HotlineLogIn(ports_.hotline, "admin", S(kHotlineAdmin));
    ASSERT_NE(admin, nullptr);
    const std::string access(8, '\0');
    // Makes hlnew with one password, which the 353 request then replaces. The account must exist
    // by then, so the order matters.
    EXPECT_EQ(Request(**admin, 350, {{105, Xor("hlnew")}, {106, Xor(S(kHotlineNew))}, {102, "New"}, {110, access}})
                  .error,
              0u);
    EXPECT_EQ(Request(**admin, 353, {{105, Xor("hlnew")}, {106, Xor(S(kHotlineSet))}, {102, "New"}}).error, 0u);
    // The batch record is a count of four fields, then for each its number, its length and its
    // bytes: 105 with the 7 bytes of "hlbatch", 106 with the password, 102 with the 5 of "Batch",
    // 110 with the 8 of access. The lengths are those of the plain text, which holds because Xor
    // changes bytes and not their number. A changed name needs its length changed too.
    const std::string record = Word16(4) + Word16(105) + Word16(7) + Xor("hlbatch") + Word16(106) +
                               Word16(static_cast<std::uint16_t>(S(kHotlineBatch).size())) + Xor(S(kHotlineBatch)) +
                               Word16(102) + Word16(5) + "Batch" + Word16(110) + Word16(8) + access;
    EXPECT_EQ(Request(**admin, 349, {{101, record}}).error, 0u);
    // Logging in with the second password and with the batch one proves that the requests took
    // effect, so the passwords did reach the account code before the log is searched.
    EXPECT_NE(HotlineLogIn(ports_.hotline, "hlnew", S(kHotlineSet)), nullptr);
    EXPECT_NE(HotlineLogIn(ports_.hotline, "hlbatch", S(kHotlineBatch)), nullptr);
    ExpectNoSecretShown();
}

TEST_F(SecretsE2ETest, AccountCommandsShowNoPassword) {
    const Session admin = HotlineLogIn(ports_.hotline, "admin", S(kHotlineAdmin));
    ASSERT_NE(admin, nullptr);
    // Empty text means that no chat came before the answer to /help. Typed also returns it when
    // the connection ends, so the /checkpass that follows is what shows the account was made.
    EXPECT_EQ(Typed(**admin, "/createaccount --password=" + S(kCommandNew) + " cmdnew"), "");
    EXPECT_EQ(Typed(**admin, "/checkpass cmdnew " + S(kCommandNew)), "\rPassword is valid");
    EXPECT_EQ(Typed(**admin, "/setpass cmdnew " + S(kCommandSet)), "");
    EXPECT_EQ(Typed(**admin, "/checkpass cmdnew " + S(kCommandWrong)), "\rPassword is wrong");
    // No account has this name, so the password goes down the error path. Only the presence of an
    // answer is checked, not its wording.
    EXPECT_EQ(Typed(**admin, "/setpass nosuch " + S(kCommandCheck)).empty(), false);
    EXPECT_NE(HotlineLogIn(ports_.hotline, "cmdnew", S(kCommandSet)), nullptr);
    // The same from the telnet chat.
    auto chat = TelnetLogIn(ports_.chat, "chatter", S(kChatLogin));
    EXPECT_EQ(chat->ReadLine(), "Connected, welcome.");
    // The password of cmdnew is kCommandSet by now, so this one is wrong.
    chat->SendLine("/checkpass cmdnew " + S(kTelnetCommand));
    // Other lines may come before the verdict and are skipped. Reading up to it also makes sure
    // the server has handled the command before the log is searched.
    for (std::string line = chat->ReadLine(); !line.empty() && line != "Password is wrong"; line = chat->ReadLine()) {
    }
    ExpectNoSecretShown();
}

TEST_F(SecretsE2ETest, TclAccountCommandsShowNoPassword) {
    auto shell = TelnetLogIn(ports_.shell, "shell", S(kShellLogin));
    EXPECT_EQ(shell->ReadLine().rfind("Quor Server running", 0), 0u);
    // The digest is worked out by the shell itself, so the line sent carries the plain password
    // while the account receives only its MD5 form.
    EXPECT_EQ(Evaluated(*shell, "::vek::createaccount {} tclnew [list method md5 value [::vek::md5 " + S(kTclNew) +
                                    "]] {} {read-chat yes}"),
              "");
    EXPECT_EQ(Evaluated(*shell, "::vek::checkpassword {} tclnew " + S(kTclNew)), "1");
    EXPECT_EQ(Evaluated(*shell, "::vek::checkpassword {} tclnew " + S(kTclCheck)), "0");
    EXPECT_EQ(Evaluated(*shell, "::vek::setaccountpasswordinfo {} tclnew {method plain value " + S(kTclPlain) + "}"),
              "");
    EXPECT_EQ(Evaluated(*shell, "::vek::checkpassword {} tclnew " + S(kTclPlain)), "1");
    // The account is in plain form here, so the merge has to replace the method along with the
    // value. The check after it succeeds only if both changed.
    EXPECT_EQ(Evaluated(*shell, "::vek::mergeaccountpasswordinfo {} tclnew [list method md5 value [::vek::md5 " +
                                    S(kTclMerge) + "]]"),
              "");
    EXPECT_EQ(Evaluated(*shell, "::vek::checkpassword {} tclnew " + S(kTclMerge)), "1");
    EXPECT_FALSE(Evaluated(*shell, "::vek::checkpassword {} nosuch " + S(kTclCheck)).empty());
    ExpectNoSecretShown();
}

}  // namespace
