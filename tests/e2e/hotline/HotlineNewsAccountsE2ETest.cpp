// "Quor Server.exe" under Wine serving the news and the account
// administration to Hotline clients written from the protocol: what each
// client sees on the wire, what lands in the news file and the account
// folders, and the account-change records of the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

// Constructed during static initialisation, so it exists before gtest enters SetUpTestSuite and
// outlives each session the tests open.
const quortest::WinsockForTests winsock;

constexpr char kAdminPassword[] = "admin-secret";
constexpr char kDeputyPassword[] = "deputy-secret";
// Holds one CRLF and one bare LF, so the conversion to the single CR of the wire is exercised on
// both line ends until a post rewrites the file.
constexpr char kNews[] = "Welcome\r\nSecond line\n";
constexpr char kNewsAsSent[] = "Welcome\rSecond line\r";
// Goes into the regular expression of the news test as it is; the threaded news test spells the
// same line as _{57}, so the two must change together.
const std::string kDivider(57, '_');

// Access bits, numbered as the protocol numbers them.
enum Bit {
    kReadChat = 9, kSendChat = 10, kCreateUsers = 14, kDeleteUsers = 15, kReadUsers = 16, kModifyUsers = 17,
    kReadNews = 20, kPostNews = 21, kKickUsers = 22, kSendPrivate = 40
};

// The deputy administers accounts but may not kick: accounts that may are
// beyond it.
const char* const kAccountPrivileges = "read-users create-users modify-users delete-users use-any-name";

// One server serves the whole suite, so posted news, accounts and log lines pile up from test to
// test. Each test therefore works with logins of its own and takes the current news file, not a
// constant, as its starting point. A new test that reuses a login or repeats a logged message can
// upset the counts of another.
class HotlineNewsAccountsE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The port must be chosen first: it goes into the server's configuration here, and the
        // tests connect to it later.
        port_ = quortest::FreeTcpPort();
        server_ = new ServerProcess(HotlineServerElements(port_));
        const quortest::TempFolder& base = server_->Folder();
        // The accounts, the agreement and the news are written before Start(), so the server finds
        // them when it comes up. Only the admin holds kick-users and post-news; the refusals the
        // tests expect rest on that difference from the other accounts.
        WriteAccount(base, "admin",
                     UserData(std::string("method=\"plain\" value=\"") + kAdminPassword + "\"",
                              std::string("read-chat send-chat send-private read-news post-news kick-users ") +
                                  kAccountPrivileges));
        WriteAccount(base, "deputy",
                     UserData(std::string("method=\"plain\" value=\"") + kDeputyPassword + "\"",
                              std::string("read-chat send-chat send-private read-news ") + kAccountPrivileges));
        // Uses the anonymous method, so it logs in with an empty password. It may read the news
        // but not post, which makes it the plain reader of both news tests.
        WriteAccount(base, "reader", UserData("method=\"anonymous\" value=\"\"", "read-chat read-news use-any-name"));
        // Holds no privilege at all, not even use-any-name; its session is opened with an empty
        // user name. It is the one that must be refused the news and hear nothing of a post.
        WriteAccount(base, "nobody", UserData("method=\"plain\" value=\"nobody\"", ""));
        quortest::WriteFileBytes(base.Join("Agreement.txt"), "Hello.\n");
        quortest::WriteFileBytes(base.Join("News.txt"), kNews);
        server_->Start();
        // Waits until the server accepts connections, or else the first login could come too
        // early. On failure the server's log is printed, as it is the best clue to why it did not
        // start.
        ASSERT_TRUE(WaitForListeners(*server_)) << ::testing::PrintToString(server_->LogLines());
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    static Session LogIn(const std::string& login, const std::string& password, const std::string& name) {
        return LoggedIn(port_, login, password, name);
    }
    // The user name matters: "Alice" is the default author in ChangeRecord() and appears in the
    // From line the news tests match.
    static Session Admin() { return LogIn("admin", kAdminPassword, "Alice"); }

    // Sends the request and reads its reply, passing notifications.
    static Received Ask(Session& session, std::uint16_t type, const Fields& fields) {
        // Shared by all sessions and raised before use, so the first request carries 101. That
        // keeps the ids clear of the 1 used for the login in LogsIn(), and a late reply to an
        // earlier request can't be mistaken for this one.
        static std::uint32_t id = 100;
        (*session)->Send(Transaction(type, ++id, fields));
        // Whatever arrives ahead of the reply is read and dropped, so a notification sent before
        // the reply is lost to a later NextOfType(). A broken read is returned at once with
        // complete unset, and the limit of 50 keeps a stream of notifications from holding the
        // test for ever.
        for (int n = 0; n < 50; ++n) {
            Received task = ReadTransaction(**session);
            if (!task.complete || (task.flags == 1 && task.id == id)) return task;
        }
        return {};
    }

    // Whether the login succeeds with the password.
    static bool LogsIn(const std::string& login, const std::string& password) {
        // Opens a connection of its own for each try, leaving the sessions of the calling test
        // alone. The first transaction read after the login is taken as its reply, with no search
        // by id as in Ask().
        Session session = Greeted(port_);
        (*session)->Send(Transaction(107, 1, LoginFields(login, password)));
        return ReadTransaction(**session).error == 0;
    }

    // Reads the file from disk and not through the server, so a test can compare the stored bytes
    // before and after a request. The folder bears the login itself, not its encoded form.
    static std::string UserDataOf(const std::string& login) {
        return quortest::ReadFileBytes(server_->Folder().Join("accounts\\" + login + "\\UserData.xml"));
    }
    static std::vector<std::string> LogMessages() { return quortest::Messages(server_->LogLines()); }
    // An account-change record as the log holds it: the address, the
    // account's display name (none here) and the user's name, then the change.
    static std::string ChangeRecord(const std::string& action, const std::string& login,
                                    const std::string& second = std::string(), const std::string& by = "Alice") {
        return "127.0.0.1\t\t" + by + "\t" + action + "\t" + login + "\t" + second;
    }

    static ServerProcess* server_;
    static std::uint16_t port_;
};

ServerProcess* HotlineNewsAccountsE2ETest::server_ = nullptr;
std::uint16_t HotlineNewsAccountsE2ETest::port_ = 0;

// An account record of the list, field by field.
std::string Record(const std::string& name, const std::string& login, const std::string& access) {
    // The result is compared byte for byte with what the server sent, so the order of the fields
    // counts as much as their values. The password is not shown: its field is expected to hold the
    // single byte 7.
    return FieldListBytes({{102, name}, {105, Xor(login)}, {106, "\x07"}, {110, access}});
}

// Walks fieldList because the records all share the id 101, and the fields map can hold only one
// value for an id.
std::vector<std::string> ListedRecords(const Received& list) {
    std::vector<std::string> records;
    for (const auto& field : list.fieldList)
        if (field.first == 101) records.push_back(field.second);
    return records;
}

// The logins of the list, in its order.
std::vector<std::string> ListedLogins(const Received& list) {
    // Each record is itself a packed field list, so it is parsed a second time. Xor() undoes its
    // own encoding, which is why the same call serves for writing a login and for reading it.
    std::vector<std::string> logins;
    for (const std::string& record : ListedRecords(list))
        for (const auto& field : ParseFieldList(record))
            if (field.first == 105) logins.push_back(Xor(field.second));
    return logins;
}

bool Lists(const Received& list, const std::string& login) {
    const std::vector<std::string> logins = ListedLogins(list);
    return std::find(logins.begin(), logins.end(), login) != logins.end();
}

// The transactions that reach the client until the reply to a keep-alive.
std::vector<std::uint32_t> TypesUntilKeptAlive(Client& client) {
    // A connection delivers in order, so whatever the server had sent this client earlier is read
    // before the reply with id 999. That lets a test show that a notification did not come without
    // waiting for a timeout.
    client.Send(Transaction(500, 999, {}));
    std::vector<std::uint32_t> types;
    for (int n = 0; n < 20; ++n) {
        const Received task = ReadTransaction(client);
        if (!task.complete || (task.flags == 1 && task.id == 999)) break;
        types.push_back(task.type);
    }
    return types;
}

// All three sessions are open before the post, so each could be told of it. The test follows one
// post through the notification, the news read again and the file on disk.
TEST_F(HotlineNewsAccountsE2ETest, NewsIsReadAndAPostReachesEveryReaderAsItsNewPart) {
    Session reader = LogIn("reader", "", "Rita");
    Session alice = Admin();
    Session nobody = LogIn("nobody", "nobody", "");
    // Taken from the file as it stands, because another test may have posted already. The pattern
    // covers both line ends: "Welcome\r\nSecond line\n" becomes "Welcome\rSecond line\r".
    const std::string before = quortest::ReadFileBytes(server_->Folder().Join("News.txt"));
    const std::string newsAsSent = std::regex_replace(before, std::regex("\r?\n"), "\r");

    for (Session* session : {&reader, &alice}) {
        Received news = Ask(*session, 101, {});
        EXPECT_EQ(news.error, 0u) << news.fields[100];
        // Comparing the whole map also proves that the reply carries no field besides the text.
        EXPECT_EQ(news.fields, (std::map<std::uint32_t, std::string>{{101, newsAsSent}}));
    }
    EXPECT_EQ(Ask(nobody, 101, {}).fields[100], "Privilege needed: read-news");

    Received posted = Ask(alice, 103, {{101, "Hello\rall"}});
    EXPECT_EQ(posted.error, 0u) << posted.fields[100];
    EXPECT_TRUE(posted.fields.empty());
    // The post's block at the head of the news, less its last byte.
    const std::regex newPart("From: Alice\rDate: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}\r\r"
                             "Hello\rall\r\r" +
                             kDivider + "\r");
    std::string readersPart;
    for (Session* session : {&reader, &alice}) {
        // Alice gets the notification for her own post as well. Ask() has already read her reply,
        // so this finds the notification only if the server sends it after that reply.
        Received told = NextOfType(***session, 102);
        ASSERT_TRUE(told.complete);
        EXPECT_EQ(told.flags, 0u);
        EXPECT_TRUE(std::regex_match(told.fields[101], newPart)) << told.fields[101];
        // The date can't be known beforehand, so the text actually received is kept and used below
        // to build the exact news expected.
        readersPart = told.fields[101];
    }
    // A user who may not read the news is not told.
    for (const std::uint32_t type : TypesUntilKeptAlive(**nobody)) EXPECT_NE(type, 102u);

    // Read again: the part each reader was told, then the news before; the
    // file holds the same in Windows line ends.
    const std::string reread = Ask(reader, 101, {}).fields[101];
    // The notification leaves out the final CR of the block, so it is put back here before the
    // older news follows.
    EXPECT_EQ(reread, readersPart + "\r" + newsAsSent);
    // Each CR is expected as CRLF, in the older part too: a post rewrites the whole file, and the
    // bare LF after "Second line" in the first news becomes CRLF.
    EXPECT_EQ(quortest::ReadFileBytes(server_->Folder().Join("News.txt")), std::regex_replace(reread, std::regex("\r"), "\r\n"));
    EXPECT_EQ(Ask(nobody, 103, {{101, "me too"}}).fields[100], "Privilege needed: post-news");
}

// The same news seen through the other set of requests: one category holding one article, whose
// text is the whole news. A post made there must come out in the old form, with its title as a
// Subject line.
TEST_F(HotlineNewsAccountsE2ETest, TheThreadedNewsServesTheSameTextAndPostsWithTheTitleAsSubject) {
    Session reader = LogIn("reader", "", "Rita");
    Session alice = Admin();
    Received categories = Ask(reader, 370, {});
    // Compared as exact bytes. The byte 8 before "The News" is the length of that name, so the two
    // must change together.
    EXPECT_EQ(categories.fields[323], Word16(3) + Word16(1) +
                                          std::string("\x3C\x5C\x4A\x15\xC4\x8A\x43\x6F\x97\xA6\x9F\xE5\x57\x36\x5A\x07", 16) +
                                          Word32(2) + Word32(1) + "\x08The News" + std::string(3, '\0'));
    Received articles = Ask(reader, 371, {{325, "The News"}});
    EXPECT_EQ(articles.fields[321].size(), 66u);
    Received article = Ask(reader, 400, {{326, Word32(1)}});
    ASSERT_EQ(article.error, 0u) << article.fields[100];
    // Another session reads the news by the old request, and both ways must give the same text.
    // The article repeats it in field 333.
    EXPECT_EQ(article.fields[101], Ask(alice, 101, {}).fields[101]);
    EXPECT_EQ(article.fields[333], article.fields[101]);
    EXPECT_EQ(article.fields[328], "Server News");
    EXPECT_EQ(article.fields[329], "<server>");
    EXPECT_EQ(article.fields[327], "text/plain");

    // Field 328 is the title and 333 the text. The reader is told by the same notification 102 as
    // for an old post, with the Subject line between From and Date.
    Received posted = Ask(alice, 410, {{328, "Plans"}, {333, "Meet\rat noon"}});
    EXPECT_EQ(posted.error, 0u) << posted.fields[100];
    const Received told = NextOfType(**reader, 102);
    EXPECT_TRUE(std::regex_match(told.fields.at(101),
                                 std::regex("From: Alice\rSubject: Plans\rDate: [^\r]+\r\rMeet\rat noon\r\r_{57}\r")))
        << told.fields.at(101);
    // rfind with position 0 tests whether the string starts with the given text. The CR is added
    // because the notification lacks the block's last one. The request names no article this time
    // and still gets the news.
    EXPECT_EQ(Ask(reader, 400, {}).fields[333].rfind(told.fields.at(101) + "\r", 0), 0u);
}

// Takes one account through its whole life, checking each step by the reply, by the stored file or
// the list, and by real logins. The steps build on each other, so their order can't be changed.
TEST_F(HotlineNewsAccountsE2ETest, AnAccountIsCreatedReadListedChangedAndDeletedByTheOldRequests) {
    Session alice = Admin();
    const std::string access = AccessBits({kReadChat, kSendChat, kReadNews});
    // The login goes encoded in the requests 350, 353 and 351, but plain in 352, as the reads
    // below show.
    Received created = Ask(alice, 350, {{105, Xor("carol")}, {106, Xor("pw1")}, {102, "Carol"}, {110, access}});
    ASSERT_EQ(created.error, 0u) << created.fields[100];
    EXPECT_TRUE(created.fields.empty());
    EXPECT_NE(UserDataOf("carol").find("account-name=\"Carol\""), std::string::npos) << UserDataOf("carol");
    EXPECT_EQ(UserDataOf("carol").find("pw1"), std::string::npos) << "stored as a digest";

    // One-step login: a grantor who may send private messages grants it.
    const std::string granted = AccessBits({kReadChat, kSendChat, kReadNews, kSendPrivate});
    Received read = Ask(alice, 352, {{105, "carol"}});
    ASSERT_EQ(read.error, 0u) << read.fields[100];
    EXPECT_EQ(read.fields, (std::map<std::uint32_t, std::string>{
                               {102, "Carol"}, {105, Xor("carol")}, {106, "\x07"}, {110, granted}}));
    Received list = Ask(alice, 348, {});
    // Equal counts show that each record gives one login, so none is missing from the order
    // checked below.
    EXPECT_EQ(ListedLogins(list).size(), ListedRecords(list).size());
    const std::vector<std::string> records = ListedRecords(list);
    EXPECT_NE(std::find(records.begin(), records.end(), Record("Carol", "carol", granted)), records.end());
    std::vector<std::string> sorted = ListedLogins(list);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ListedLogins(list), sorted);
    EXPECT_TRUE(LogsIn("carol", "pw1"));
    EXPECT_FALSE(LogsIn("carol", "pw2"));

    // A password field of one zero byte keeps the password.
    const std::string more = AccessBits({kReadChat, kSendChat, kReadNews, kPostNews, kSendPrivate});
    Received changed = Ask(alice, 353, {{105, Xor("carol")}, {102, "Caroline"}, {106, std::string(1, '\0')}, {110, more}});
    ASSERT_EQ(changed.error, 0u) << changed.fields[100];
    read = Ask(alice, 352, {{105, "carol"}});
    EXPECT_EQ(read.fields[102], "Caroline");
    EXPECT_EQ(read.fields[110], more);
    EXPECT_TRUE(LogsIn("carol", "pw1"));
    // Sends neither name nor access, only the new password, and the old one must stop working.
    EXPECT_EQ(Ask(alice, 353, {{105, Xor("carol")}, {106, Xor("pw2")}}).error, 0u);
    EXPECT_TRUE(LogsIn("carol", "pw2"));
    EXPECT_FALSE(LogsIn("carol", "pw1"));

    Received deleted = Ask(alice, 351, {{105, Xor("carol")}});
    ASSERT_EQ(deleted.error, 0u) << deleted.fields[100];
    EXPECT_FALSE(quortest::PathExists(server_->Folder().Join("accounts\\carol")));
    EXPECT_EQ(Ask(alice, 352, {{105, "carol"}}).fields[100], "No such account: carol");
    EXPECT_FALSE(Lists(Ask(alice, 348, {}), "carol"));
    EXPECT_FALSE(LogsIn("carol", "pw2"));
    // Four records for five requests that name the account's changes and readings: the create, the
    // two changes by 353 and the delete. Reading by 352 is not expected to leave one.
    EXPECT_TRUE(quortest::InOrder(LogMessages(), {ChangeRecord("create", "carol"), ChangeRecord("modify", "carol"),
                                                  ChangeRecord("modify", "carol"), ChangeRecord("delete", "carol")}));
}

// The fields present in an entry decide what it does: 105 with name and access creates, 101 with
// 105 renames, and 101 alone deletes. The last entry, a login and password for an account that
// doesn't exist, fits none of these.
TEST_F(HotlineNewsAccountsE2ETest, OneBatchCreatesRenamesChangesAndDeletesAccounts) {
    Session alice = Admin();
    const std::string access = AccessBits({kReadChat, kSendChat});
    ASSERT_EQ(Ask(alice, 350, {{105, Xor("dave")}, {106, Xor("dpw")}, {102, "Dave"}, {110, access}}).error, 0u);
    ASSERT_EQ(Ask(alice, 350, {{105, Xor("erin")}, {102, "Erin"}, {110, access}}).error, 0u);
    // Private messages are asked for outright, so the access the server grants equals the access
    // sent and can be compared with the list unchanged.
    const std::string readers = AccessBits({kReadChat, kReadNews, kSendPrivate});

    Received batch = Ask(alice, 349,
                         {{101, FieldListBytes({{105, Xor("frank")}, {106, Xor("fpw")}, {102, "Frank"}, {110, readers}})},
                          {101, FieldListBytes({{101, Xor("dave")}, {105, Xor("david")}, {106, std::string(1, '\0')},
                                                {102, "David"}, {110, readers}})},
                          {101, FieldListBytes({{101, Xor("erin")}})},
                          {101, FieldListBytes({{105, Xor("ghost")}, {106, Xor("x")}})}});
    // The batch succeeds as a whole although the entry for "ghost" does nothing; only the log
    // tells of it.
    ASSERT_EQ(batch.error, 0u) << batch.fields[100];
    EXPECT_TRUE(batch.fields.empty());

    const Received list = Ask(alice, 348, {});
    EXPECT_TRUE(Lists(list, "frank"));
    EXPECT_TRUE(Lists(list, "david"));
    for (const char* gone : {"dave", "erin", "ghost"}) EXPECT_FALSE(Lists(list, gone)) << gone;
    const std::vector<std::string> records = ListedRecords(list);
    EXPECT_NE(std::find(records.begin(), records.end(), Record("David", "david", readers)), records.end());
    EXPECT_NE(std::find(records.begin(), records.end(), Record("Frank", "frank", readers)), records.end());
    EXPECT_TRUE(LogsIn("david", "dpw")) << "the renamed account keeps its password";
    EXPECT_TRUE(LogsIn("frank", "fpw"));
    EXPECT_TRUE(quortest::InOrder(LogMessages(), {ChangeRecord("create", "frank"), ChangeRecord("rename", "dave", "david"),
                                                  ChangeRecord("delete", "erin")}));
    // Counted over the log of the whole run, so another test that sends such an entry would break
    // this.
    EXPECT_EQ(quortest::CountOf(LogMessages(), "Unknown set of object to WriteMultipleUsers(): 1100"), 1u);
}

// The deputy may administer accounts but not kick: the account "boss",
// which may, is beyond its reach whichever request it sends.
TEST_F(HotlineNewsAccountsE2ETest, NoAccountIsChangedRenamedOrDeletedByOneWithoutItsPrivileges) {
    Session alice = Admin();
    const std::string bossAccess = AccessBits({kReadChat, kKickUsers});
    ASSERT_EQ(Ask(alice, 350, {{105, Xor("boss")}, {106, Xor("bpw")}, {102, "Boss"}, {110, bossAccess}}).error, 0u);
    // The stored bytes are the yardstick: after each refused request the file must still be
    // identical.
    const std::string stored = UserDataOf("boss");
    Session deputy = LogIn("deputy", kDeputyPassword, "Dan");
    const std::string refusal = "Account holds a privilege you don't have: kick-users";

    struct Case {
        const char* what;
        std::uint16_t type;
        Fields fields;
    };
    // Asks for less than the account has. The refusal must therefore come from the privileges
    // "boss" already holds, not from those requested.
    const std::string plain = AccessBits({kReadChat});
    const Case cases[] = {
        {"change", 353, {{105, Xor("boss")}, {102, "Bossed"}, {110, plain}}},
        {"new password", 353, {{105, Xor("boss")}, {106, Xor("taken")}}},
        {"delete", 351, {{105, Xor("boss")}}},
        {"batch change", 349, {{101, FieldListBytes({{105, Xor("boss")}, {102, "Bossed"}, {110, plain}})}}},
        {"batch rename", 349,
         {{101, FieldListBytes({{101, Xor("boss")}, {105, Xor("bossed")}, {102, "Boss"}, {110, plain}})}}},
        {"batch delete", 349, {{101, FieldListBytes({{101, Xor("boss")}})}}},
    };
    // Every case starts from the same untouched account, so a case that did get through would also
    // show in those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Received refused = Ask(deputy, c.type, c.fields);
        EXPECT_EQ(refused.error, 1u);
        EXPECT_EQ(refused.fields[100], refusal);
        EXPECT_EQ(UserDataOf("boss"), stored);
    }
    EXPECT_FALSE(quortest::PathExists(server_->Folder().Join("accounts\\bossed")));
    EXPECT_TRUE(LogsIn("boss", "bpw"));

    // Nor does it grant what it lacks.
    Received made = Ask(deputy, 350, {{105, Xor("kicker")}, {102, "Kicker"}, {110, AccessBits({kReadChat, kKickUsers})}});
    ASSERT_EQ(made.error, 0u) << made.fields[100];
    // The deputy asks for bits 9 and 22 and gets 9 and 40: the kick it lacks is dropped without an
    // error, and private messages, which it holds, are added.
    EXPECT_EQ(Ask(deputy, 352, {{105, "kicker"}}).fields[110], AccessBits({kReadChat, kSendPrivate}));
    EXPECT_EQ(quortest::CountOf(LogMessages(), ChangeRecord("create", "kicker", "", "Dan")), 1u);
    EXPECT_EQ(quortest::CountOf(LogMessages(), "127.0.0.1\t\tDan\tmodify..."), 0u);
    EXPECT_EQ(quortest::CountOf(LogMessages(), "127.0.0.1\t\tDan\tdelete..."), 0u);
    EXPECT_EQ(quortest::CountOf(LogMessages(), "127.0.0.1\t\tDan\trename..."), 0u);
}

// A request refused at any field, or whose write fails, leaves every
// account as it was and no record of a change in the log.
TEST_F(HotlineNewsAccountsE2ETest, ARefusedRequestChangesNothingAndLogsNoChange) {
    Session alice = Admin();
    const std::string access = AccessBits({kReadChat});
    ASSERT_EQ(Ask(alice, 350, {{105, Xor("hank")}, {106, Xor("hpw")}, {102, "Hank"}, {110, access}}).error, 0u);
    const std::string stored = UserDataOf("hank");

    // The bitmap is refused after the name and the password were read.
    Received shortBits = Ask(alice, 353, {{105, Xor("hank")}, {102, "Henry"}, {106, Xor("new")}, {110, std::string(7, '\0')}});
    EXPECT_EQ(shortBits.fields[100], "Hotline privileges are much longer than that usually");
    EXPECT_EQ(UserDataOf("hank"), stored);
    EXPECT_TRUE(LogsIn("hank", "hpw"));

    // A batch whose last entry is refused writes none of those before it.
    Session deputy = LogIn("deputy", kDeputyPassword, "Dan");
    // Alice has to create this account, because the deputy can't grant kick-users. It is there to
    // make the last entry of the deputy's batch fail.
    ASSERT_EQ(Ask(alice, 350, {{105, Xor("chief")}, {102, "Chief"}, {110, AccessBits({kKickUsers})}}).error, 0u);
    // The first two entries, a create and a change, are within the deputy's reach on their own, so
    // only the third can cause the refusal.
    Received batch = Ask(deputy, 349,
                         {{101, FieldListBytes({{105, Xor("ivy")}, {102, "Ivy"}, {110, access}})},
                          {101, FieldListBytes({{105, Xor("hank")}, {102, "Henry"}, {110, access}})},
                          {101, FieldListBytes({{101, Xor("chief")}})}});
    EXPECT_EQ(batch.fields[100], "Account holds a privilege you don't have: kick-users");
    EXPECT_FALSE(quortest::PathExists(server_->Folder().Join("accounts\\ivy")));
    EXPECT_EQ(UserDataOf("hank"), stored);
    EXPECT_TRUE(quortest::PathExists(server_->Folder().Join("accounts\\chief\\UserData.xml")));

    // A create the account manager refuses: a folder of that name holds no
    // account yet.
    CreateDirectoryA(server_->Folder().Join("accounts\\jack").c_str(), nullptr);
    // The same record goes once by itself as 350 and once packed into field 101 as a batch of one,
    // so both paths must report the failure alike.
    for (const std::uint16_t type : {std::uint16_t{350}, std::uint16_t{349}}) {
        SCOPED_TRACE(type);
        const Fields record{{105, Xor("jack")}, {102, "Jack"}, {110, access}};
        Received failed = Ask(alice, type, type == 350 ? record : Fields{{101, FieldListBytes(record)}});
        EXPECT_EQ(failed.error, 1u);
        // Only the start of the message is compared; the whole of it is printed if the check
        // fails.
        EXPECT_EQ(failed.fields[100].rfind("Couldn't create directory: ", 0), 0u) << failed.fields[100];
        EXPECT_FALSE(quortest::PathExists(server_->Folder().Join("accounts\\jack\\UserData.xml")));
    }

    // Read after the last request, so that one copy covers all the refusals above.
    const std::vector<std::string> messages = LogMessages();
    for (const char* login : {"ivy", "jack"}) EXPECT_EQ(quortest::CountOf(messages, ChangeRecord("create", login)), 0u) << login;
    // The batch was sent by the deputy, whose user name is Dan, so the default author Alice would
    // not find its records.
    EXPECT_EQ(quortest::CountOf(messages, ChangeRecord("create", "ivy", "", "Dan")), 0u);
    EXPECT_EQ(quortest::CountOf(messages, ChangeRecord("modify", "hank", "", "Dan")), 0u);
    // Alice's own refused change, the one with the short bitmap, must not be logged either.
    EXPECT_EQ(quortest::CountOf(messages, ChangeRecord("modify", "hank")), 0u);
}

}  // namespace
