// "Quor Server.exe" under Wine running the text commands that Hotline
// clients type as chat lines: each command's answer comes back to its
// sender alone as a chat line, its effects reach the other clients, the
// news file, the accounts and the files tree on disk. A script's command
// answers too, also while two clients type it at once and the registry is
// reloaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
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

// The fixture pastes this between double quotes into the admin account's text, and the tests log
// in with the same constant, so it must hold no double quote.
constexpr char kAdminPassword[] = "admin-secret";
// The end mark that Typed waits for. It is compared as a whole, leading CR included, so a change
// in the server's wording leaves the readers going on until their transaction limit or an
// incomplete read.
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
    // CreateDirectoryA makes one level at a time, so "Files" has to come before the two folders
    // inside it.
    for (const char* folder : {"Files", "Files\\docs", "Files\\trash"}) CreateDirectoryA(base.Join(folder).c_str(), nullptr);
    // The file holds a bare LF. /cat shows it as CR, while the tree test expects the bytes on disk
    // to stay as written here.
    quortest::WriteFileBytes(base.Join("Files\\readme.txt"), "first line\nsecond line");
    quortest::WriteFileBytes(base.Join("Files\\old.txt"), "old");
    // Gives docs some content, so that moving the folder can be seen to take along what is in it.
    quortest::WriteFileBytes(base.Join("Files\\docs\\a.txt"), "a");
}

// The chat lines that reach the client until one is `last` or `orLast`
// (left out); every other transaction is passed.
Lines ChatLinesUntil(Client& client, const std::string& last, const std::string& orLast = std::string()) {
    Lines lines;
    // The limit counts transactions of whatever type, not just chat lines. Running into it records
    // no failure: the lines collected so far are returned, and the caller's comparison has to
    // notice what is missing.
    for (int n = 0; n < 200; ++n) {
        const Received task = ReadTransaction(client);
        // An incomplete read records a failure but still returns the lines gathered, since a
        // function that returns a value can't use ASSERT.
        if (!task.complete) {
            ADD_FAILURE() << "no " << last << " after " << ::testing::PrintToString(lines);
            break;
        }
        if (task.type != 106) continue;
        // The transaction is const and at() throws for a missing key, so the field is counted
        // first; a chat transaction without a text is taken as an empty line.
        const std::string text = task.fields.count(101) != 0 ? task.fields.at(101) : std::string();
        // The end line is consumed too, so the next call starts behind it. An empty orLast has to
        // be ruled out explicitly, or a chat line without text would end the reading.
        if (text == last || (!orLast.empty() && text == orLast)) break;
        lines.push_back(text);
    }
    return lines;
}

// Types the command line, then /help, whose known answer ends what the
// command brought: the chat lines between, each beginning with CR.
Lines Typed(Client& client, const std::string& line) {
    // Both lines go out in one send, and the method relies on the server answering one client's
    // lines in order: whatever comes before the answer to /help belongs to the command or was
    // still unread. Chat of other users that arrives in between is returned as well.
    client.Send(Transaction(105, 1, {{101, line}}) + Transaction(105, 2, {{101, "/help"}}));
    return ChatLinesUntil(client, kHelpLine);
}

// The one answer line of a command, without its leading CR; "" for none.
std::string Answer(Client& client, const std::string& line) {
    const Lines lines = Typed(client, line);
    // An answer of several rows is still one chat line, with CRs inside, so more than one line
    // here means that foreign or leftover chat got in. Tests with chat going on use Typed instead.
    EXPECT_LE(lines.size(), 1u) << line << ": " << ::testing::PrintToString(lines);
    if (lines.empty()) return std::string();
    // Cuts one leading CR if there is one: "\rNo such user" becomes "No such user". The empty
    // check comes first because the line's first character is looked at next.
    return lines.front().substr(lines.front().empty() || lines.front()[0] != '\r' ? 0 : 1);
}

// A line typed in one session, and the one answer line it brings.
struct Typing {
    // Points at a session held by the test, which must outlive the table. Reaching the client
    // takes three stars: this pointer, the session, and the connection inside it.
    Session* who;
    std::string line, answer;
};

// Runs the entries strictly in order, each answered before the next is typed, so an entry may
// build on what earlier ones changed. Reordering a table can break it.
void ExpectAnswers(const std::vector<Typing>& typings) {
    for (const Typing& typing : typings) EXPECT_EQ(Answer(***typing.who, typing.line), typing.answer) << typing.line;
}

// The lines that are no user's chat.
Lines WithoutChat(const Lines& lines) {
    // Ordinary chat looks like "\r<Alice> words", so the prefix "\r<" tells it apart; rfind with
    // position 0 is a test for that prefix. "\rhello 3: ..." is kept, and so would be an emote,
    // which begins "\r>>> ".
    Lines others;
    for (const std::string& line : lines)
        if (line.rfind("\r<", 0) != 0) others.push_back(line);
    return others;
}

// Reads until a transaction of the type, passing up to 100 others.
Received Next(Client& client, std::uint32_t type) {
    // The transactions passed over are lost, so a test that awaits several has to ask for them in
    // the order they arrive. An incomplete read is returned at once, for the caller to check.
    for (int n = 0; n < 100; ++n) {
        const Received task = ReadTransaction(client);
        if (!task.complete || task.type == type) return task;
    }
    return {};
}

// One server process serves the whole suite, so accounts, files, news and bans outlive the test
// that made them. Tests therefore work in folders of their own and remove them, or lift their ban
// again, and each logs in its own sessions.
class HotlineCommandsE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        port_ = quortest::FreeTcpPort();
        server_ = new ServerProcess(HotlineServerElements(port_) + "<script>" + kScript + "</script>\n");
        const quortest::TempFolder& base = server_->Folder();
        // cannot-be-kicked matters twice: it makes /kick on the admin's own slot fail, and it is
        // the privilege named when the keeper account tries to change this one.
        WriteAccount(base, "admin",
                     UserData(std::string("method=\"plain\" value=\"") + kAdminPassword + "\"",
                              "read-chat send-chat send-private send-broadcast kick-users create-chat "
                              "get-user-info get-user-info-with-ip use-any-name cannot-be-kicked read-news "
                              "post-news download-files delete-files delete-folders move-files move-folders "
                              "create-folders"));
        // Has no password and few privileges, so the tests also use it as the user who is refused:
        // news, files, kicking, accounts and credits are all missing here.
        WriteAccount(base, "guest",
                     UserData("method=\"anonymous\" value=\"\"",
                              "read-chat send-chat send-private create-chat use-any-name"));
        // Lacks use-any-name on purpose: the name given at login is then not used, and the
        // account's own empty name speaks.
        WriteAccount(base, "chatter", UserData("method=\"plain\" value=\"chatter\"", "read-chat send-chat"));
        // Manages accounts, holding less than the admin account.
        WriteAccount(base, "keeper",
                     UserData("method=\"plain\" value=\"keeper\"",
                              "read-chat send-chat use-any-name create-users delete-users read-users modify-users"));
        WriteAccount(base, "filer",
                     UserData("method=\"plain\" value=\"filer\"",
                              "read-chat send-chat use-any-name get-user-info download-files upload-files "
                              "upload-anywhere rename-files copy-files make-aliases comment-files create-folders "
                              "delete-files delete-folders can-set-credits"));
        quortest::WriteFileBytes(base.Join("News.txt"), "Old news\r\n");
        WriteFilesTree(base);
        // The accounts, the news and the files tree are written before the start, so the server
        // finds them complete from its first read.
        server_->Start();
        // If the listeners don't come up, the window and log lines are printed, as they are the
        // best hint at why the server process failed to start.
        ASSERT_TRUE(WaitForListeners(*server_)) << ::testing::PrintToString(server_->WindowLines())
                                                << ::testing::PrintToString(server_->LogLines());
    }
    static void TearDownTestSuite() {
        // The suite owns the process through a raw static pointer, because it has to outlast the
        // single fixture objects. Clearing it keeps a stale pointer from being used after the
        // suite.
        delete server_;
        server_ = nullptr;
    }

    static Session LogIn(const std::string& login, const std::string& password, const std::string& name) {
        return LoggedInAtOnce(port_, login, password, name);
    }

    // The error of the login's reply: 0 when it was accepted.
    static std::uint32_t LoginError(const std::string& login, const std::string& password) {
        // Logs in by hand rather than through LogIn, as the tests also need the error of a refused
        // login. The 8 bytes of the hello answer must be taken off first, or ReadTransaction would
        // start in the middle of them.
        Connection session(port_);
        session->Send(kHello + Transaction(107, 1, LoginFields(login, password)));
        EXPECT_EQ(session->Receive(8), kHelloAnswer);
        return ReadTransaction(*session).error;
    }

    // The slot ID that /users lists for the name.
    static std::string SlotOf(Client& client, const std::string& name) {
        std::string listing;
        for (const std::string& line : Typed(client, "/users")) listing += line;
        std::smatch found;
        // The name must be followed by CR or the end of the listing, so in "\r[3] Bobby\r[4] Bob"
        // a search for Bob gives 4, not 3. The name goes into the expression unescaped, so it must
        // hold no regex characters. The match points into listing, which therefore has to be a
        // variable that lives on.
        if (std::regex_search(listing, found, std::regex("\r\\[([0-9]+)\\] " + name + "(?=\r|$)"))) return found[1];
        // The failure is recorded, and "0" lets the caller go on with a well-formed command line.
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
    // Read after both logins, since the user must already be listed. The slot ID is what the
    // commands take to name a user.
    const std::string bobSlot = SlotOf(**alice, "Bob");

    // The text after the slot ID goes through untouched: the double space, the quotes and the
    // trailing space must all arrive. The sender sees no chat line for it.
    EXPECT_EQ(Typed(**alice, "/msg " + bobSlot + " psst  \"there\" "), Lines{});
    Received message = Next(**bob, 104);
    EXPECT_EQ(message.fields[101], "psst  \"there\" ");
    EXPECT_EQ(message.fields[102], "Alice");

    // Chat lines without an answer, reaching the speaker too.
    (*alice)->Send(Transaction(105, 1, {{101, "/me waves  at all"}}) +
                   Transaction(105, 2, {{101, "/msg #0 to everyone"}}));
    // "/msg #0" speaks in the public chat, so its line serves as the end mark here: the emote must
    // be the one chat line before it, for the speaker as well as for Bob.
    for (Session* session : {&alice, &bob})
        EXPECT_EQ(ChatLinesUntil(***session, "\r<Alice> to everyone"), Lines{"\r>>> Alice waves  at all"});

    EXPECT_EQ(Answer(**bob, "/nick Robert"), "");
    Received renamed = Next(**alice, 301);
    EXPECT_EQ(renamed.fields[102], "Robert");
    // A new name leaves the slot ID as it was, so commands that hold the old ID still reach the
    // same user.
    EXPECT_EQ(SlotOf(**alice, "Robert"), bobSlot);

    // Holds std::string because some lines are put together with the slot ID; a const char* into
    // such a temporary would dangle.
    struct Case {
        std::string line, answer;
    };
    // A missing text or name is passed over in silence, unlike the usage lines other commands
    // give. An unknown command is named in the answer without its slash and its arguments.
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
    // The notices carry the chat's ID as raw field bytes, which later notices are compared with
    // directly, while the commands want it typed in decimal.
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
    // Bob has left the chat by now, yet /invite without a user still answers with its usage line,
    // as the missing argument is what gets reported.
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
    // Compares just the beginning, because the byte count that follows may vary; the ratio and
    // address further on are searched for separately.
    EXPECT_EQ(about.rfind("Name on server: Alice\rIcon: 0\rLogin: admin\rProtocol: hotline\rName of account: \r"
                          "Account class: \rSubject to quota: no\rBytes downloaded: ",
                          0),
              0u)
        << about;
    EXPECT_NE(about.find("\rUL/DL ratio: 1/0\rIP: 127.0.0.1\r"), std::string::npos) << about;
    // /whois without an argument is about the sender, so asking by the own slot ID under the short
    // name /wi must give the identical report.
    EXPECT_EQ(Answer(**alice, "/wi " + aliceSlot), about);
    // Bob may ask about himself alone.
    EXPECT_EQ(Answer(**bob, "/whois").rfind("Name on server: Bob\r", 0), 0u);
    EXPECT_EQ(Answer(**bob, "/whois " + aliceSlot), "Permission denied, you need privilege: get-user-info");
    EXPECT_EQ(Answer(**alice, "/whois 99999"), "Couldn't get user info");

    EXPECT_EQ(Answer(**alice, "/kick " + carolSlot + " go  away"), "");
    // The kick's text has to be read before the close is awaited, as it comes first on the same
    // connection.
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
    // Shows how the file's text turns into chat: a CR goes in front and each CRLF becomes one CR,
    // so "Old news\r\n" arrives as "\rOld news\r". It needs the file as the fixture wrote it,
    // without earlier posts.
    EXPECT_EQ(Typed(**alice, "/news"), Lines{"\rOld news\r"});
    EXPECT_EQ(Answer(**alice, "/post"), "Usage: /post <news>");
    EXPECT_EQ(Answer(**alice, "/post Fresh  news"), "");

    // A post goes in front of the older news: sender and date, a blank line, the text, a blank
    // line, a rule of 57 underscores, another blank line. The day in the date takes two
    // characters, such as " 5", hence the space in its character class.
    const std::string file = quortest::ReadFileBytes(Path("News.txt"));
    EXPECT_TRUE(std::regex_search(file, std::regex("^From: Alice\r\nDate: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} "
                                                   "[0-9:]{8} [0-9]{4}\r\n\r\nFresh  news\r\n\r\n_{57}\r\n\r\nOld news")))
        << file;
    const Lines news = Typed(**alice, "/news");
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].rfind("\rFrom: Alice\rDate: ", 0), 0u) << news[0];
    // In the file the text is followed by CRLF twice and then the rule; with each CRLF shown as
    // one CR that makes "\r\r___".
    EXPECT_NE(news[0].find("\rFresh  news\r\r___"), std::string::npos) << news[0];

    // The second character tells the two lines apart: 'n' in "/news" expects read-news, 'p' in
    // "/post x" expects post-news.
    for (const char* line : {"/news", "/post x"})
        EXPECT_EQ(Answer(**bob, line), std::string("Permission denied, you need privilege: ") +
                                           (line[1] == 'n' ? "read-news" : "post-news"))
            << line;
}

TEST_F(HotlineCommandsE2ETest, FileCommandsListReadAndChangeTheTree) {
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    Session bob = LogIn("guest", "", "Bob");
    // Each entry works on the tree the earlier ones left: old.txt goes to trash and is deleted
    // there, docs ends up inside new, and the last two listings show the sum. Folders are listed
    // with the byte A7 and a space, files with two spaces. C++ halves the backslashes, so the
    // server gets '\\' for the quoted root but 'trash\old.txt' for a path. For /rm the privilege
    // asked for depends on whether the item is a file or a folder.
    ExpectAnswers({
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
    });

    EXPECT_TRUE(quortest::PathExists(Path("Files\\new\\docs\\a.txt")));
    EXPECT_FALSE(quortest::PathExists(Path("Files\\old.txt")));
    EXPECT_FALSE(quortest::PathExists(Path("Files\\trash\\old.txt")));
    // Bob's refused /mkdir must have left nothing behind, whatever its answer said.
    EXPECT_FALSE(quortest::PathExists(Path("Files\\other")));
    // Several refused or failed commands named this file as source, target or parent, so both its
    // place and its bytes are checked.
    EXPECT_EQ(quortest::ReadFileBytes(Path("Files\\readme.txt")), "first line\nsecond line");
    // Names that leave the tree are not found.
    for (const char* line : {"/cat '..\\News.txt'", "/rm '..\\News.txt'", "/ls C:"})
        EXPECT_EQ(Answer(**alice, line).rfind("Command failed: ", 0), 0u) << line;
    // News.txt lies right beside "Files", so '..\News.txt' would have reached an existing file; it
    // must still be there after the /rm.
    EXPECT_TRUE(quortest::PathExists(Path("News.txt")));
}

TEST_F(HotlineCommandsE2ETest, EveryCommandButSayingNeedsItsPrivilege) {
    Session chatter = LogIn("chatter", "chatter", "ignored");
    struct Case {
        const char* line;
        const char* privilege;
    };
    // Slot 1 need not be anyone the command could act on: the missing privilege is what gets
    // answered, not a missing user.
    for (const Case& c : {Case{"/msg 1 hi", "send-private"}, Case{"/bcast all", "send-broadcast"},
                          Case{"/nick Other", "use-any-name"}, Case{"/chat 1", "create-chat"},
                          Case{"/kick 1", "kick-users"}, Case{"/banip 10.1.1.1", "kick-users"},
                          Case{"/news", "read-news"}, Case{"/post x", "post-news"},
                          Case{"/cat readme.txt", "download-files"}, Case{"/mkdir '\\\\' x", "create-folders"}})
        EXPECT_EQ(Answer(**chatter, c.line), std::string("Permission denied, you need privilege: ") + c.privilege)
            << c.line;
    // Without use-any-name the account's own name, empty, speaks.
    (*chatter)->Send(Transaction(105, 1, {{101, "/say  hello "}}));
    // The two spaces after "/say" are dropped and the trailing one stays, so the text said is
    // "hello ". The space before it in the expected line belongs to the "<name> " in front.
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
    // The procedure gets the line without its slash but otherwise as typed: brackets and braces
    // aren't evaluated as Tcl, and /HeLlO finds the command bound as hello while keeping its
    // capitals.
    for (const Case& c : {Case{"/hello [there] {x}", "hello [there] {x}"}, Case{"/HeLlO", "HeLlO"}}) {
        const Lines lines = Typed(**alice, c.line);
        // The "(1 1)" are the script's two checks: the list of users was not empty, and its own
        // run of /users returned code 0 with this slot ID in the text.
        EXPECT_EQ(WithoutChat(lines), Lines{"\rhello " + slot + ": " + c.typed + " (1 1)"});
        // Said in the public chat from the procedure.
        const std::string said = std::string("\r<Alice> saying ") + c.typed;
        // The said line may come before or after the answer to /help. With two lines read, one of
        // them chat, it has been consumed already; with equal sizes it is still on its way and has
        // to be read now, or it would turn up among the next command's lines.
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
    // Both IDs are read through Ann, after both logins, before the batches go out and the reload
    // makes answers uncertain.
    const std::string slots[] = {SlotOf(**ann, "Ann"), SlotOf(**ann, "Ben")};
    for (Session* session : sessions) {
        std::string lines;
        // Each client's whole batch goes out in one send before an answer is read, so that the
        // server has both to work on at once. The line with n = 3 carries "reload" in both
        // batches.
        for (int n = 0; n < kLines; ++n)
            lines += Transaction(105, n, {{101, "/hello " + std::to_string(n) + (n == 3 ? " reload" : "")}});
        (**session)->Send(lines + Transaction(105, 99, {{101, "/help"}}));
    }
    for (int who = 0; who < 2; ++who) {
        // Adds the client's index to the failure messages, since both clients go through the same
        // checks.
        SCOPED_TRACE(who);
        // /help too may come between the reload's unbinding and its binding again.
        const Lines answers = WithoutChat(ChatLinesUntil(***sessions[who], kHelpLine, "\rCommand not found: help"));
        // Must stop the test when it fails, as the loop below indexes answers up to kLines.
        ASSERT_EQ(answers.size(), static_cast<std::size_t>(kLines)) << ::testing::PrintToString(answers);
        for (int n = 0; n < kLines; ++n) {
            const std::string typed = "hello " + std::to_string(n) + (n == 3 ? " reload" : "");
            // The index ties each answer to its line: the n-th must repeat the n-th text or be the
            // registry's refusal, so a lost, doubled or swapped answer fails even when the count
            // is right.
            if (answers[n] != "\rCommand not found: hello") {
                EXPECT_EQ(answers[n], "\rhello " + slots[who] + ": " + typed + " (1 1)");
            }
        }
    }
    // Bound again after the reload.
    for (int tries = 0; tries < 50; ++tries) {
        // The script binds /hello again 1000 ms after the reload, and 50 tries with pauses of 100
        // ms leave at least 5 seconds for that. Waiting also matters to the rest of the suite, as
        // the test of /commands expects to find hello.
        if (WithoutChat(Typed(**ann, "/hello again")) == Lines{"\rhello " + slots[0] + ": hello again (1 1)"}) return;
        Sleep(100);
    }
    ADD_FAILURE() << "/hello not bound again";
}

// The account commands of a user who manages accounts but holds less than
// the admin account: the accounts it makes log in, each change is one
// account-change record, and no password reaches the log.
TEST_F(HotlineCommandsE2ETest, AccountCommandsManageAccountsThatLogIn) {
    Session keeper = LogIn("keeper", "keeper", "Keeper");
    Session bob = LogIn("guest", "", "Bob");
    const std::string firstPassword = "Pw-Alpha-71";
    const std::string secondPassword = "Pw-Beta-72";
    // "--p=" could stand for --password or --privileges; the /checkpass entry shows that it is
    // taken as the password. Of the privileges asked for, kick-users=yes reads back as no because
    // the keeper doesn't hold it. The attribute given in single quotes reads back in double
    // quotes.
    ExpectAnswers({
        {&bob, "/createaccount newbie", "Permission denied, you need privilege: create-users"},
        {&bob, "/readaccount keeper", "Permission denied, you need privilege: read-users"},
        {&bob, "/renameaccount keeper k", "Permission denied, you need privileges: delete-users, create-users"},
        {&keeper, "/createaccount --password=x",
         "Usage: /createaccount [--namespace=<namespace>] [--password=<password>] "
         "[--attributes=<attributes>] [--privileges=<privileges>] <login>"},
        // A privilege the keeper lacks is given as "no".
        {&keeper,
         "/createaccount --p=" + firstPassword +
             " --attributes=\"account-name='New One'\" --privileges=\"read-chat=yes kick-users=yes\" newbie",
         ""},
        {&keeper, "/readaccount newbie",
         "Account Namespace: \rAccount Name: newbie\rAttributes: account-name=\"New One\"\r"
         "Privileges: kick-users=no read-chat=yes"},
        {&keeper, "/checkpass newbie " + firstPassword, "Password is valid"},
        {&keeper, "/checkpass newbie wrong", "Password is wrong"},
        {&keeper, "/readaccount nosuch", "Command failed: No such account"},
        // A change says why it fails, after the check for a stronger account.
        {&keeper, "/deleteaccount --namespace=nowhere newbie", "Command failed: No such namespace: nowhere"},
        {&keeper, "/setaccountpriv --namespace=nowhere newbie read-chat=yes",
         "Command failed: No such namespace: nowhere"},
    });
    // The file operation's error, file not found; its place's line number may move.
    const std::regex notFound("Command failed: UKernelWin32:[0-9]+: GetLastError\\(\\) returned 2");
    const std::string deleted = Answer(**keeper, "/deleteaccount nosuch");
    EXPECT_TRUE(std::regex_match(deleted, notFound)) << deleted;
    EXPECT_EQ(LoginError("newbie", firstPassword), 0u);

    // Merging adds send-chat and leaves the two privileges given at creation as they were. The
    // attribute's new value is one word and reads back without quotes.
    ExpectAnswers({
        {&keeper, "/setpass newbie " + secondPassword, ""},
        {&keeper, "/mergeaccountpriv newbie send-chat=yes", ""},
        {&keeper, "/setaccountattr newbie account-name=Fresh", ""},
        {&keeper, "/readaccount newbie",
         "Account Namespace: \rAccount Name: newbie\rAttributes: account-name=Fresh\r"
         "Privileges: kick-users=no read-chat=yes send-chat=yes"},
    });
    // The old password must stop working, not just the new one start to.
    EXPECT_NE(LoginError("newbie", firstPassword), 0u);
    EXPECT_EQ(LoginError("newbie", secondPassword), 0u);

    EXPECT_EQ(Answer(**keeper, "/renameaccount newbie fresh"), "");
    EXPECT_FALSE(quortest::PathExists(Path("accounts\\newbie")));
    // The renamed account keeps the password that was set under its old name.
    EXPECT_EQ(LoginError("fresh", secondPassword), 0u);
    EXPECT_EQ(Answer(**keeper, "/deleteaccount fresh"), "");
    EXPECT_FALSE(quortest::PathExists(Path("accounts\\fresh")));
    EXPECT_NE(LoginError("fresh", secondPassword), 0u);

    // The admin account holds privileges the keeper lacks.
    const std::string stronger = "Permission denied, the account holds a privilege you don't have: cannot-be-kicked";
    // The admin account holds several privileges the keeper lacks, and the refusal names
    // cannot-be-kicked for all five commands, even for the one that would just take kick-users
    // away.
    for (const char* line : {"/deleteaccount admin", "/renameaccount admin mine", "/setpass admin taken",
                             "/mergeaccountpriv admin kick-users=no", "/setaccountattr admin x=1"})
        EXPECT_EQ(Answer(**keeper, line), stronger) << line;
    // The refused /setpass, /renameaccount and /deleteaccount must have left the admin's login as
    // it was.
    EXPECT_EQ(LoginError("admin", kAdminPassword), 0u);

    const std::string by = "account-change.info account-change: 127.0.0.1\t\tKeeper\t";
    // Waits for the record of the last change; the earlier ones stand before it in the log, so the
    // lines read next hold them all.
    ASSERT_TRUE(server_->WaitForLogLine(by + "delete\tfresh\t", 30000));
    std::vector<std::string> records;
    for (const std::string& line : server_->LogLines()) {
        EXPECT_EQ(line.find(firstPassword), std::string::npos) << line;
        EXPECT_EQ(line.find(secondPassword), std::string::npos) << line;
        // Log lines may have something in front of the record, so it is searched for anywhere in
        // the line. What follows the prefix is kept: the action, the login, and a last field that
        // just the rename fills, as in "rename\tnewbie\tfresh".
        const std::size_t record = line.find(by);
        if (record != std::string::npos) records.push_back(line.substr(record + by.size()));
    }
    // The three modify records are /setpass, /mergeaccountpriv and /setaccountattr, in that order.
    // The refused and failed commands must have added none.
    EXPECT_EQ(records, (Lines{"create\tnewbie\t", "modify\tnewbie\t", "modify\tnewbie\t", "modify\tnewbie\t",
                              "rename\tnewbie\tfresh", "delete\tfresh\t"}));
}

// The file commands that the tree's own test leaves out, in a folder of
// their own: put, rename, cp, ln, comment, getinfo.
TEST_F(HotlineCommandsE2ETest, FileCommandsPutRenameCopyLinkAndComment) {
    // Made straight on disk while the server runs, in a folder that the last command removes,
    // because the tree test compares the root's listing exactly.
    CreateDirectoryA(Path("Files\\work").c_str(), nullptr);
    quortest::WriteFileBytes(Path("Files\\work\\a.txt"), "alpha");
    Session filer = LogIn("filer", "filer", "Filer");
    Session bob = LogIn("guest", "", "Bob");
    // The characters that Windows forbids in names are dropped, so "c:d?.txt" becomes cd.txt, the
    // name the later entries use. A link gets ".lnk" added. /comment with a text sets the comment
    // and ignores further words; without a text it reads the comment, which Bob may do without
    // comment-files.
    ExpectAnswers({
        {&filer, "/mkdir work sub", ""},
        {&filer, "/put work b.txt \"two words\"", ""},
        {&filer, "/put work b.txt again", "Item already fully exists"},
        {&filer, "/put work", "Usage: /put <folder> <file name> <data>"},
        {&filer, "/rename 'work\\a.txt' \"c:d?.txt\"", ""},
        {&filer, "/rename 'work\\cd.txt' ..", "Name not allowed: .."},
        {&filer, "/cp 'work\\cd.txt' 'work\\sub'", ""},
        {&filer, "/cp 'work\\cd.txt' 'work\\b.txt'", "Destination is not a folder"},
        {&filer, "/ln 'work\\b.txt' 'work\\sub'", ""},
        {&filer, "/comment 'work\\b.txt' \"a note\" ignored", ""},
        {&filer, "/comment 'work\\b.txt'", "Comments:\ra note"},
        {&filer, "/ls work", "  b.txt\r  cd.txt\r\xA7 sub"},
        {&filer, "/ls 'work\\sub'", "  b.txt.lnk\r  cd.txt"},
        {&filer, "/cat 'work\\sub\\cd.txt'", "alpha"},
        {&filer, "/getinfo", "Usage: /getinfo <item>"},
        {&bob, "/rename readme.txt x", "Permission denied, you need privilege: rename-files"},
        {&bob, "/cp readme.txt trash", "Permission denied, you need privilege: copy-files"},
        {&bob, "/ln readme.txt trash", "Permission denied, you need privilege: make-aliases"},
        {&bob, "/comment readme.txt x", "Permission denied, you need privilege: comment-files"},
        {&bob, "/put trash x.txt data", "Permission denied, you need privilege: upload-files"},
        {&bob, "/comment 'work\\b.txt'", "Comments:\ra note"},
    });

    // /put adds a line end: the 9 characters of "two words" and CRLF make 11 bytes, the data fork
    // length that /getinfo has to report below.
    EXPECT_EQ(quortest::ReadFileBytes(Path("Files\\work\\b.txt")), "two words\r\n");
    EXPECT_FALSE(quortest::PathExists(Path("Files\\work\\b.txt.ilc")));
    EXPECT_FALSE(quortest::PathExists(Path("Files\\work\\a.txt")));
    EXPECT_EQ(quortest::ReadFileBytes(Path("Files\\work\\cd.txt")), "alpha");
    EXPECT_FALSE(quortest::PathExists(Path("Files\\x.txt")));
    EXPECT_FALSE(quortest::PathExists(Path("Files\\trash\\readme.txt")));

    const std::string info = Answer(**bob, "/getinfo 'work\\b.txt'");
    const std::string time = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}\r";
    const std::regex report("Name:                 b\\.txt\rItem type:            file\r"
                            "Type/creator:         [^\r]{4}/[^\r]{4}\rMime type:            [^\r]+\r"
                            "Creation time:        " + time + "Modification time:    " + time +
                            "Access time:          " + time +
                            "File length:          [0-9]+\rData fork length:     11\r"
                            "Resource fork length: [0-9]+\rComments:\ra note");
    // regex_match takes in the whole report, so an extra or missing row fails too.
    EXPECT_TRUE(std::regex_match(info, report)) << info;

    // The folder still holds files, a link and a subfolder, so this also shows that /rm takes a
    // folder with its contents.
    EXPECT_EQ(Answer(**filer, "/rm work"), "");
    EXPECT_FALSE(quortest::PathExists(Path("Files\\work")));
}

// The credit commands on the user's own counters, which /cat is charged to.
TEST_F(HotlineCommandsE2ETest, CreditCommandsSetTheQuotaThatCatIsChargedTo) {
    CreateDirectoryA(Path("Files\\credits").c_str(), nullptr);
    quortest::WriteFileBytes(Path("Files\\credits\\c.txt"), std::string(30, 'c'));
    Session filer = LogIn("filer", "filer", "Filer");
    Session bob = LogIn("guest", "", "Bob");
    const std::string self = SlotOf(**filer, "Filer");
    const std::string cat = "/cat 'credits\\c.txt'";
    // The file costs its 30 bytes. With 20 credits and ratio 1 the first /cat is refused; 10 more
    // make 30, so the next one works and uses them up, and the one after is refused again. The
    // refund of 30 pays for one more. Bob's /givecredits without arguments shows that the
    // privilege is checked before the usage.
    ExpectAnswers({
        {&bob, "/refund " + self + " 1", "Permission denied, you need privilege: can-set-credits"},
        {&bob, "/givecredits", "Permission denied, you need privilege: can-set-credits"},
        {&filer, "/setratio " + self, "Usage: /setratio <slotid> <ratio>"},
        {&filer, "/givecredits " + self + " 20", "Credited"},
        {&filer, "/setratio " + self + " 1", "Ratio set"},
        {&filer, cat, "Command failed: Not enough credits"},
        {&filer, "/givecredits " + self + " 10", "Credited"},
        {&filer, cat, std::string(30, 'c')},
        {&filer, cat, "Command failed: Not enough credits"},
        {&filer, "/refund " + self + " 30", "Refunded"},
        {&filer, cat, std::string(30, 'c')},
        {&filer, "/givecredits 99999 1", "Command failed: Can't get attribute: no such slot ID"},
    });
    const std::string about = Answer(**filer, "/whois");
    EXPECT_NE(about.find("\rSubject to quota: yes\r"), std::string::npos) << about;
    EXPECT_NE(about.find("\rUL/DL ratio: 1/1\r"), std::string::npos) << about;

    // Ratio 0 lifts the quota again, which is the state /whois shows as "1/0" for a user whose
    // ratio was not set.
    EXPECT_EQ(Answer(**filer, "/setratio " + self + " 0"), "Ratio set");
    EXPECT_NE(Answer(**filer, "/whois").find("\rSubject to quota: no\r"), std::string::npos);
    EXPECT_EQ(Answer(**filer, "/rm credits"), "");
}

TEST_F(HotlineCommandsE2ETest, BroadcastIconCommandsAndQuit) {
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    Session bob = LogIn("guest", "", "Bob");
    Session carol = LogIn("guest", "", "Carol");
    const std::string bobSlot = SlotOf(**alice, "Bob");

    EXPECT_EQ(Answer(**alice, "/bcast Hello  all "), "");
    Received broadcast = Next(**bob, 104);
    // The trailing space of the typed line must arrive as well.
    EXPECT_EQ(broadcast.fields[101], "Hello  all ");
    EXPECT_EQ(broadcast.fields.count(103), 0u) << "from the server, no user";

    // The number at the start of the argument counts and the words after it are ignored.
    EXPECT_EQ(Answer(**bob, "/icon 177 and more"), "");
    // Passing the news of the logins, should one come this late.
    Received changed = Next(**alice, 301);
    // Reads at most three further notices and stops at the one with icon 177. If it doesn't come,
    // the checks below fail on the last one read.
    for (int n = 0; n < 3 && changed.complete && Number(changed.fields[104]) != 177; ++n) changed = Next(**alice, 301);
    EXPECT_EQ(changed.fields[102], "Bob");
    EXPECT_EQ(Number(changed.fields[104]), 177u);

    // The count line, then every name in byte order, the script's too.
    Lines names;
    // Answer has cut the leading CR, so the first piece is the count and not an empty string. For
    // "3 commands\rcat\rm\rwi" there are four pieces, and the count must be 4 - 1 = 3.
    std::istringstream listing(Answer(**bob, "/commands"));
    for (std::string name; std::getline(listing, name, '\r');) names.push_back(name);
    // Guards the uses of front() and begin() + 1 below, which need at least one entry.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), std::to_string(names.size() - 1) + " commands");
    EXPECT_TRUE(std::is_sorted(names.begin() + 1, names.end()));
    for (const char* name : {"banip", "cat", "hello", "m", "msg", "setratio", "wi", "whois"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    // No account of the suite is given the reload privilege; the reload in the other test comes
    // from the script itself.
    EXPECT_EQ(Answer(**bob, "/reload"), "Permission denied, you need privilege: reload");
    EXPECT_EQ(Answer(**bob, "/bcast x"), "Permission denied, you need privilege: send-broadcast");

    (*carol)->Send(Transaction(105, 1, {{101, "/quit see you"}}));
    // The news of the broadcast and the icon come first.
    for (int n = 0; n < 10 && ReadTransaction(**carol).complete; ++n) {
    }
    EXPECT_TRUE((*carol)->SeesClose());
    // Gone from the list once its connection has ended.
    for (int tries = 0; tries < 100; ++tries) {
        // The server may list Carol a little longer than her connection lasts, so the list is
        // asked for again, up to 100 times with pauses of 100 ms. Bob must stay listed in each of
        // them, so that an empty list can't pass for her leaving.
        const Lines listed = Typed(**alice, "/users");
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_NE(listed[0].find("[" + bobSlot + "] Bob"), std::string::npos) << listed[0];
        if (listed[0].find("] Carol") == std::string::npos) return;
        Sleep(100);
    }
    ADD_FAILURE() << "Carol still listed after /quit";
}

}  // namespace
