// "Quor Server.exe" under Wine serving Hotline clients written from the
// protocol: the login forms, chat, messages and the user's comings and
// goings, each observed on the wire as a client sees them.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

// Built during static initialisation, so it is there before SetUpTestSuite asks for a port and
// stays until the last test is done.
const quortest::WinsockForTests winsock;

constexpr char kAdminPassword[] = "admin-secret";
// Written to disk with "\n" line ends, while the login tests expect the same text with "\r".
// Changing it means changing those expectations too.
constexpr char kAgreement[] = "Be kind.\nOr else.\n";

// One server for the suite: every test logs in users of its own and lets
// them go at its end.
class HotlineE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The order matters: the port goes into the server's configuration, so it is chosen first,
        // and the accounts and the agreement are in the folder before Start.
        port_ = quortest::FreeTcpPort();
        server_ = new ServerProcess(HotlineServerElements(port_));
        const quortest::TempFolder& base = server_->Folder();
        // The tests rest on these privileges: "kick-users" gives the flag 0x0002 in the user list,
        // "send-broadcast" lets the broadcast through, and "get-user-info-with-ip" puts another
        // user's address into the information text.
        WriteAccount(base, "admin",
                     UserData(std::string("method=\"plain\" value=\"") + kAdminPassword + "\"",
                              "read-chat send-chat send-private send-broadcast kick-users create-chat "
                              "get-user-info get-user-info-with-ip use-any-name cannot-be-kicked"));
        // Leaves out "send-broadcast" and "get-user-info-with-ip" on purpose: the tests check that
        // a guest is refused the first and is not shown the address of others.
        WriteAccount(base, "guest",
                     UserData("method=\"anonymous\" value=\"\"",
                              "read-chat send-chat send-private create-chat get-user-info use-any-name"));
        // Holds no privilege at all, which the tests see in three ways: the name it asks for is
        // not taken, its list flags are 0x0020, and it may ask for information about itself but
        // not about Bob.
        WriteAccount(base, "nobody", UserData("method=\"plain\" value=\"nobody\"", ""));
        quortest::WriteFileBytes(base.Join("Agreement.txt"), kAgreement);
        server_->Start();
        // The tests connect at once, so the suite goes on only when the listeners are up.
        ASSERT_TRUE(WaitForListeners(*server_));
    }
    static void TearDownTestSuite() {
        // The suite owns the server through a plain pointer; it is deleted once, after the last
        // test, not between tests.
        delete server_;
        server_ = nullptr;
    }

    // The qualified name is needed: inside the class a plain Greeted would find this member, which
    // takes no port, and hide the helper.
    static Session Greeted() { return quortest::hotlinee2e::Greeted(port_); }
    static Session LogIn(const std::string& login, const std::string& password, const std::string& name) {
        return LoggedIn(port_, login, password, name);
    }

    // The Hotline ID of a user who logged in after the watcher, from the
    // notice the watcher got.
    static std::string IdOfNewcomer(Client& watcher, const std::string& name) {
        // Notices about other users are read and dropped, so a caller that wants several IDs from
        // one watcher must ask in the order of the logins. The limit of 20 keeps a name that never
        // comes from holding the test for good.
        for (int n = 0; n < 20; ++n) {
            Received change = NextOfType(watcher, 301);
            if (!change.complete) break;
            if (change.fields[102] == name) return change.fields[103];
        }
        // The failure does not stop the caller, which goes on with an empty ID.
        ADD_FAILURE() << "no notice of " << name;
        return "";
    }

    static ServerProcess* server_;
    static std::uint16_t port_;
};

ServerProcess* HotlineE2ETest::server_ = nullptr;
std::uint16_t HotlineE2ETest::port_ = 0;

TEST_F(HotlineE2ETest, HelloIsAnsweredAndAWrongOneEndsTheConnection) {
    Session good = Greeted();
    Connection wrong(port_);
    // Just the last letter differs from the protocol's "TRTPHOTL", so a server that looked at the
    // first four bytes alone would let it pass.
    wrong->Send(std::string("TRTPHOTX") + Word32(0x00010002));
    EXPECT_TRUE(wrong->SeesClose());
}

TEST_F(HotlineE2ETest, OneStepLoginIsAnsweredThenShowsTheAgreement) {
    Session session = Greeted();
    // The name and icon travel with the login itself, which makes this the one-step form; the
    // two-step test leaves them out here and sends them later in a 121.
    Fields fields = LoginFields("guest", "");
    fields.push_back({102, "One Step"});
    fields.push_back({104, Word16(128)});
    (*session)->Send(Transaction(107, 7, fields));
    // Read with ReadTransaction instead of NextOfType, so the order is tested too: the reply must
    // come first and the agreement straight after it.
    const Received reply = ReadTransaction(**session);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.flags, 1u);
    EXPECT_EQ(reply.type, 0u);
    EXPECT_EQ(reply.id, 7u);
    EXPECT_EQ(reply.error, 0u);
    EXPECT_TRUE(reply.fields.empty());
    Received agreement = ReadTransaction(**session);
    ASSERT_TRUE(agreement.complete);
    EXPECT_EQ(agreement.type, 109u);
    EXPECT_EQ(agreement.flags, 0u);
    // The whole map is compared, so an extra field would fail the test as well as a wrong text.
    // The "\n" of the file has become "\r" on the wire.
    EXPECT_EQ(agreement.fields, (std::map<std::uint32_t, std::string>{{101, "Be kind.\rOr else.\r"}}));
}

TEST_F(HotlineE2ETest, TwoStepLoginListsTheUserOnceAgreedWithItsName) {
    // Logs in first, since the notice of an arrival goes to the users already present.
    Session watcher = LogIn("admin", kAdminPassword, "Watcher");
    Session session = Greeted();
    (*session)->Send(Transaction(107, 1, LoginFields("guest", "")));
    const Received reply = ReadTransaction(**session);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.error, 0u);
    // Unlike the bare reply to a one-step login, the reply to a login without a name carries the
    // fields 160 and 161.
    EXPECT_EQ(reply.fields, (std::map<std::uint32_t, std::string>{{160, Word16(185)}, {161, Word16(0)}}));
    Received agreement = ReadTransaction(**session);
    EXPECT_EQ(agreement.type, 109u);
    EXPECT_EQ(agreement.fields[101], "Be kind.\rOr else.\r");

    (*session)->Send(Transaction(121, 2, {{102, "Two Step"}, {104, Word16(77)}}));
    const Received agreed = ReadTransaction(**session);
    EXPECT_EQ(agreed.id, 2u);
    EXPECT_EQ(agreed.error, 0u);
    // The ID is kept as the two raw bytes from the wire, not as a number, so that tests can send
    // it back unchanged.
    const std::string id = IdOfNewcomer(**watcher, "Two Step");
    EXPECT_EQ(id.size(), 2u);
    // Listed now: the watcher's chat reaches it.
    (*watcher)->Send(Transaction(105, 3, {{101, "welcome"}}));
    EXPECT_EQ(NextOfType(**session, 106).fields[101], "\r<Watcher> welcome");
}

TEST_F(HotlineE2ETest, AWrongPasswordOrUnknownLoginGetsLoginFailedAloneAndTheConnectionEnds) {
    struct Case {
        const char* login;
        const char* password;
    };
    for (const Case& c : {Case{"admin", "not-the-password"}, Case{"admin", ""}, Case{"nobody", "x"}}) {
        SCOPED_TRACE(std::string(c.login) + "/" + c.password);
        // Each case needs a connection of its own, because the server ends the one it refused.
        Session session = Greeted();
        (*session)->Send(Transaction(107, 3, LoginFields(c.login, c.password)));
        const Received reply = ReadTransaction(**session);
        ASSERT_TRUE(reply.complete);
        EXPECT_EQ(reply.flags, 1u);
        EXPECT_EQ(reply.id, 3u);
        EXPECT_EQ(reply.error, 1u);
        EXPECT_EQ(reply.fields, (std::map<std::uint32_t, std::string>{{100, "Login Failed"}}));
        EXPECT_TRUE((*session)->SeesClose());
    }
}

TEST_F(HotlineE2ETest, ChatReachesBothClientsInItsExactLayout) {
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    // Bob's two chat lines below go out in a single Send, so the server must take two transactions
    // from one run of bytes. The second has field 109 set to 1, which turns "waves" into ">>> Bob
    // waves" in place of the "<Bob>" form.
    Session bob = LogIn("guest", "", "Bob");
    (*bob)->Send(Transaction(105, 2, {{101, "hi\nthere"}}) + Transaction(105, 3, {{101, "waves"}, {109, Word16(1)}}));
    (*alice)->Send(Transaction(105, 4, {{101, "hello Bob"}}));
    // The speakers read their own lines back too, so both clients wait for all three. The three
    // stars below go from the pointer to the Session, then to its Connection, then to the Client.
    for (Session* session : {&alice, &bob}) {
        std::vector<std::string> lines;
        for (int n = 0; n < 3; ++n) {
            Received line = NextOfType(***session, 106);
            ASSERT_TRUE(line.complete);
            EXPECT_EQ(line.flags, 0u);
            // Public chat has no chat ID, or zero; lines of a private chat carry theirs in this
            // field.
            EXPECT_EQ(Number(line.fields[114]), 0u);
            lines.push_back(line.fields[101]);
        }
        // Bob's two lines in order; Alice's may come before, between or after.
        std::vector<std::string> bobs;
        for (const std::string& line : lines)
            if (line != "\r<Alice> hello Bob") bobs.push_back(line);
        EXPECT_EQ(bobs, (std::vector<std::string>{"\r<Bob> hi\rthere", "\r>>> Bob waves"}));
        // Three lines less Bob's two leaves one, so Alice's line came exactly once.
        EXPECT_EQ(lines.size() - bobs.size(), 1u);
    }
}

TEST_F(HotlineE2ETest, PrivateMessageReachesItsRecipientWithTheSendersName) {
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    Session bob = LogIn("guest", "", "Bob");
    const std::string bobId = IdOfNewcomer(**alice, "Bob");
    (*alice)->Send(Transaction(108, 5, {{103, bobId}, {101, "psst\nlisten"}}));
    // Type 0 is a reply; its ID, 5, repeats that of the request and ties the two together.
    const Received reply = NextOfType(**alice, 0);
    EXPECT_EQ(reply.id, 5u);
    EXPECT_EQ(reply.error, 0u);
    Received message = NextOfType(**bob, 104);
    ASSERT_TRUE(message.complete);
    EXPECT_EQ(message.fields[101], "psst\rlisten");
    EXPECT_EQ(message.fields[102], "Alice");
    // Fatal if it fails, since the next step sends this ID back as the recipient.
    ASSERT_EQ(message.fields[103].size(), 2u);

    // Bob answers to the ID the message came from.
    (*bob)->Send(Transaction(108, 6, {{103, message.fields[103]}, {101, "yes?"}, {214, "psst"}}));
    EXPECT_EQ(NextOfType(**bob, 0).id, 6u);
    const Received answer = NextOfType(**alice, 104);
    // Field 214, the quoted text Bob sent with his answer, is handed on unchanged, and 103 holds
    // the same ID that Alice had from the notice of his login.
    EXPECT_EQ(answer.fields, (std::map<std::uint32_t, std::string>{
                                 {101, "yes?"}, {102, "Bob"}, {103, bobId}, {214, "psst"}}));
}

TEST_F(HotlineE2ETest, BroadcastReachesEveryUser) {
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    Session bob = LogIn("guest", "", "Bob");
    (*alice)->Send(Transaction(355, 8, {{101, "Server going\ndown"}}));
    EXPECT_EQ(NextOfType(**alice, 0).id, 8u);
    for (Session* session : {&alice, &bob}) {
        const Received broadcast = NextOfType(***session, 104);
        // A broadcast has the same type, 104, as a private message, but holds the text alone: no
        // sender's name in 102 and no ID in 103. The sender gets a copy as well.
        EXPECT_EQ(broadcast.fields, (std::map<std::uint32_t, std::string>{{101, "Server going\rdown"}}));
    }
    // A guest may not.
    (*bob)->Send(Transaction(355, 9, {{101, "me too"}}));
    Received refused = NextOfType(**bob, 0);
    EXPECT_EQ(refused.error, 1u);
    // A refusal has error 1 and names the missing privilege in field 100.
    EXPECT_EQ(refused.fields[100], "Privilege needed: send-broadcast");
}

TEST_F(HotlineE2ETest, DisconnectEndsTheTargetAndTheOthersAreToldOfEveryLeaving) {
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    Session bob = LogIn("guest", "", "Bob");
    const std::string bobId = IdOfNewcomer(**alice, "Bob");
    (*alice)->Send(Transaction(110, 4, {{103, bobId}, {101, "out"}}));
    EXPECT_EQ(NextOfType(**alice, 0).id, 4u);
    const Received gone = NextOfType(**bob, 111);
    // The target is told the text given by the one who disconnected it, and that user's name,
    // before its connection ends.
    EXPECT_EQ(gone.fields, (std::map<std::uint32_t, std::string>{{101, "out"}, {102, "Alice"}}));
    EXPECT_TRUE((*bob)->SeesClose());
    // The 302 for those who stay names the leaver by ID, so the ID has to be taken from the 301
    // beforehand.
    EXPECT_EQ(NextOfType(**alice, 302).fields[103], bobId);

    // A client that closes its connection leaves the same way.
    Session carol = LogIn("guest", "", "Carol");
    const std::string carolId = IdOfNewcomer(**alice, "Carol");
    // Closes the socket without telling the server first; the notice must come all the same.
    carol->Close();
    EXPECT_EQ(NextOfType(**alice, 302).fields[103], carolId);
}

// Everything a client is sent until the replies to two keep-alives asked
// one after the other: the peer answers what it reads before it turns to
// what others posted, so whatever was posted before the first keep-alive
// has come by the second reply.
std::vector<Received> NoticesQueuedBefore(Client& client, std::uint32_t id) {
    std::vector<Received> notices;
    // One call uses two transaction IDs, id and id + 1, which is why the callers step by two: 11
    // and 12, then 13 and 14. The second keep-alive is not sent until the first is answered.
    for (const std::uint32_t keepAlive : {id, id + 1}) {
        client.Send(Transaction(500, keepAlive, {}));
        // Whatever is not the awaited reply is kept in order of arrival. An incomplete transaction
        // ends the wait for this keep-alive, and what was gathered so far is still returned.
        for (Received next = ReadTransaction(client); next.complete; next = ReadTransaction(client)) {
            if (next.type == 0 && next.id == keepAlive) break;
            notices.push_back(next);
        }
    }
    return notices;
}

// Each arrival reaches every user present once, in the order of the
// logins, and no one hears of itself; a leaving is told once as well.
TEST_F(HotlineE2ETest, EveryUserHearsOfEachArrivalOnceInTheOrderTheyCame) {
    Session erin = LogIn("guest", "", "Erin");
    std::vector<Session> newcomers;
    // Logged in one after the other, so this list is also the order the notices are expected in.
    for (const char* name : {"Frank", "Grace", "Heidi"}) newcomers.push_back(LogIn("guest", "", name));
    auto namesOfChanges = [](const std::vector<Received>& notices) {
        std::vector<std::string> names;
        for (const Received& notice : notices) {
            // Any other kind of notice fails here, so the lists below also prove that nothing but
            // arrivals was sent.
            EXPECT_EQ(notice.type, 301u);
            names.push_back(notice.fields.at(102));
        }
        return names;
    };
    EXPECT_EQ(namesOfChanges(NoticesQueuedBefore(**erin, 11)), (std::vector<std::string>{"Frank", "Grace", "Heidi"}));
    // Frank came first of the three and hears of the two after him; Heidi came last and must have
    // heard nothing, not even of herself.
    EXPECT_EQ(namesOfChanges(NoticesQueuedBefore(**newcomers[0], 13)), (std::vector<std::string>{"Grace", "Heidi"}));
    EXPECT_EQ(namesOfChanges(NoticesQueuedBefore(**newcomers[2], 15)), std::vector<std::string>{});

    newcomers[1]->Close();
    // Takes the one expected notice of Grace's leaving, so that a second one would turn up in the
    // check below.
    EXPECT_EQ(NextOfType(**erin, 302).type, 302u);
    EXPECT_TRUE(NoticesQueuedBefore(**erin, 17).empty());
}

TEST_F(HotlineE2ETest, KeepAliveGetsABareReply) {
    Session alice = LogIn("guest", "", "Alice");
    (*alice)->Send(Transaction(500, 9, {}));
    const Received reply = NextOfType(**alice, 0);
    EXPECT_EQ(reply.flags, 1u);
    EXPECT_EQ(reply.type, 0u);
    EXPECT_EQ(reply.id, 9u);
    EXPECT_EQ(reply.error, 0u);
    EXPECT_TRUE(reply.fields.empty());
}

// A user entry as it travels: ID, icon, flags, then the name after its length.
struct Entry {
    std::string id;
    std::uint32_t icon, flags;
    std::string name;
};
Entry EntryOf(const std::string& bytes) {
    // Bytes 0 and 1 are the ID, 2 and 3 the icon, 4 and 5 the flags, 6 and 7 the length of the
    // name, which starts at byte 8. An entry for "Bob" has the length 3 and is 11 bytes long.
    return {bytes.substr(0, 2), Read16(bytes, 2), Read16(bytes, 4), bytes.substr(8, Read16(bytes, 6))};
}
std::map<std::string, Entry> EntriesByName(const Received& reply) {
    std::map<std::string, Entry> entries;
    // Goes through fieldList because field 300 comes once for each user, while the map in fields
    // holds a single value for each number. Of two users with the same name, the later entry
    // stays.
    for (const auto& field : reply.fieldList)
        if (field.first == 300) entries[EntryOf(field.second).name] = EntryOf(field.second);
    return entries;
}

TEST_F(HotlineE2ETest, TheUserListHasEveryUserWithIconAndFlags) {
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    // Two-step, refusing private messages and chat invitations.
    Session bob = Greeted();
    (*bob)->Send(Transaction(107, 1, LoginFields("guest", "")));
    // The reply and the agreement are read and dropped; Bob is listed only after the 121 that
    // follows.
    ReadTransaction(**bob);
    ReadTransaction(**bob);
    (*bob)->Send(Transaction(121, 2, {{102, "Bob"}, {104, Word16(65535)}, {113, Word16(3)}}));
    Session nobody = LogIn("nobody", "nobody", "ignored");
    const std::string bobId = IdOfNewcomer(**alice, "Bob");

    (*alice)->Send(Transaction(300, 5, {}));
    const Received list = NextOfType(**alice, 0);
    EXPECT_EQ(list.id, 5u);
    EXPECT_EQ(list.error, 0u);
    const std::map<std::string, Entry> entries = EntriesByName(list);
    // These counts are fatal if wrong because at() below throws on a name that is not there.
    ASSERT_EQ(entries.count("Alice"), 1u);
    ASSERT_EQ(entries.count("Bob"), 1u);
    // The account without "use-any-name" keeps its own (empty) name.
    ASSERT_EQ(entries.count(""), 1u);
    EXPECT_EQ(entries.at("Alice").flags, 0x0002u);  // may kick
    // Bob sent 3 in field 113, two bits, and the list shows them two places higher: 3 times 4 is
    // 12, or 0x000C.
    EXPECT_EQ(entries.at("Bob").flags, 0x000Cu);    // refuses messages and invitations
    EXPECT_EQ(entries.at("").flags, 0x0020u);       // holds no privilege
    EXPECT_EQ(entries.at("Alice").icon, 0u);
    // The largest value 16 bits can hold must come back as it was sent, not as -1.
    EXPECT_EQ(entries.at("Bob").icon, 65535u);
    EXPECT_EQ(entries.at("Bob").id, bobId);
}

// The address the listener took from the accept, not one it asked for later.
TEST_F(HotlineE2ETest, TheLogNamesEachConnectionByItsOwnAddress) {
    Session carol = LogIn("guest", "", "Carol");
    Session dave = LogIn("guest", "", "Dave");
    for (const Session* session : {&carol, &dave}) {
        const std::string incoming = "Incoming connection from 127.0.0.1:" + std::to_string((*session)->LocalPort());
        EXPECT_TRUE(server_->WaitForLogLine(incoming, 5000)) << incoming;
    }
    EXPECT_TRUE(server_->WaitForLogLine("connect.info connect: 127.0.0.1\tguest\tCarol", 5000));
    EXPECT_TRUE(server_->WaitForLogLine("connect.info connect: 127.0.0.1\tguest\tDave", 5000));
}

TEST_F(HotlineE2ETest, UserInformationDescribesTheUserTheAddressOnlyForSome) {
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    Session bob = LogIn("guest", "", "Bob");
    Session nobody = LogIn("nobody", "nobody", "");
    // Bob is asked for before the user with the empty name, since he logged in first and
    // IdOfNewcomer drops the notices it passes over.
    const std::string bobId = IdOfNewcomer(**alice, "Bob");
    const std::string nobodyId = IdOfNewcomer(**alice, "");
    (*alice)->Send(Transaction(303, 6, {{103, bobId}}));
    Received info = NextOfType(**alice, 0);
    ASSERT_EQ(info.error, 0u) << info.fields[100];
    EXPECT_EQ(info.fields[102], "Bob");
    const std::string text = info.fields[101];
    // Searching backwards from position 0 can match only at the start, so this means "begins
    // with". The byte counts that follow are left unchecked, and the next check picks up after
    // them.
    EXPECT_EQ(text.rfind("Name on server: Bob\rIcon: 0\rLogin: guest\rProtocol: hotline\rName of account: \r"
                         "Account class: \rSubject to quota: no\rBytes downloaded: ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\rUL/DL ratio: 1/0\rIP: 127.0.0.1\r\r"), std::string::npos) << text;

    // A guest is told the address of itself alone.
    (*bob)->Send(Transaction(303, 7, {{103, IdOfNewcomer(**bob, "")}}));
    Received aboutOther = NextOfType(**bob, 0);
    // Guests may read about others, but without "get-user-info-with-ip" the address line is left
    // out.
    EXPECT_EQ(aboutOther.fields[101].find("IP: "), std::string::npos) << aboutOther.fields[101];
    (*bob)->Send(Transaction(303, 8, {{103, bobId}}));
    Received aboutItself = NextOfType(**bob, 0);
    EXPECT_NE(aboutItself.fields[101].find("\rIP: 127.0.0.1"), std::string::npos) << aboutItself.fields[101];
    (*nobody)->Send(Transaction(303, 8, {{103, bobId}}));
    Received refused = NextOfType(**nobody, 0);
    EXPECT_EQ(refused.error, 1u);
    EXPECT_EQ(refused.fields[100], "Privilege needed: get-user-info");
    (*nobody)->Send(Transaction(303, 9, {{103, nobodyId}}));
    EXPECT_EQ(NextOfType(**nobody, 0).error, 0u) << "about itself";
}

TEST_F(HotlineE2ETest, APrivateChatIsCreatedJoinedGivenASubjectAndLeft) {
    Session carol = LogIn("guest", "", "Carol");
    Session alice = LogIn("admin", kAdminPassword, "Alice");
    Session bob = LogIn("guest", "", "Bob");
    const std::string bobId = IdOfNewcomer(**alice, "Bob");
    // Carol came before Alice and supplies her ID, as no user gets a notice of its own arrival.
    // She stays outside the chat for the check on its lines.
    const std::string aliceId = IdOfNewcomer(**carol, "Alice");

    (*alice)->Send(Transaction(112, 10, {{103, bobId}}));
    Received created = NextOfType(**alice, 0);
    ASSERT_EQ(created.error, 0u) << created.fields[100];
    // Made up by the server and used below as raw bytes in each request about this chat.
    const std::string chat = created.fields[114];
    EXPECT_EQ(created.fields[103], aliceId);
    EXPECT_EQ(created.fields[102], "Alice");
    // The same flag as in the user list: Alice may kick.
    EXPECT_EQ(Number(created.fields[112]), 0x0002u);
    Received invitation = NextOfType(**bob, 113);
    EXPECT_EQ(invitation.fields, (std::map<std::uint32_t, std::string>{{102, "Alice"}, {103, aliceId}, {114, chat}}));

    (*bob)->Send(Transaction(115, 11, {{114, chat}}));
    Received joined = NextOfType(**bob, 0);
    ASSERT_EQ(joined.error, 0u) << joined.fields[100];
    ASSERT_FALSE(joined.fieldList.empty());
    // The subject comes ahead of the members and is empty until someone sets it.
    EXPECT_EQ(joined.fieldList.front(), (std::pair<std::uint32_t, std::string>{115, ""}));
    const std::map<std::string, Entry> members = EntriesByName(joined);
    EXPECT_EQ(members.size(), 2u);
    // A name counts at most once in the map, so a sum of 2 means both are there.
    EXPECT_EQ(members.count("Alice") + members.count("Bob"), 2u);
    Received told = NextOfType(**alice, 117);
    EXPECT_EQ(told.fields[114], chat);
    EXPECT_EQ(told.fields[103], bobId);
    EXPECT_EQ(told.fields[102], "Bob");

    (*alice)->Send(Transaction(120, 12, {{114, chat}, {115, "Plans"}}));
    EXPECT_EQ(NextOfType(**alice, 0).error, 0u);
    for (Session* member : {&alice, &bob}) {
        Received subject = NextOfType(***member, 119);
        EXPECT_EQ(subject.fields, (std::map<std::uint32_t, std::string>{{114, chat}, {115, "Plans"}}));
    }

    // Lines said in the chat reach its members only.
    (*bob)->Send(Transaction(105, 13, {{101, "secret"}, {114, chat}}));
    for (Session* member : {&alice, &bob}) {
        Received line = NextOfType(***member, 106);
        EXPECT_EQ(line.fields, (std::map<std::uint32_t, std::string>{{101, "\r<Bob> secret"}, {114, chat}}));
    }
    (*alice)->Send(Transaction(105, 14, {{101, "public"}}));
    // The public line is sent after the secret one, so had the secret reached Carol, it would be
    // the first chat line she reads and this would fail.
    EXPECT_EQ(NextOfType(**carol, 106).fields[101], "\r<Alice> public");

    (*bob)->Send(Transaction(116, 15, {{114, chat}}));
    EXPECT_EQ(NextOfType(**bob, 0).error, 0u);
    Received left = NextOfType(**alice, 118);
    // Unlike the 117 of a joining, the notice of a leaving has no name, just the ID and the chat.
    EXPECT_EQ(left.fields, (std::map<std::uint32_t, std::string>{{103, bobId}, {114, chat}}));
}

// The sample base folder as shipped, on ports of the test's own: guests
// log in without a password, chat, see the files and read the news; the
// administrator cannot log in until given a password.
TEST(HotlineSampleE2ETest, GuestsLogInChatSeeTheFilesAndNewsTheAdministratorIsDisabled) {
    const std::string sample = QUOR_SAMPLE_DIR;
    const std::string configuration = quortest::ReadFileBytes(sample + "/Configuration.xml");
    const std::uint16_t port = quortest::FreeTcpPort();
    const std::string data = std::to_string(quortest::FreeTcpPort());
    std::smatch inner;
    // The class [\s\S] is needed because a dot does not match line breaks in this regex syntax.
    // The capture keeps what stands between the outer tags.
    ASSERT_TRUE(std::regex_search(configuration, inner, std::regex("<vek>([\\s\\S]*)</vek>")));
    std::string elements = std::regex_replace(inner[1].str(), std::regex("<log [^>]*>"), "");
    // A replacement that finds nothing leaves the text as it is without a word, so these checks
    // make sure the shipped ports are there to be replaced.
    ASSERT_NE(elements.find("port=\"5500\""), std::string::npos);
    ASSERT_NE(elements.find("port=\"5501\""), std::string::npos);
    elements = std::regex_replace(elements, std::regex("port=\"5500\""),
                                  "port=\"" + std::to_string(port) + "\" bind-to-ip=\"127.0.0.1\"");
    elements = std::regex_replace(elements, std::regex("port=\"5501\""), "port=\"" + data + "\" bind-to-ip=\"127.0.0.1\"");
    ServerProcess server(elements);
    // Everything but the configuration, as shipped.
    for (const auto& entry : std::filesystem::directory_iterator(sample))
        if (entry.path().filename() != "Configuration.xml")
            std::filesystem::copy(entry.path(), std::filesystem::path(server.Folder().Path()) / entry.path().filename(),
                                  std::filesystem::copy_options::recursive);
    // Started after the copying, so that the server finds the sample's accounts and files in its
    // folder.
    server.Start();
    ASSERT_TRUE(WaitForListeners(server));

    std::string agreement = quortest::ReadFileBytes(sample + "/Agreement.txt");
    for (char& c : agreement)
        if (c == '\n') c = '\r';
    // Keeps both connections open past the loop, as the later steps go on using them.
    std::vector<Session> guests;
    for (const char* name : {"Ann", "Ben"}) {
        guests.push_back(std::make_unique<Connection>(port));
        Client& guest = **guests.back();
        Fields fields = LoginFields("guest", "");
        fields.push_back({102, name});
        // The hello and the login go out together, so the server must take the login from the
        // bytes behind the hello. The eight bytes of the answer are read off before the
        // transactions.
        guest.Send(kHello + Transaction(107, 1, fields));
        EXPECT_EQ(guest.Receive(8), kHelloAnswer);
        EXPECT_EQ(ReadTransaction(guest).error, 0u);
        Received shown = ReadTransaction(guest);
        EXPECT_EQ(shown.type, 109u);
        EXPECT_EQ(shown.fields[101], agreement);
    }
    (*guests[0])->Send(Transaction(105, 2, {{101, "hello"}}));
    for (Session& guest : guests) EXPECT_EQ(NextOfType(**guest, 106).fields[101], "\r<Ann> hello");
    // Modest: no broadcasts.
    (*guests[1])->Send(Transaction(355, 3, {{101, "all"}}));
    EXPECT_EQ(NextOfType(**guests[1], 0).error, 1u);

    // The files, a drop box and an upload folder, and the news.
    Client& ann = **guests[0];
    ann.Send(Transaction(200, 4, {}));
    const Received root = NextOfType(ann, 0);
    // The number 200 is both the type of the request and the field holding one file entry,
    // repeated for each file.
    std::map<std::string, FileEntry> listed;
    for (const auto& field : root.fieldList)
        if (field.first == 200) listed[FileEntryOf(field.second).name] = FileEntryOf(field.second);
    const std::string readMe = quortest::ReadFileBytes(sample + "/Files/Read Me.txt");
    ASSERT_FALSE(readMe.empty());
    EXPECT_EQ(listed["Read Me.txt"].size, readMe.size());
    for (const char* folder : {"Drop Box", "Uploads", "Examples"}) EXPECT_EQ(listed[folder].type, "fldr") << folder;
    // Looking up a missing name above would have added an empty entry, but its type would not be
    // "fldr" and that check would have failed. Four is the text file and the three folders.
    EXPECT_EQ(listed.size(), 4u);
    ann.Send(Transaction(200, 5, {{202, PathBytes({"Uploads"})}}));
    const Received uploads = NextOfType(ann, 0);
    // Fatal if wrong, since the next line takes the first field.
    ASSERT_EQ(uploads.fieldList.size(), 1u);
    EXPECT_EQ(FileEntryOf(uploads.fieldList[0].second).name, "About uploads.txt");
    ann.Send(Transaction(200, 6, {{202, PathBytes({"Drop Box"})}}));
    const Received dropBox = NextOfType(ann, 0);
    EXPECT_EQ(dropBox.error, 0u);
    EXPECT_TRUE(dropBox.fieldList.empty()) << "what is put there stays out of sight";
    // Uploads go into those two alone.
    for (const char* folder : {"Uploads", "Drop Box"}) {
        ann.Send(Transaction(203, 7, {{201, "mine.txt"}, {202, PathBytes({folder})}, {108, Word32(200)}}));
        Received upload = NextOfType(ann, 0);
        EXPECT_EQ(upload.error, 0u) << folder << ": " << upload.fields[100];
        // A granted upload is answered with four bytes in field 107. The test stops there and
        // never connects to the second port to send the file.
        EXPECT_EQ(upload.fields[107].size(), 4u) << folder;
    }
    // Without field 202 the upload is meant for the root folder, which guests may not write to.
    ann.Send(Transaction(203, 8, {{201, "mine.txt"}, {108, Word32(200)}}));
    EXPECT_EQ(NextOfType(ann, 0).fields[100], "Privilege needed: upload-anywhere");
    ann.Send(Transaction(202, 9, {{201, "Read Me.txt"}}));
    Received download = NextOfType(ann, 0);
    EXPECT_EQ(download.error, 0u) << download.fields[100];
    EXPECT_EQ(download.fields[107].size(), 4u);

    std::string news = quortest::ReadFileBytes(sample + "/News.txt");
    ASSERT_FALSE(news.empty());
    for (char& c : news)
        if (c == '\n') c = '\r';
    ann.Send(Transaction(101, 10, {}));
    // The news comes as one field with the whole file, its line ends changed to "\r".
    EXPECT_EQ(NextOfType(ann, 0).fields, (std::map<std::uint32_t, std::string>{{101, news}}));

    // An empty password and two likely guesses must all get the same answer as a wrong password on
    // a working account.
    for (const char* password : {"", "disabled", "admin"}) {
        SCOPED_TRACE(password);
        Connection admin(port);
        admin->Send(kHello + Transaction(107, 1, LoginFields("admin", password)));
        EXPECT_EQ(admin->Receive(8), kHelloAnswer);
        Received refused = ReadTransaction(*admin);
        EXPECT_EQ(refused.error, 1u);
        EXPECT_EQ(refused.fields[100], "Login Failed");
    }
}

}  // namespace
