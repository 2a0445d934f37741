// "Quor Server.exe" under Wine running the text commands that Hotline
// clients type as chat lines: each command's answer comes back to its
// sender alone as a chat line, its effects reach the other clients, the
// news file and the files tree on disk. A script's command answers too,
// also while two clients type it at once and the registry is reloaded.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/clients/HotlineClient.h"
#include "tests/e2e/hotline/HotlineServerFixture.h"
#include "tests/support/ServerProcess.h"

namespace {

using namespace quortest::hotlineclient;
using namespace quortest::hotlinee2e;
using quortest::ServerProcess;
using Lines = std::vector<std::string>;

const quortest::WinsockForTests winsock;

constexpr char kAdminPassword[] = "admin-secret";
constexpr char kHelpLine[] =
    "\rGo check the web site for help or type /commands to get a list of the available commands";

// /hello answers with the slot ID and the line, after saying it in the
// public chat, finding users listed and its user in /users' output;
// the script holds no character that XML would take for markup. A line
// naming "reload" requests a reload of the commands, which drops
// /hello until it is bound again.
const char* const kScript = R"TCL(
proc hello {id line} {
    if {[string match *reload* $line]} {
        ::vek::reload command
        after 1000 {::vek::cmd::bind hello ::hello}
    }
    ::vek::chat::say 0 $id "saying $line"
    set listed [expr {[llength [::vek::users]] != 0}]
    set text [::vek::cmd::exec /users code $id]
    set found [expr {[string first "\[$id\]" $text] != -1 ? $code == 0 : 0}]
    return [list 0 {hello %0: %1 (%2 %3)} $id $line $listed $found]
}
after idle {::vek::cmd::bind hello ::hello}
)TCL";

// The files every user sees: "Files" in the base folder.
void WriteFilesTree(const quortest::TempFolder& base) {
    for (const char* folder : {"Files", "Files\\docs", "Files\\trash"}) CreateDirectoryA(base.Join(folder).c_str(), nullptr);
    quortest::WriteFileBytes(base.Join("Files\\readme.txt"), "first line\nsecond line");
    quortest::WriteFileBytes(base.Join("Files\\old.txt"), "old");
    quortest::WriteFileBytes(base.Join("Files\\docs\\a.txt"), "a");
}

// The chat lines that reach the client until one is `last` or `orLast`
// (left out); every other transaction is passed.
Lines ChatLinesUntil(Client& client, const std::string& last, const std::string& orLast = std::string()) {
    Lines lines;
    for (int n = 0; n < 200; ++n) {
        const Received task = ReadTransaction(client);
        if (!task.complete) {
            ADD_FAILURE() << "no " << last << " after " << ::testing::PrintToString(lines);
            break;
        }
        if (task.type != 106) continue;
        const std::string text = task.fields.count(101) != 0 ? task.fields.at(101) : std::string();
        if (text == last || (!orLast.empty() && text == orLast)) break;
        lines.push_back(text);
    }
    return lines;
}

// Types the command line, then /help, whose known answer ends what the
// command brought: the chat lines between, each beginning with CR.
Lines Typed(Client& client, const std::string& line) {
    client.Send(Transaction(105, 1, {{101, line}}) + Transaction(105, 2, {{101, "/help"}}));
    return ChatLinesUntil(client, kHelpLine);
}

// The one answer line of a command, without its leading CR; "" for none.
std::string Answer(Client& client, const std::string& line) {
    const Lines lines = Typed(client, line);
    EXPECT_LE(lines.size(), 1u) << line << ": " << ::testing::PrintToString(lines);
    if (lines.empty()) return std::string();
    return lines.front().substr(lines.front().empty() || lines.front()[0] != '\r' ? 0 : 1);
}

// The lines that are no user's chat.
Lines WithoutChat(const Lines& lines) {
    Lines others;
    for (const std::string& line : lines)
        if (line.rfind("\r<", 0) != 0) others.push_back(line);
    return others;
}

// Reads until a transaction of the type, passing up to 100 others.
Received Next(Client& client, std::uint32_t type) {
    for (int n = 0; n < 100; ++n) {
        const Received task = ReadTransaction(client);
        if (!task.complete || task.type == type) return task;
    }
    return {};
}

class HotlineCommandsE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        port_ = quortest::FreeTcpPort();
        server_ = new ServerProcess(HotlineServerElements(port_) + "<script>" + kScript + "</script>\n");
        const quortest::TempFolder& base = server_->Folder();
        WriteAccount(base, "admin",
                     UserData(std::string("method=\"plain\" value=\"") + kAdminPassword + "\"",
                              "read-chat send-chat send-private send-broadcast kick-users create-chat "
                              "get-user-info get-user-info-with-ip use-any-name cannot-be-kicked read-news "
                              "post-news download-files delete-files delete-folders move-files move-folders "
                              "create-folders"));
        WriteAccount(base, "guest",
                     UserData("method=\"anonymous\" value=\"\"",
                              "read-chat send-chat send-private create-chat use-any-name"));
        WriteAccount(base, "chatter", UserData("method=\"plain\" value=\"chatter\"", "read-chat send-chat"));
        quortest::WriteFileBytes(base.Join("News.txt"), "Old news\r\n");
        WriteFilesTree(base);
        server_->Start();
        ASSERT_TRUE(WaitForListeners(*server_)) << ::testing::PrintToString(server_->WindowLines())
                                                << ::testing::PrintToString(server_->LogLines());
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    static Session LogIn(const std::string& login, const std::string& password, const std::string& name) {
        Session session = std::make_unique<Connection>(port_);
        Fields fields = LoginFields(login, password);
        fields.push_back({102, name});
        (*session)->Send(kHello + Transaction(107, 1, fields));
        EXPECT_EQ((*session)->Receive(8), kHelloAnswer);
        EXPECT_EQ(ReadTransaction(**session).error, 0u) << name;
        return session;
    }

    // The slot ID that /users lists for the name.
    static std::string SlotOf(Client& client, const std::string& name) {
        std::string listing;
        for (const std::string& line : Typed(client, "/users")) listing += line;
        std::smatch found;
        if (std::regex_search(listing, found, std::regex("\r\\[([0-9]+)\\] " + name + "(?=\r|$)"))) return found[1];
        ADD_FAILURE() << name << " not in " << ::testing::PrintToString(listing);
        return "0";
    }

    static std::string Path(const std::string& relative) { return server_->Folder().Join(relative); }

    static ServerProcess* server_;
    static std::uint16_t port_;
};

ServerProcess* HotlineCommandsE2ETest::server_ = nullptr;
std::uint16_t HotlineCommandsE2ETest::port_ = 0;

TEST_F(HotlineCommandsE2ETest, MessagesEmotesAndNamesReachTheOthers) {
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    Session bob = LogIn("guest", "", "Bob");
    const std::string bobSlot = SlotOf(**alice, "Bob");

    EXPECT_EQ(Typed(**alice, "/msg " + bobSlot + " psst  \"there\" "), Lines{});
    Received message = Next(**bob, 104);
    EXPECT_EQ(message.fields[101], "psst  \"there\" ");
    EXPECT_EQ(message.fields[102], "Alice");

    // Chat lines without an answer, reaching the speaker too.
    (*alice)->Send(Transaction(105, 1, {{101, "/me waves  at all"}}) +
                   Transaction(105, 2, {{101, "/msg #0 to everyone"}}));
    for (Session* session : {&alice, &bob})
        EXPECT_EQ(ChatLinesUntil(***session, "\r<Alice> to everyone"), Lines{"\r>>> Alice waves  at all"});

    EXPECT_EQ(Answer(**bob, "/nick Robert"), "");
    Received renamed = Next(**alice, 301);
    EXPECT_EQ(renamed.fields[102], "Robert");
    EXPECT_EQ(SlotOf(**alice, "Robert"), bobSlot);

    struct Case {
        std::string line, answer;
    };
    for (const Case& c : {Case{"/msg 99999 hi", "No such user"}, Case{"/m bob hi", "No such user"},
                          Case{"/msg " + bobSlot, ""}, Case{"/nick", ""},
                          Case{"/nosuch x", "Command not found: nosuch"}})
        EXPECT_EQ(Answer(**alice, c.line), c.answer) << c.line;
}

TEST_F(HotlineCommandsE2ETest, APrivateChatIsOpenedJoinedAndLeftByCommands) {
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    Session bob = LogIn("guest", "", "Bob");
    const std::string bobSlot = SlotOf(**alice, "Bob");

    EXPECT_EQ(Answer(**alice, "/chat " + bobSlot), "");
    Received invitation = Next(**bob, 113);
    ASSERT_TRUE(invitation.complete);
    EXPECT_EQ(invitation.fields[102], "Alice");
    const std::string chat = std::to_string(Number(invitation.fields[114]));

    EXPECT_EQ(Answer(**bob, "/join " + chat), "");
    Received joined = Next(**alice, 117);
    EXPECT_EQ(joined.fields[114], invitation.fields[114]);
    EXPECT_EQ(joined.fields[102], "Bob");

    EXPECT_EQ(Answer(**alice, "/subject " + chat + " Our plans"), "");
    EXPECT_EQ(Next(**bob, 119).fields[115], "Our plans");

    EXPECT_EQ(Answer(**bob, "/leave " + chat + " bye now"), "");
    Received left = Next(**alice, 118);
    EXPECT_EQ(left.fields[114], invitation.fields[114]);

    struct Case {
        std::string line, answer;
    };
    for (const Case& c : {Case{"/join", "Usage: /join <chanid>"}, Case{"/join 4242", "Couldn't join chat"},
                          Case{"/leave", "Usage: /leave <chanid> <reason>"},
                          Case{"/leave 4242 x", "Couldn't leave chat"}, Case{"/chat", "Usage: /chat <slotid>"},
                          Case{"/chat 99999", "Couldn't invite user to chat"},
                          Case{"/invite " + chat, "Usage: /invite <chanid> <who>"}})
        EXPECT_EQ(Answer(**bob, c.line), c.answer) << c.line;
}

TEST_F(HotlineCommandsE2ETest, UsersWhoisKickAndBanIP) {
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    Session bob = LogIn("guest", "", "Bob");
    Session carol = LogIn("guest", "", "Carol");
    const std::string aliceSlot = SlotOf(**alice, "Alice");
    const std::string carolSlot = SlotOf(**alice, "Carol");

    const std::string about = Answer(**alice, "/whois");
    EXPECT_EQ(about.rfind("Name on server: Alice\rIcon: 0\rLogin: admin\rProtocol: hotline\rName of account: \r"
                          "Account class: \rSubject to quota: no\rBytes downloaded: ",
                          0),
              0u)
        << about;
    EXPECT_NE(about.find("\rUL/DL ratio: 1/0\rIP: 127.0.0.1\r"), std::string::npos) << about;
    EXPECT_EQ(Answer(**alice, "/wi " + aliceSlot), about);
    // Bob may ask about himself alone.
    EXPECT_EQ(Answer(**bob, "/whois").rfind("Name on server: Bob\r", 0), 0u);
    EXPECT_EQ(Answer(**bob, "/whois " + aliceSlot), "Permission denied, you need privilege: get-user-info");
    EXPECT_EQ(Answer(**alice, "/whois 99999"), "Couldn't get user info");

    EXPECT_EQ(Answer(**alice, "/kick " + carolSlot + " go  away"), "");
    Received kicked = Next(**carol, 111);
    EXPECT_EQ(kicked.fields[101], "go  away");
    EXPECT_TRUE((*carol)->SeesClose());

    struct Case {
        Session* who;
        std::string line, answer;
    };
    for (const Case& c : {Case{&alice, "/kick " + aliceSlot, "Permission denied, target has privilege: cannot-be-kicked"},
                          Case{&alice, "/kick 99999", "No such user"},
                          Case{&bob, "/kick " + aliceSlot, "Permission denied, you need privilege: kick-users"},
                          Case{&alice, "/banip", "Usage: /banip <ip>"},
                          Case{&alice, "/isipbanned 10.9.8.7", "IP is not currently banned"},
                          Case{&alice, "/banip 10.9.8.7", ""},
                          Case{&alice, "/isipbanned 10.9.8.7", "IP is banned"},
                          Case{&alice, "/isipbanned 10.9.8.6", "IP is not currently banned"},
                          Case{&alice, "/unbanip 10.9.8.7", ""},
                          Case{&alice, "/isipbanned 10.9.8.7", "IP is not currently banned"},
                          Case{&bob, "/banip 10.9.8.7", "Permission denied, you need privilege: kick-users"}})
        EXPECT_EQ(Answer(***c.who, c.line), c.answer) << c.line;
}

TEST_F(HotlineCommandsE2ETest, NewsIsReadAndPostedToTheNewsFile) {
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    Session bob = LogIn("guest", "", "Bob");
    EXPECT_EQ(Typed(**alice, "/news"), Lines{"\rOld news\r"});
    EXPECT_EQ(Answer(**alice, "/post"), "Usage: /post <news>");
    EXPECT_EQ(Answer(**alice, "/post Fresh  news"), "");

    const std::string file = quortest::ReadFileBytes(Path("News.txt"));
    EXPECT_TRUE(std::regex_search(file, std::regex("^From: Alice\r\nDate: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} "
                                                   "[0-9:]{8} [0-9]{4}\r\n\r\nFresh  news\r\n\r\n_{57}\r\n\r\nOld news")))
        << file;
    const Lines news = Typed(**alice, "/news");
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].rfind("\rFrom: Alice\rDate: ", 0), 0u) << news[0];
    EXPECT_NE(news[0].find("\rFresh  news\r\r___"), std::string::npos) << news[0];

    for (const char* line : {"/news", "/post x"})
        EXPECT_EQ(Answer(**bob, line), std::string("Permission denied, you need privilege: ") +
                                           (line[1] == 'n' ? "read-news" : "post-news"))
            << line;
}

TEST_F(HotlineCommandsE2ETest, FileCommandsListReadAndChangeTheTree) {
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    Session bob = LogIn("guest", "", "Bob");
    struct Case {
        Session* who;
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {&alice, "/ls \\", "\xA7 docs\r  old.txt\r  readme.txt\r\xA7 trash"},
        {&alice, "/ls docs", "  a.txt"},
        {&alice, "/ls", "Usage: /ls <folder>"},
        {&alice, "/cat readme.txt", "first line\rsecond line"},
        {&alice, "/cat docs", "Item is not a file"},
        {&alice, "/cat", "Usage: /cat <file>"},
        {&alice, "/mkdir '\\\\' new", ""},
        {&alice, "/mkdir '\\\\' ..", "Name not allowed: .."},
        {&alice, "/mkdir readme.txt sub", "Item is not a folder"},
        {&alice, "/mkdir \\", "Usage: /mkdir <folder> <subfolder-name>"},
        {&alice, "/mv old.txt trash", ""},
        {&alice, "/mv docs new", ""},
        {&alice, "/mv readme.txt 'trash\\old.txt'", "Destination is not a folder"},
        {&alice, "/mv readme.txt", "Usage: /mv <item> <destination folder>"},
        {&alice, "/rm 'trash\\old.txt'", ""},
        {&alice, "/rm \\", "The root folder can't be deleted"},
        {&alice, "/rm", "Usage: /rm <item>"},
        {&bob, "/cat readme.txt", "Permission denied, you need privilege: download-files"},
        {&bob, "/rm readme.txt", "Permission denied, you need privilege: delete-files"},
        {&bob, "/rm trash", "Permission denied, you need privilege: delete-folders"},
        {&bob, "/mv readme.txt trash", "Permission denied, you need privilege: move-files"},
        {&bob, "/mkdir '\\\\' other", "Permission denied, you need privilege: create-folders"},
        {&alice, "/ls \\", "\xA7 new\r  readme.txt\r\xA7 trash"},
        {&alice, "/ls new", "\xA7 docs"},
    };
    for (const Case& c : cases) EXPECT_EQ(Answer(***c.who, c.line), c.answer) << c.line;

    EXPECT_TRUE(quortest::PathExists(Path("Files\\new\\docs\\a.txt")));
    EXPECT_FALSE(quortest::PathExists(Path("Files\\old.txt")));
    EXPECT_FALSE(quortest::PathExists(Path("Files\\trash\\old.txt")));
    EXPECT_FALSE(quortest::PathExists(Path("Files\\other")));
    EXPECT_EQ(quortest::ReadFileBytes(Path("Files\\readme.txt")), "first line\nsecond line");
    // Names that leave the tree are not found.
    for (const char* line : {"/cat '..\\News.txt'", "/rm '..\\News.txt'", "/ls C:"})
        EXPECT_EQ(Answer(**alice, line).rfind("Command failed: ", 0), 0u) << line;
    EXPECT_TRUE(quortest::PathExists(Path("News.txt")));
}

TEST_F(HotlineCommandsE2ETest, EveryCommandButSayingNeedsItsPrivilege) {
    Session chatter = LogIn("chatter", "chatter", "ignored");
    struct Case {
        const char* line;
        const char* privilege;
    };
    for (const Case& c : {Case{"/msg 1 hi", "send-private"}, Case{"/bcast all", "send-broadcast"},
                          Case{"/nick Other", "use-any-name"}, Case{"/chat 1", "create-chat"},
                          Case{"/kick 1", "kick-users"}, Case{"/banip 10.1.1.1", "kick-users"},
                          Case{"/news", "read-news"}, Case{"/post x", "post-news"},
                          Case{"/cat readme.txt", "download-files"}, Case{"/mkdir '\\\\' x", "create-folders"}})
        EXPECT_EQ(Answer(**chatter, c.line), std::string("Permission denied, you need privilege: ") + c.privilege)
            << c.line;
    // Without use-any-name the account's own name, empty, speaks.
    (*chatter)->Send(Transaction(105, 1, {{101, "/say  hello "}}));
    EXPECT_EQ(ChatLinesUntil(**chatter, "\r<> hello "), Lines{});
}

// The script's /hello: bound from "after idle", it answers the line as typed.
TEST_F(HotlineCommandsE2ETest, AScriptsCommandAnswersTheLineAsTyped) {
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    const std::string slot = SlotOf(**alice, "Alice");
    struct Case {
        const char* line;
        const char* typed;
    };
    for (const Case& c : {Case{"/hello [there] {x}", "hello [there] {x}"}, Case{"/HeLlO", "HeLlO"}}) {
        const Lines lines = Typed(**alice, c.line);
        EXPECT_EQ(WithoutChat(lines), Lines{"\rhello " + slot + ": " + c.typed + " (1 1)"});
        // Said in the public chat from the procedure.
        const std::string said = std::string("\r<Alice> saying ") + c.typed;
        if (lines.size() == WithoutChat(lines).size()) {
            EXPECT_EQ(ChatLinesUntil(**alice, said), Lines{});
        }
    }
}

// Two clients type /hello at once while its procedure says, lists the users
// and runs /users; one line asks for a reload of the commands meanwhile.
// Every line is answered, each client's in order: by /hello, or once the
// reload has dropped it, by the registry.
TEST_F(HotlineCommandsE2ETest, TwoClientsTypingTheScriptsCommandDuringAReloadAreEachAnswered) {
    constexpr int kLines = 8;
    Session ann = LogIn("admin", kAdminPassword, "Ann");
    Session ben = LogIn("admin", kAdminPassword, "Ben");
    Session* const sessions[] = {&ann, &ben};
    const std::string slots[] = {SlotOf(**ann, "Ann"), SlotOf(**ann, "Ben")};
    for (Session* session : sessions) {
        std::string lines;
        for (int n = 0; n < kLines; ++n)
            lines += Transaction(105, n, {{101, "/hello " + std::to_string(n) + (n == 3 ? " reload" : "")}});
        (**session)->Send(lines + Transaction(105, 99, {{101, "/help"}}));
    }
    for (int who = 0; who < 2; ++who) {
        SCOPED_TRACE(who);
        // /help too may come between the reload's unbinding and its binding again.
        const Lines answers = WithoutChat(ChatLinesUntil(***sessions[who], kHelpLine, "\rCommand not found: help"));
        ASSERT_EQ(answers.size(), static_cast<std::size_t>(kLines)) << ::testing::PrintToString(answers);
        for (int n = 0; n < kLines; ++n) {
            const std::string typed = "hello " + std::to_string(n) + (n == 3 ? " reload" : "");
            if (answers[n] != "\rCommand not found: hello") {
                EXPECT_EQ(answers[n], "\rhello " + slots[who] + ": " + typed + " (1 1)");
            }
        }
    }
    // Bound again after the reload.
    for (int tries = 0; tries < 50; ++tries) {
        if (WithoutChat(Typed(**ann, "/hello again")) == Lines{"\rhello " + slots[0] + ": hello again (1 1)"}) return;
        Sleep(100);
    }
    ADD_FAILURE() << "/hello not bound again";
}

}  // namespace
