// Telnet clients against "Quor Server.exe" under Wine: the telnet chat and
// the Tcl shell, with a client written here from RFC 854 and RFC 857, and a
// Hotline client in the same chats.

#include <gtest/gtest.h>

#include <winsock2.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "tests/e2e/clients/HotlineClient.h"
#include "tests/e2e/clients/TelnetClient.h"
#include "tests/e2e/hotline/HotlineServerFixture.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using quortest::ServerProcess;
using quortest::hotlinee2e::Connection;
using quortest::hotlinee2e::Session;
namespace hotline = quortest::hotlineclient;

// Built before main runs the tests and destroyed after the last one; nothing refers to it by name,
// so its lifetime is its whole use.
const quortest::WinsockForTests winsock;

using namespace quortest::telnetclient;
// One bare LF and one CRLF, on purpose different: ChatUser expects both to reach a telnet client
// as ordinary line ends. Its expected lines must change together with this text.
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

// Privileges are names separated by blanks; "read-chat send-chat" becomes the attributes
// read-chat="yes" send-chat="yes". Nothing is escaped for XML, so the arguments must not hold
// quotes, ampersands or angle brackets.
std::string UserData(const std::string& password, const std::string& privileges, const std::string& name) {
    std::string granted;
    std::istringstream names(privileges);
    // The blank put before each name also parts the first attribute from the tag name. An empty
    // list leaves the element without attributes.
    for (std::string privilege; names >> privilege;) granted += " " + privilege + "=\"yes\"";
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<account>\n\t<password method=\"plain\" value=\"" +
           password + "\"></password>\n\t<privileges" + granted + "></privileges>\n\t<attributes account-name=\"" +
           name + "\"></attributes>\n</account>\n";
}

void WriteAccount(const quortest::TempFolder& base, const std::string& login, const std::string& userData) {
    // CreateDirectoryA makes one level at a time, so the parent comes first. From the second
    // account on this call fails because the folder exists, and the ignored result lets that pass.
    CreateDirectoryA(base.Join("accounts").c_str(), nullptr);
    CreateDirectoryA(base.Join("accounts\\" + login).c_str(), nullptr);
    quortest::WriteFileBytes(base.Join("accounts\\" + login + "\\UserData.xml"), userData);
}

// One server runs for the whole suite, so its log and its users carry over from test to test.
// Tests therefore take slots from the join lines instead of assuming numbers, and a test's clients
// leave when its locals are destroyed.
class TextServicesE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        chatPort_ = quortest::FreeTcpPort();
        shellPort_ = quortest::FreeTcpPort();
        hotlinePort_ = quortest::FreeTcpPort();
        // Constructing the object gives the folder but does not yet run the server, which leaves
        // room to write accounts and agreement before Start(). The ports must be known by now
        // because they go into the configuration text.
        server_ = new ServerProcess("<accounts base-directory=\"accounts\"/>\n"
                                    "<server protocol=\"telnetchat\" bind-to-ip=\"127.0.0.1\" port=\"" +
                                    std::to_string(chatPort_) +
                                    "\"/>\n"
                                    "<server protocol=\"tclsh\" bind-to-ip=\"127.0.0.1\" port=\"" +
                                    std::to_string(shellPort_) +
                                    "\"/>\n"
                                    "<server protocol=\"hotline\" bind-to-ip=\"127.0.0.1\" port=\"" +
                                    std::to_string(hotlinePort_) + "\"/>\n" + kScript);
        const quortest::TempFolder& base = server_->Folder();
        // The only account with tcl-shell, and so the only one the shell tests can log in with
        // successfully.
        WriteAccount(base, "admin",
                     UserData("admin-secret", "read-chat send-chat send-private send-broadcast kick-users post-news tcl-shell",
                              "Admin"));
        WriteAccount(base, "bob", UserData("bob-secret", "read-chat send-chat", "Bob"));
        // Differs from the others in two ways the tests rely on: without read-chat she gets no
        // chat lines, and with dont-show-agreement her logins must pass false to ChatUser.
        WriteAccount(base, "carol", UserData("carol-secret", "send-chat dont-show-agreement", "Carol"));
        // Needs send-private for the private message she sends as a Hotline client.
        WriteAccount(base, "dana", UserData("dana-secret", "read-chat send-chat send-private", "Dana"));
        quortest::WriteFileBytes(base.Join("Agreement.txt"), kAgreement);
        server_->Start();
        bool listening = false;
        // Waits up to 300 times 100 ms, about 30 seconds, until all three listeners have logged
        // that they are waiting. A test connecting earlier could be refused.
        for (int tries = 0; tries < 300 && !listening; ++tries) {
            listening = ListenersStarted() >= kListeners;
            if (!listening) Sleep(100);
        }
        // Collected so that a failed start shows what the server itself reported, in its log and
        // in its window.
        std::string log;
        for (const std::string& line : server_->LogLines()) log += line + "\n";
        for (const std::string& line : server_->WindowLines()) log += line + "\n";
        ASSERT_TRUE(listening) << log;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // The telnet chat, the Tcl shell and the Hotline listener.
    static constexpr std::size_t kListeners = 3;
    // The count covers the log since the server started and never falls back at a reload. To see a
    // restart, take the count first and wait for it to grow by kListeners.
    static std::size_t ListenersStarted() {
        return quortest::CountOf(quortest::Messages(server_->LogLines()), "Waiting for requests");
    }

    // The slot is the number as text, just as the join line prints it, ready to be pasted into
    // commands and expected lines. It is empty if that line could not be parsed. Resetting the
    // client disconnects the user.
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
        // Takes an exact number of bytes, the telnet command plus two for CRLF, so that the next
        // ReadLine starts cleanly at the welcome.
        EXPECT_EQ(client->Receive(kWontEcho.size() + 2), kWontEcho + kCRLF);
        EXPECT_EQ(client->ReadLine(), "Connected, welcome.");
        // Must fit the account: a wrong value shifts every later read, since the join line would
        // be taken for agreement text or the reverse. The empty fourth line closes the agreement.
        if (agreement) {
            EXPECT_EQ(client->ReadLine(), "*** Agreement :");
            EXPECT_EQ(client->ReadLine(), "Be kind.");
            EXPECT_EQ(client->ReadLine(), "Or else.");
            EXPECT_EQ(client->ReadLine(), "");
        }
        std::smatch match;
        // Kept in a named variable because the match holds iterators into this string, which must
        // live until the slot is copied out below.
        const std::string joined = client->ReadLine();
        EXPECT_TRUE(std::regex_match(joined, match, std::regex(R"(\*\*\* User (\d+) has joined chat #0)"))) << joined;
        // After a failed match size() is 0, so the slot becomes empty instead of reading a group
        // that is not there.
        return {std::move(client), match.size() > 1 ? match[1].str() : ""};
    }

    static std::unique_ptr<TelnetClient> ShellUser(const std::string& login, const std::string& password) {
        // The first line after the login is left for the caller to read: the banner for admin,
        // "Login incorrect" for bob.
        return TelnetLogIn(shellPort_, login, password);
    }

    // Logged in with the one-step login; the reply and the agreement read.
    static Session HotlineUser(const std::string& login, const std::string& password, const std::string& name) {
        // A Session owns a Connection, which in turn is dereferenced to reach the client, hence
        // (*session)-> for calls and **session where a client is passed.
        auto session = std::make_unique<Connection>(hotlinePort_);
        (*session)->Send(hotline::kHello);
        EXPECT_EQ((*session)->Receive(8), hotline::kHelloAnswer);
        hotline::Fields fields = hotline::LoginFields(login, password);
        // Field 102 carries the display name, the one other users see in chat lines and arrivals;
        // the login itself is not shown there.
        fields.push_back({102, name});
        (*session)->Send(hotline::Transaction(107, 1, fields));
        EXPECT_EQ(hotline::ReadTransaction(**session).error, 0u) << login;
        EXPECT_EQ(hotline::ReadTransaction(**session).type, 109u) << login;
        return session;
    }

    static ServerProcess* server_;
    static std::uint16_t chatPort_;
    static std::uint16_t shellPort_;
    static std::uint16_t hotlinePort_;
};

ServerProcess* TextServicesE2ETest::server_ = nullptr;
std::uint16_t TextServicesE2ETest::chatPort_ = 0;
std::uint16_t TextServicesE2ETest::shellPort_ = 0;
std::uint16_t TextServicesE2ETest::hotlinePort_ = 0;

TEST_F(TextServicesE2ETest, AWrongPasswordGetsOneAttemptAndTheClose) {
    // Speaks the dialogue by hand, because ChatUser expects a login that succeeds.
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
    // Bob was there first, so Carol's arrival reaches him as two lines, server then chat. Both
    // have to be read before any chat line can be checked.
    EXPECT_EQ(bob.client->ReadLine(), "*** User joined: Carol [id=" + carol.slot + "]");
    EXPECT_EQ(bob.client->ReadLine(), "*** User " + carol.slot + " has joined chat #0");

    // A data byte 255 travels doubled both ways (RFC 854), so no one's text
    // can send telnet commands to the others.
    carol.client->SendLine("hello \xFF\xFF there");
    // The expected text holds both bytes because it is compared as it travels. In such literals a
    // hex escape runs on over following hex digits; here the blank ends it.
    EXPECT_EQ(bob.client->ReadLine(), "<" + carol.slot + "#0> hello \xFF\xFF there");
    carol.client->SendLine("/me waves");
    EXPECT_EQ(bob.client->ReadLine(), ">>> " + carol.slot + "#0 waves");
    carol.client->SendLine("/x");
    EXPECT_EQ(carol.client->ReadLine(), "Command not found: x");  // carol lacks read-chat: no chat lines

    // Dropping the connection without a command is what yields "(no reason)" in the leave line.
    carol.client.reset();
    EXPECT_EQ(bob.client->ReadLine(), "*** User left: Carol [id=" + carol.slot + "]");
    EXPECT_EQ(bob.client->ReadLine(), "*** User " + carol.slot + " has left chat #0: (no reason)");
}

TEST_F(TextServicesE2ETest, TheShellEvaluatesLinesForAnAccountWithTheShellPrivilege) {
    auto shell = ShellUser("admin", "admin-secret");
    EXPECT_EQ(shell->ReadLine(), "Quor Server running on platform \"Win32/i586\" with frontend \"gui\"");
    // The order matters, since all lines run in one interpreter: x is set to 5, survives the
    // error, and incr then gives 6. "QUIT" and " quit" reach Tcl as unknown commands, so only the
    // exact word quit ends the session; Tcl drops the leading blank, hence the name without it in
    // the reply.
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
    // This being the next line the shell reads also shows that the admin's chat login just before
    // sent it nothing.
    EXPECT_EQ(shell->ReadLine(), "[Administrator Broadcast] Hello all");
    shell->SendLine("quit");
    EXPECT_TRUE(shell->SeesClose());
}

TEST_F(TextServicesE2ETest, TheShellRefusesAnAccountWithoutTheShellPrivilege) {
    auto shell = ShellUser("bob", "bob-secret");
    EXPECT_EQ(shell->ReadLine(), "Login incorrect");
    EXPECT_TRUE(shell->SeesClose());
    // The password was right and the client is told only "Login incorrect", so the log is where
    // the real reason shows. The count spans the whole suite: another refused shell login by bob
    // in any test would make it 2.
    EXPECT_EQ(quortest::CountOf(quortest::Messages(server_->LogLines()),
                                "Tcl shell refused to bob: privilege tcl-shell needed"),
              1u);
}

TEST_F(TextServicesE2ETest, TclThatTakesTheUsersLockAnswersPeersWhileOthersChat) {
    User bob = ChatUser("bob", "bob-secret");
    User admin = ChatUser("admin", "admin-secret");
    auto shell = ShellUser("admin", "admin-secret");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(shell->ReadLine().rfind("Quor Server running", 0), 0u);
    EXPECT_EQ(bob.client->ReadLine(), "*** User joined: Admin [id=" + admin.slot + "]");
    EXPECT_EQ(bob.client->ReadLine(), "*** User " + admin.slot + " has joined chat #0");
    EXPECT_EQ(bob.client->ReadLine().rfind("*** User joined: Admin", 0), 0u);  // the shell's user
    // All three requests go out before any answer is read, so that the Tcl command, the chat line
    // and the shell's script can overlap in the server. A deadlock on the users lock would show as
    // a missing answer.
    for (int round = 0; round < 20; ++round) {
        admin.client->SendLine("/who");
        bob.client->SendLine("line " + std::to_string(round));
        shell->SendLine("::vek::lockuserlist { llength [::vek::users] }");
        // The admin reads chat and arrivals too: they may come first.
        std::string answer = admin.client->ReadLine();
        while (answer.rfind("<", 0) == 0 || answer.rfind("*** ", 0) == 0) answer = admin.client->ReadLine();
        // The start of the format returned by the who proc; the number after it is left unchecked.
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
    // Private messages and kicks name their target by slot, the number taken from the join line.
    admin.client->SendLine("/msg " + bob.slot + " psst");
    EXPECT_EQ(bob.client->ReadLine(), "*" + admin.slot + "* psst");
    admin.client->SendLine("/kick " + bob.slot + " enough");
    EXPECT_EQ(bob.client->ReadLine(), "*** You have been disconnected by " + admin.slot + ": enough");
    EXPECT_TRUE(bob.client->SeesClose());
}

// 'post' goes to every slot, a connection still at the login prompt too.
TEST_F(TextServicesE2ETest, ANewsPostReachesAClientAtTheLoginPrompt) {
    TelnetClient waiting(chatPort_);
    EXPECT_EQ(waiting.Receive(kGreeting.size()), kGreeting);
    User admin = ChatUser("admin", "admin-secret");
    admin.client->SendLine("/post Fresh news");
    // The first line after the greeting, so the admin's arrival was not announced to a client that
    // had not logged in.
    EXPECT_EQ(waiting.ReadLine(), "*** New post");
    EXPECT_EQ(admin.client->ReadLine(), "*** New post");
    // The prompt goes on where it was.
    waiting.SendLine("carol");
    EXPECT_EQ(waiting.Receive(kPasswordPrompt.size()), kPasswordPrompt);
}

TEST_F(TextServicesE2ETest, AReloadOfTheServersKeepsConnectedTelnetUsersWorking) {
    User bob = ChatUser("bob", "bob-secret");
    User admin = ChatUser("admin", "admin-secret");
    EXPECT_EQ(bob.client->ReadLine(), "*** User joined: Admin [id=" + admin.slot + "]");
    EXPECT_EQ(bob.client->ReadLine(), "*** User " + admin.slot + " has joined chat #0");
    auto shell = ShellUser("admin", "admin-secret");
    EXPECT_EQ(shell->ReadLine().rfind("Quor Server running", 0), 0u);
    // Both chat users are told of the shell login. Only the prefix is compared because the shell
    // user's slot is not known here, and no chat join line follows since the shell enters no chat.
    for (User* user : {&bob, &admin}) EXPECT_EQ(user->client->ReadLine().rfind("*** User joined: Admin", 0), 0u);

    // Taken before the reload is sent. With 3 listeners logged so far, the loop below waits for 6,
    // up to 200 times 100 ms.
    const std::size_t started = ListenersStarted();
    shell->SendLine("::vek::reload server");
    EXPECT_EQ(shell->ReadLine(), "");
    bool restarted = false;
    for (int tries = 0; tries < 200 && !restarted; ++tries) {
        restarted = ListenersStarted() >= started + kListeners;
        if (!restarted) Sleep(100);
    }
    ASSERT_TRUE(restarted);

    admin.client->SendLine("still here");
    // The sender gets the line too. As the very next line for both, it also shows that the reload
    // sent them nothing.
    for (User* user : {&bob, &admin}) EXPECT_EQ(user->client->ReadLine(), "<" + admin.slot + "#0> still here");
    admin.client->SendLine("/msg " + bob.slot + " psst");
    EXPECT_EQ(bob.client->ReadLine(), "*" + admin.slot + "* psst");
    shell->SendLine("set y 1");
    EXPECT_EQ(shell->ReadLine(), "1");
    // The new listener takes new users into the same chat.
    User carol = ChatUser("carol", "carol-secret", false);
    EXPECT_EQ(bob.client->ReadLine(), "*** User joined: Carol [id=" + carol.slot + "]");
    EXPECT_EQ(bob.client->ReadLine(), "*** User " + carol.slot + " has joined chat #0");
}

TEST_F(TextServicesE2ETest, HotlineAndTelnetUsersReadEachOthersChatLinesAndPrivateMessages) {
    Session dana = HotlineUser("dana", "dana-secret", "Dana");
    User admin = ChatUser("admin", "admin-secret");
    std::string adminId;  // the Hotline ID, from the arrival Dana is told of
    // Other arrivals or changes may come first, so up to 20 are looked through for the name Admin.
    // An incomplete answer ends the search, and the assertion after the loop reports the missing
    // ID.
    for (int n = 0; n < 20 && adminId.empty(); ++n) {
        hotline::Received change = hotline::NextOfType(**dana, 301);
        if (!change.complete) break;
        if (change.fields[102] == "Admin") adminId = change.fields[103];
    }
    ASSERT_FALSE(adminId.empty());

    (*dana)->Send(hotline::Transaction(105, 2, {{101, "hello telnet"}}));
    const std::string line = admin.client->ReadLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(<(\d+)#0> hello telnet)"))) << line;
    // Telnet users know Dana by this slot, Hotline users by an ID; her chat line is where the
    // telnet side learns the number.
    const std::string danaSlot = match[1].str();
    // Dana's own line comes back to her and must be read here, or the next search for type 106
    // would find it instead of the admin's.
    EXPECT_EQ(hotline::NextOfType(**dana, 106).fields[101], "\r<Dana> hello telnet");

    admin.client->SendLine("hello hotline");
    EXPECT_EQ(hotline::NextOfType(**dana, 106).fields[101], "\r<Admin> hello hotline");
    EXPECT_EQ(admin.client->ReadLine(), "<" + admin.slot + "#0> hello hotline");

    admin.client->SendLine("/msg " + danaSlot + " psst Dana");
    // Compares the whole map, so an extra field fails as well as a wrong one. The sender's ID in
    // field 103 is what Dana addresses her answer to.
    EXPECT_EQ(hotline::NextOfType(**dana, 104).fields,
              (std::map<std::uint32_t, std::string>{{101, "psst Dana"}, {102, "Admin"}, {103, adminId}}));
    (*dana)->Send(hotline::Transaction(108, 3, {{103, adminId}, {101, "psst Admin"}}));
    // Type 0 is the reply to her request; it is checked before looking for the message on the
    // telnet side.
    EXPECT_EQ(hotline::NextOfType(**dana, 0).error, 0u);
    EXPECT_EQ(admin.client->ReadLine(), "*" + danaSlot + "* psst Admin");
}

}  // namespace
