// Telnet clients against "Quor Server.exe" under Wine: the telnet chat and
// the Tcl shell, with a client written here from RFC 854 and RFC 857.

#include <gtest/gtest.h>

#include <winsock2.h>

#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using quortest::ServerProcess;

const quortest::WinsockForTests winsock;

const std::string kCRLF = "\r\n";
const std::string kWillEcho = "\xFF\xFB\x01";
const std::string kWontEcho = "\xFF\xFC\x01";
const std::string kGreeting = kCRLF + kWontEcho + "Login." + kCRLF;
const std::string kPasswordPrompt = kCRLF + "Enter your password." + kCRLF + kWillEcho;
constexpr char kAgreement[] = "Be kind.\nOr else.\r\n";

// A text command whose Tcl takes the users lock on the kernel thread while
// the peer that ran it waits for the answer.
constexpr char kScript[] = R"TCL(<script>
proc who {id line} {
    set count [::vek::lockuserlist { llength [::vek::users] }]
    return [list 0 {users %0} $count]
}
after idle { ::vek::cmd::bind who ::who }
</script>
)TCL";

std::string UserData(const std::string& password, const std::string& privileges, const std::string& name) {
    std::string granted;
    std::istringstream names(privileges);
    for (std::string privilege; names >> privilege;) granted += " " + privilege + "=\"yes\"";
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<account>\n\t<password method=\"plain\" value=\"" +
           password + "\"></password>\n\t<privileges" + granted + "></privileges>\n\t<attributes account-name=\"" +
           name + "\"></attributes>\n</account>\n";
}

void WriteAccount(const quortest::TempFolder& base, const std::string& login, const std::string& userData) {
    CreateDirectoryA(base.Join("accounts").c_str(), nullptr);
    CreateDirectoryA(base.Join("accounts\\" + login).c_str(), nullptr);
    quortest::WriteFileBytes(base.Join("accounts\\" + login + "\\UserData.xml"), userData);
}

// A telnet client that reads exactly what it asks for.
class TelnetClient {
public:
    explicit TelnetClient(std::uint16_t port) : plain_(port) {}
    void Send(const std::string& bytes) { plain_.Send(bytes); }
    void SendLine(const std::string& line) { Send(line + kCRLF); }
    // Fewer bytes when the connection ended or nothing came for 5 seconds.
    std::string Receive(std::size_t length) {
        while (pending_.size() < length) {
            const std::string more = plain_.Receive(1);
            if (more.empty()) break;
            pending_ += more;
        }
        const std::string taken = pending_.substr(0, length);
        pending_.erase(0, taken.size());
        return taken;
    }
    // One line without its CR LF; empty when none came.
    std::string ReadLine() {
        for (;;) {
            const std::size_t end = pending_.find(kCRLF);
            if (end != std::string::npos) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 2);
                return line;
            }
            const std::string more = plain_.Receive(1);
            if (more.empty()) return {};
            pending_ += more;
        }
    }
    bool SeesClose() { return pending_.empty() && plain_.SeesClose(); }
    // The connection ends, in an orderly close or a reset (lines the server
    // never read may make its close a reset).
    bool SeesEnd() {
        const auto start = std::chrono::steady_clock::now();
        const bool nothing = pending_.empty() && plain_.Receive(1).empty();
        return nothing && std::chrono::steady_clock::now() - start < std::chrono::seconds(4);
    }

private:
    quortest::PlainClient plain_;
    std::string pending_;
};

class TextServicesE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        chatPort_ = quortest::FreeTcpPort();
        shellPort_ = quortest::FreeTcpPort();
        server_ = new ServerProcess("<accounts base-directory=\"accounts\"/>\n"
                                    "<server protocol=\"telnetchat\" bind-to-ip=\"127.0.0.1\" port=\"" +
                                    std::to_string(chatPort_) +
                                    "\"/>\n"
                                    "<server protocol=\"tclsh\" bind-to-ip=\"127.0.0.1\" port=\"" +
                                    std::to_string(shellPort_) + "\"/>\n" + kScript);
        const quortest::TempFolder& base = server_->Folder();
        WriteAccount(base, "admin",
                     UserData("admin-secret", "read-chat send-chat send-private send-broadcast kick-users tcl-shell", "Admin"));
        WriteAccount(base, "bob", UserData("bob-secret", "read-chat send-chat", "Bob"));
        WriteAccount(base, "carol", UserData("carol-secret", "send-chat dont-show-agreement", "Carol"));
        quortest::WriteFileBytes(base.Join("Agreement.txt"), kAgreement);
        server_->Start();
        bool listening = false;
        for (int tries = 0; tries < 300 && !listening; ++tries) {
            listening = quortest::CountOf(quortest::Messages(server_->LogLines()), "Waiting for requests") >= 2;
            if (!listening) Sleep(100);
        }
        std::string log;
        for (const std::string& line : server_->LogLines()) log += line + "\n";
        for (const std::string& line : server_->WindowLines()) log += line + "\n";
        ASSERT_TRUE(listening) << log;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    struct User {
        std::unique_ptr<TelnetClient> client;
        std::string slot;
    };

    // Logged in to the chat; the dialogue up to the own join line checked.
    static User ChatUser(const std::string& login, const std::string& password, bool agreement = true) {
        auto client = std::make_unique<TelnetClient>(chatPort_);
        EXPECT_EQ(client->Receive(kGreeting.size()), kGreeting);
        client->SendLine(login);
        EXPECT_EQ(client->Receive(kPasswordPrompt.size()), kPasswordPrompt);
        client->SendLine(password);
        EXPECT_EQ(client->Receive(kWontEcho.size() + 2), kWontEcho + kCRLF);
        EXPECT_EQ(client->ReadLine(), "Connected, welcome.");
        if (agreement) {
            EXPECT_EQ(client->ReadLine(), "*** Agreement :");
            EXPECT_EQ(client->ReadLine(), "Be kind.");
            EXPECT_EQ(client->ReadLine(), "Or else.");
            EXPECT_EQ(client->ReadLine(), "");
        }
        std::smatch match;
        const std::string joined = client->ReadLine();
        EXPECT_TRUE(std::regex_match(joined, match, std::regex(R"(\*\*\* User (\d+) has joined chat #0)"))) << joined;
        return {std::move(client), match.size() > 1 ? match[1].str() : ""};
    }

    static std::unique_ptr<TelnetClient> ShellUser(const std::string& login, const std::string& password) {
        auto client = std::make_unique<TelnetClient>(shellPort_);
        EXPECT_EQ(client->Receive(kGreeting.size()), kGreeting);
        client->SendLine(login);
        EXPECT_EQ(client->Receive(kPasswordPrompt.size()), kPasswordPrompt);
        client->SendLine(password);
        EXPECT_EQ(client->Receive(kWontEcho.size() + 2), kWontEcho + kCRLF);
        return client;
    }

    static ServerProcess* server_;
    static std::uint16_t chatPort_;
    static std::uint16_t shellPort_;
};

ServerProcess* TextServicesE2ETest::server_ = nullptr;
std::uint16_t TextServicesE2ETest::chatPort_ = 0;
std::uint16_t TextServicesE2ETest::shellPort_ = 0;

TEST_F(TextServicesE2ETest, AWrongPasswordGetsOneAttemptAndTheClose) {
    TelnetClient client(chatPort_);
    EXPECT_EQ(client.Receive(kGreeting.size()), kGreeting);
    client.SendLine("bob");
    EXPECT_EQ(client.Receive(kPasswordPrompt.size()), kPasswordPrompt);
    client.SendLine("wrong");
    client.SendLine("bob-secret");  // ignored: one attempt
    EXPECT_EQ(client.Receive(kWontEcho.size() + 2), kWontEcho + kCRLF);
    EXPECT_EQ(client.ReadLine(), "Login incorrect");
    EXPECT_TRUE(client.SeesEnd());
}

TEST_F(TextServicesE2ETest, ChatLinesReachMembersWhoReadChatAndCommandsAnswerTheSender) {
    User bob = ChatUser("bob", "bob-secret");
    User carol = ChatUser("carol", "carol-secret", false);
    EXPECT_EQ(bob.client->ReadLine(), "*** User joined: Carol [id=" + carol.slot + "]");
    EXPECT_EQ(bob.client->ReadLine(), "*** User " + carol.slot + " has joined chat #0");

    // A data byte 255 travels doubled both ways (RFC 854), so no one's text
    // can send telnet commands to the others.
    carol.client->SendLine("hello \xFF\xFF there");
    EXPECT_EQ(bob.client->ReadLine(), "<" + carol.slot + "#0> hello \xFF\xFF there");
    carol.client->SendLine("/me waves");
    EXPECT_EQ(bob.client->ReadLine(), ">>> " + carol.slot + "#0 waves");
    carol.client->SendLine("/x");
    EXPECT_EQ(carol.client->ReadLine(), "Command not found: x");  // carol lacks read-chat: no chat lines

    carol.client.reset();
    EXPECT_EQ(bob.client->ReadLine(), "*** User left: Carol [id=" + carol.slot + "]");
    EXPECT_EQ(bob.client->ReadLine(), "*** User " + carol.slot + " has left chat #0: (no reason)");
}

TEST_F(TextServicesE2ETest, TheShellEvaluatesLinesForAnAccountWithTheShellPrivilege) {
    auto shell = ShellUser("admin", "admin-secret");
    EXPECT_EQ(shell->ReadLine(), "Quor Server running on platform \"Win32/i586\" with frontend \"gui\"");
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"set x 5", "5"},
        {"", ""},
        {"error boom", "boom"},
        {"incr x", "6"},
        {"QUIT", "invalid command name \"QUIT\""},
        {" quit", "invalid command name \"quit\""},
        {"::vek::getfrontend", "gui"},
    };
    for (const auto& c : cases) {
        shell->SendLine(c.line);
        EXPECT_EQ(shell->ReadLine(), c.reply) << c.line;
    }

    // A broadcast reaches the shell; chat and user lines never do.
    User admin = ChatUser("admin", "admin-secret");
    admin.client->SendLine("/bcast Hello all");
    EXPECT_EQ(shell->ReadLine(), "[Administrator Broadcast] Hello all");
    shell->SendLine("quit");
    EXPECT_TRUE(shell->SeesClose());
}

TEST_F(TextServicesE2ETest, TheShellRefusesAnAccountWithoutTheShellPrivilege) {
    auto shell = ShellUser("bob", "bob-secret");
    EXPECT_EQ(shell->ReadLine(), "Login incorrect");
    EXPECT_TRUE(shell->SeesClose());
    EXPECT_EQ(quortest::CountOf(quortest::Messages(server_->LogLines()),
                                "Tcl shell refused to bob: privilege tcl-shell needed"),
              1u);
}

TEST_F(TextServicesE2ETest, TclThatTakesTheUsersLockAnswersPeersWhileOthersChat) {
    User bob = ChatUser("bob", "bob-secret");
    User admin = ChatUser("admin", "admin-secret");
    auto shell = ShellUser("admin", "admin-secret");
    EXPECT_EQ(shell->ReadLine().rfind("Quor Server running", 0), 0u);
    EXPECT_EQ(bob.client->ReadLine(), "*** User joined: Admin [id=" + admin.slot + "]");
    EXPECT_EQ(bob.client->ReadLine(), "*** User " + admin.slot + " has joined chat #0");
    EXPECT_EQ(bob.client->ReadLine().rfind("*** User joined: Admin", 0), 0u);  // the shell's user
    for (int round = 0; round < 20; ++round) {
        admin.client->SendLine("/who");
        bob.client->SendLine("line " + std::to_string(round));
        shell->SendLine("::vek::lockuserlist { llength [::vek::users] }");
        // The admin reads chat and arrivals too: they may come first.
        std::string answer = admin.client->ReadLine();
        while (answer.rfind("<", 0) == 0 || answer.rfind("*** ", 0) == 0) answer = admin.client->ReadLine();
        EXPECT_EQ(answer.rfind("users ", 0), 0u) << answer;
        EXPECT_EQ(bob.client->ReadLine(), "<" + bob.slot + "#0> line " + std::to_string(round));
        EXPECT_FALSE(shell->ReadLine().empty());
    }
}

TEST_F(TextServicesE2ETest, ServerLinesReachTelnetUsers) {
    User bob = ChatUser("bob", "bob-secret");
    User admin = ChatUser("admin", "admin-secret");
    EXPECT_EQ(bob.client->ReadLine(), "*** User joined: Admin [id=" + admin.slot + "]");
    EXPECT_EQ(bob.client->ReadLine(), "*** User " + admin.slot + " has joined chat #0");
    admin.client->SendLine("/bcast Maintenance");
    EXPECT_EQ(bob.client->ReadLine(), "*** Administrator Broadcast: Maintenance");
    admin.client->SendLine("/msg " + bob.slot + " psst");
    EXPECT_EQ(bob.client->ReadLine(), "*" + admin.slot + "* psst");
    admin.client->SendLine("/kick " + bob.slot + " enough");
    EXPECT_EQ(bob.client->ReadLine(), "*** You have been disconnected by " + admin.slot + ": enough");
    EXPECT_TRUE(bob.client->SeesClose());
}

}  // namespace
