/*
 * Follows a client connection from the hello through login and agreement to its end, then tests
 * what logged-in users send and receive. The client side is a plain socket, so transactions are
 * built and read field by field, while the user list, the chats and the slot messages are reached
 * directly in the same process. A login that carries a name is finished in one step; without one
 * the server waits for 121 before it registers the user. To prove that something stays silent,
 * tests send a keep-alive (500) afterwards and expect its reply to come next. State set on the
 * server's side is waited for, since a reply can reach the client first.
 */
#include "tests/hotline/PeerFixture.h"

namespace {

using namespace quortest::hotlinepeer;


TEST_F(HotlinePeerTest, HelloInTwoPiecesIsAnsweredOnceComplete) {
    Client client = Connect();
    client.Send(kHello.substr(0, 8));
    // The pause gives the server time to see the first 8 bytes alone, so it must hold on to them
    // until the rest arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.Send(kHello.substr(8));
    EXPECT_EQ(client.Receive(8), kHelloAnswer);
}

TEST_F(HotlinePeerTest, WrongHelloIsNotAnsweredAndEndsTheConnection) {
    Client client = Connect();
    // A hello of the usual length with one wrong letter at the end of its opening tag, so the
    // content is at fault and not the size.
    client.Send(std::string("TRTPHOTX") + Word32(0));
    EXPECT_TRUE(client.SeesClose());
}

TEST_F(HotlinePeerTest, OneStepLoginRepliesThenSendsTheAgreementAndJoinsChatZero) {
    Client client = Connect();
    Fields fields = LoginFields(kAnyName, kAnyNamePassword);
    // The name in the login is what makes this a one-step login. The two-step test sends the same
    // account without it.
    fields.push_back({102, "Plain Person"});
    fields.push_back({104, Word16(200)});
    // The login comes with the hello.
    client.Send(kHello + Transaction(107, 7, fields));
    // Hello and login arrive together, so bytes after the hello must be kept for the transaction
    // reader and not thrown away with it.
    EXPECT_EQ(client.Receive(8), kHelloAnswer);

    const Received reply = ReadTransaction(client);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.flags, 1u);
    EXPECT_EQ(reply.id, 7u);
    EXPECT_EQ(reply.error, 0u);
    // The two-step reply has fields 160 and 161; this one has none.
    EXPECT_TRUE(reply.fields.empty());

    const Received agreement = ReadTransaction(client);
    ASSERT_TRUE(agreement.complete);
    EXPECT_EQ(agreement.type, 109u);
    EXPECT_EQ(agreement.flags, 0u);
    ASSERT_EQ(agreement.fields.count(101), 1u);
    // The agreement goes out with the client's line ends, so "\r" has to be there and "\n" must
    // not.
    EXPECT_NE(agreement.fields.at(101).find("First line\rSecond line"), std::string::npos);
    EXPECT_EQ(agreement.fields.at(101).find('\n'), std::string::npos);

    // The client may have read the agreement before the server has added the user, so the list is
    // polled.
    ASSERT_TRUE(WaitUntil([] { return UUserlist::GetUsers().size() == 1; }));
    const std::uint32_t slot = OnlyUser();
    EXPECT_EQ(UUserlist::GetUser(slot).GetAttribute("name"), "Plain Person");
    EXPECT_EQ(UUserlist::GetUser(slot).GetAttribute("icon"), "200");
    EXPECT_EQ(UChatManager::GetUsers(0).count(slot), 1u);
}

TEST_F(HotlinePeerTest, FailedLoginGetsLoginFailedAloneAndEndsTheConnection) {
    struct Case {
        const char* name;
        Fields fields;
    };
    // The third row has the right password but an icon of 3 bytes where others send a 2-byte word.
    // It gets the same text as a bad password.
    const std::vector<Case> cases{
        {"wrong password", LoginFields(fixture::kPlain, "not-the-password")},
        {"unknown account", LoginFields("nobody-here", "x")},
        {"icon of three bytes", [] {
             Fields f = LoginFields(fixture::kPlain, fixture::kPlainPassword);
             f.push_back({102, "x"});
             f.push_back({104, "abc"});
             return f;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed login ends its connection, so each case needs a new one.
        Client client = Greeted();
        Fields fields = c.fields;
        client.Send(Transaction(107, 3, fields));
        const Received reply = ReadTransaction(client);
        ASSERT_TRUE(reply.complete);
        EXPECT_EQ(reply.flags, 1u);
        EXPECT_EQ(reply.id, 3u);
        EXPECT_EQ(reply.error, 1u);
        EXPECT_EQ(reply.fields, (std::map<std::uint32_t, std::string>{{100, "Login Failed"}}));
        // No agreement follows: the connection ends.
        EXPECT_TRUE(client.SeesClose());
        // A refused login must not leave a user in the list.
        EXPECT_TRUE(UUserlist::GetUsers().empty());
    }
}

TEST_F(HotlinePeerTest, TwoStepLoginRegistersTheUserOnlyAfterTheAgreement) {
    Client client = Greeted();
    client.Send(Transaction(107, 1, LoginFields(kAnyName, kAnyNamePassword)));
    const Received reply = ReadTransaction(client);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.error, 0u);
    EXPECT_EQ(reply.fields, (std::map<std::uint32_t, std::string>{{160, Word16(185)}, {161, Word16(0)}}));
    const Received agreement = ReadTransaction(client);
    ASSERT_TRUE(agreement.complete);
    EXPECT_EQ(agreement.type, 109u);
    // Both the reply and the agreement have been read by now, and the user still isn't listed:
    // registration waits for 121.
    EXPECT_TRUE(UUserlist::GetUsers().empty());

    // Anything but 121 is dropped without a reply while the agreement waits.
    client.Send(Transaction(107, 2, LoginFields(kAnyName, kAnyNamePassword)) +
                Transaction(121, 3, {{102, "Two Step"}, {113, Word16(3)}}));
    // Both transactions went out together, so reading ID 3 first shows that the repeated login, ID
    // 2, got no answer.
    const Received agreed = ReadTransaction(client);
    ASSERT_TRUE(agreed.complete);
    EXPECT_EQ(agreed.id, 3u);
    EXPECT_EQ(agreed.error, 0u);
    EXPECT_TRUE(agreed.fields.empty());

    ASSERT_TRUE(WaitUntil([] { return UUserlist::GetUsers().size() == 1; }));
    const UUserlist::CUser user = UUserlist::GetUser(OnlyUser());
    EXPECT_EQ(user.GetAttribute("name"), "Two Step");
    // The options word 3 sent in field 113 turns on both attributes.
    EXPECT_EQ(user.GetAttribute("deaf"), "1");
    EXPECT_EQ(user.GetAttribute("no-chat"), "1");
}

TEST_F(HotlinePeerTest, AgreedWithoutNameOrOptionsIsNoNameAndLeavesTheFlags) {
    Client client = Greeted();
    client.Send(Transaction(107, 1, LoginFields(kAnyName, kAnyNamePassword)));
    // These two reads take the login reply and the agreement off the stream, so that the next one
    // is the answer to 121.
    ASSERT_TRUE(ReadTransaction(client).complete);
    ASSERT_TRUE(ReadTransaction(client).complete);
    client.Send(Transaction(121, 2, {}));
    ASSERT_TRUE(ReadTransaction(client).complete);
    ASSERT_TRUE(WaitUntil([] { return UUserlist::GetUsers().size() == 1; }));
    const UUserlist::CUser user = UUserlist::GetUser(OnlyUser());
    EXPECT_EQ(user.GetAttribute("name"), "no name");
    // The attribute is missing altogether, not set to "0", which is why the map is asked for its
    // count.
    EXPECT_EQ(user.GetAttributes().count("deaf"), 0u);
}

TEST_F(HotlinePeerTest, BeforeLoginOtherTransactionsGetNoReplyAfterItARepeatedLoginIsRefused) {
    Client client = Greeted();
    Fields login = LoginFields(fixture::kGuest, "");
    login.push_back({102, "Guest"});
    // Three requests in one send: the keep-alive and the 300 come before the login and are
    // dropped, so the first reply has ID 3.
    client.Send(Transaction(500, 1, {}) + Transaction(300, 2, {}) + Transaction(107, 3, login));
    const Received reply = ReadTransaction(client);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.id, 3u);
    ASSERT_TRUE(ReadTransaction(client).complete);  // the agreement

    // The same 121 that ends a two-step login is an unknown command here, since no agreement is
    // pending after a one-step login.
    client.Send(Transaction(107, 4, login) + Transaction(121, 5, {{7, "x"}}));
    const Received again = ReadTransaction(client);
    ASSERT_TRUE(again.complete);
    EXPECT_EQ(again.id, 4u);
    EXPECT_EQ(again.error, 1u);
    EXPECT_EQ(again.fields.at(100), "You're already logged in.");
    const Received unknown = ReadTransaction(client);
    ASSERT_TRUE(unknown.complete);
    EXPECT_EQ(unknown.id, 5u);
    EXPECT_EQ(unknown.error, 0u);
    EXPECT_TRUE(unknown.fields.empty());
    // The log line lists the numbers of the fields received, each followed by a space, hence the
    // "7 " at the end. It is polled because the reply may arrive before it can be seen.
    EXPECT_TRUE(WaitUntil([this] {
        return !recorder().WithMessage("Received unknown command ID #121 with the following objects: 7 ").empty();
    }));
}

TEST_F(HotlinePeerTest, ASilentClientIsDroppedAfterItsTimeLimit) {
    // The limits are cut to 200 ms each, and every block below stops one stage later than the one
    // before: at the hello, at the login, at the agreement.
    CHotlinePeer::CTimeLimits limits;
    limits.helloMilliseconds = 200;
    limits.loginMilliseconds = 200;
    limits.agreementMilliseconds = 200;
    {
        SCOPED_TRACE("no hello");
        EXPECT_TRUE(Connect(limits).SeesClose());
    }
    {
        SCOPED_TRACE("no login");
        Client client = Connect(limits);
        client.Send(kHello);
        EXPECT_EQ(client.Receive(8), kHelloAnswer);
        EXPECT_TRUE(client.SeesClose());
    }
    {
        SCOPED_TRACE("no agreement");
        Client client = Connect(limits);
        // No name is sent, so after the reply and the agreement the server waits for a 121 that
        // never comes.
        client.Send(kHello + Transaction(107, 1, LoginFields(fixture::kMD5, fixture::kMD5Password)));
        EXPECT_EQ(client.Receive(8), kHelloAnswer);
        EXPECT_TRUE(ReadTransaction(client).complete);
        EXPECT_TRUE(ReadTransaction(client).complete);
        EXPECT_TRUE(client.SeesClose());
    }
}

TEST_F(HotlinePeerTest, ALoggedInClientHasNoTimeLimit) {
    CHotlinePeer::CTimeLimits limits;
    // Just the login limit is shortened, and the wait below is three times as long. The limit must
    // therefore stop counting once the login is done.
    limits.loginMilliseconds = 200;
    Client client = Connect(limits);
    Fields login = LoginFields(fixture::kGuest, "");
    login.push_back({102, "Guest"});
    client.Send(kHello + Transaction(107, 1, login));
    EXPECT_EQ(client.Receive(8), kHelloAnswer);
    ASSERT_TRUE(ReadTransaction(client).complete);
    ASSERT_TRUE(ReadTransaction(client).complete);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    client.Send(Transaction(500, 2, {}));
    const Received reply = ReadTransaction(client);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.id, 2u);
}

// Reading the agreement takes a person longer than a client's login.
TEST_F(HotlinePeerTest, TheAgreementStepHasALimitOfItsOwn) {
    // The agreement limit keeps its default while the login limit is 200 ms. Answering after 600
    // ms works only if the second step isn't measured by the first one's limit.
    CHotlinePeer::CTimeLimits limits;
    limits.loginMilliseconds = 200;
    Client client = Connect(limits);
    client.Send(kHello + Transaction(107, 1, LoginFields(kAnyName, kAnyNamePassword)));
    EXPECT_EQ(client.Receive(8), kHelloAnswer);
    ASSERT_TRUE(ReadTransaction(client).complete);
    ASSERT_TRUE(ReadTransaction(client).complete);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    client.Send(Transaction(121, 2, {{102, "Reader"}}));
    const Received reply = ReadTransaction(client);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.id, 2u);
    EXPECT_EQ(reply.error, 0u);
}

TEST_F(HotlinePeerTest, ATransactionOverTheCapEndsTheConnection) {
    Client client = Greeted();
    // One byte over the limit, the smallest size that must be refused.
    const std::uint32_t size = UHotline::CHotlineTaskReader::kMaxTransactionSize + 1;
    // Just the 20-byte header and a field count are sent, never the bytes the header promises. The
    // connection has to end on the stated size, without waiting for the data.
    client.Send(Word16(0) + Word16(107) + Word32(1) + Word32(0) + Word32(size) + Word32(size) + Word16(0));
    EXPECT_TRUE(client.SeesClose());
}

// The kind "hotline" listens, starts a peer per connection, and the peers
// it started outlive it.
TEST_F(HotlinePeerTest, TheHotlineKindServesClientsWhoStayAfterItStops) {
    const std::uint16_t port = quortest::FreeTcpPort();
    hotline::CServer kind;
    kind.Start({{"protocol", "hotline"}, {"port", std::to_string(port)}, {"bind-to-ip", "127.0.0.1"}});
    std::unique_ptr<quortest::PlainClient> plain;
    // The server may not be listening yet, so each try makes a fresh client; the last one made is
    // the connected one and is kept.
    ASSERT_TRUE(WaitUntil([&] {
        plain = std::make_unique<quortest::PlainClient>(port);
        return plain->Connected();
    }));
    // The fixture's list owns the connection and the Client refers to it, so it has to be stored
    // before it is wrapped.
    clients_.push_back(std::move(plain));
    Client client(*clients_.back());
    Fields login = LoginFields(fixture::kGuest, "");
    login.push_back({102, "Guest"});
    client.Send(kHello + Transaction(107, 1, login));
    EXPECT_EQ(client.Receive(8), kHelloAnswer);
    ASSERT_TRUE(ReadTransaction(client).complete);
    ASSERT_TRUE(ReadTransaction(client).complete);

    // The stop goes to server slots and not to the peer's own, so the client's connection should
    // be left alone.
    USlotManager::BroadcastMessageToType(kSlotTypeServer, CSlotMessage(kMsgStop, 0, ""));
    // New connections must be refused before the old one is tried; otherwise the reply below could
    // come while the server was still running.
    EXPECT_TRUE(WaitUntil([port] { return !quortest::PlainClient(port).Connected(); }));
    client.Send(Transaction(500, 2, {}));
    const Received reply = ReadTransaction(client);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.id, 2u);
}

TEST_F(HotlinePeerTest, HotlineFoldersResolveUnderTheUsersRoot) {
    // Parents come before their children, because _mkdir creates one level at a time.
    for (const char* folder : {"Files", "Files\\a", "Files\\a\\b"}) _mkdir(folder);
    quortest::WriteFileBytes("Files\\a\\f.txt", "x");
    Client client = Greeted();
    Fields login = LoginFields(fixture::kGuest, "");
    login.push_back({102, "Guest"});
    client.Send(Transaction(107, 1, login));
    ASSERT_TRUE(ReadTransaction(client).complete);
    ASSERT_TRUE(ReadTransaction(client).complete);
    ASSERT_TRUE(WaitUntil([] { return UUserlist::GetUsers().size() == 1; }));
    const std::uint32_t slot = OnlyUser();

    struct Case {
        const char* name;
        StringVector components;
        std::string folder;  // or the failure's text
        bool fails;
    };
    // The path is given as a list of names. "a:" and "b*" lose the characters that names can't
    // have and so lead to the same folder as "a" and "b". In the failing rows the third value is
    // the expected error text.
    const Case cases[] = {
        {"empty path: the root, which shows no name", {}, "", false},
        {"two folders", {"a", "b"}, "b", false},
        {"invalid characters dropped", {"a:", "b*"}, "b", false},
        {"a file", {"a", "f.txt"}, "Subitem is not a folder", true},
        {"missing", {"a", "none"}, "No subitems with that name found", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UHotline::CHotlinePath path(c.components);
        if (c.fails) {
            EXPECT_EQ(quortest::ThrownMessage([&] { UHotline::ResolveHotlineFolder(slot, path); }), c.folder);
            continue;
        }
        const CSharedPtr<UNS::CFolder> folder(UHotline::ResolveHotlineFolder(slot, path));
        // Stops the test before the name is read through a null pointer.
        ASSERT_NE(folder.Get(), nullptr);
        EXPECT_EQ(folder->GetName(), c.folder);
    }
}

TEST_F(HotlinePeerTest, QuitDisconnectAndStopMessagesEndTheConnection) {
    for (const std::uint32_t code : {kMsgQuitting, UUserlist::kMsgDisconnect, kMsgStop}) {
        SCOPED_TRACE(code);
        Client client = Greeted();
        Fields login = LoginFields(fixture::kGuest, "");
        login.push_back({102, "Guest"});
        client.Send(Transaction(107, 1, login));
        ASSERT_TRUE(ReadTransaction(client).complete);
        ASSERT_TRUE(ReadTransaction(client).complete);
        ASSERT_TRUE(WaitUntil([] { return UUserlist::GetUsers().size() == 1; }));
        USlotManager::SendMessage(OnlyUser(), CSlotMessage(code, 0, ""));
        // 'quii' and 'disc' tell the client why first.
        if (code != kMsgStop) EXPECT_EQ(ReadTransaction(client).type, 111u);
        EXPECT_TRUE(client.SeesClose());
        // The next round waits for a list of exactly one user. Without this wait it could take the
        // one who is leaving for the new one.
        EXPECT_TRUE(WaitUntil([] { return UUserlist::GetUsers().empty(); }));
    }
}


TEST_F(HotlineDispatchTest, ChatLinesReachEveryMemberWithTheSpeakersName) {
    User alice = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice");
    User bob = LogIn(fixture::kGuest, "", "Guest");
    // Two chat lines in one send; field 109 with the value 1 makes the second an emote. Neither
    // names a chat, so both go to the public one.
    bob.client.Send(Transaction(105, 2, {{101, "hi\nthere"}}) + Transaction(105, 3, {{101, "waves"}, {109, Word16(1)}}));
    // The speaker gets both lines as well, in the same order as the other member.
    for (Client* client : {&alice.client, &bob.client}) {
        const Received plain = NextOfType(*client, 106);
        ASSERT_TRUE(plain.complete);
        EXPECT_EQ(plain.flags, 0u);
        EXPECT_EQ(Number(plain.fields.at(114)), 0u);
        // The line starts with "\r", and the "\n" inside it reaches clients as "\r" too.
        EXPECT_EQ(plain.fields.at(101), "\r<Guest> hi\rthere");
        const Received emote = NextOfType(*client, 106);
        ASSERT_TRUE(emote.complete);
        EXPECT_EQ(emote.fields.at(101), "\r>>> Guest waves");
    }
    // A successful chat line has no reply: the keep-alive's comes next.
    bob.client.Send(Transaction(500, 4, {}));
    const Received next = ReadTransaction(bob.client);
    EXPECT_EQ(next.id, 4u);
}

TEST_F(HotlineDispatchTest, RequestsWithoutThePrivilegeGetAnErrorReply) {
    User plain = LogIn(fixture::kPlain, fixture::kPlainPassword, "Plain");
    // Each type number serves as the request ID as well, which ties the reply to its case. The
    // text and the target are filled in, so a missing field can't be the cause of the refusal.
    for (const std::uint32_t type : {105u, 108u, 110u, 355u}) {
        SCOPED_TRACE(type);
        plain.client.Send(Transaction(static_cast<std::uint16_t>(type), type, {{101, "x"}, {103, plain.hotlineID}}));
        const Received reply = ReadTransaction(plain.client);
        ASSERT_TRUE(reply.complete);
        EXPECT_EQ(reply.id, type);
        EXPECT_EQ(reply.error, 1u);
        EXPECT_EQ(reply.fields.at(100).rfind("Privilege needed: ", 0), 0u);
    }
}

TEST_F(HotlineDispatchTest, PrivateMessageBroadcastAndDisconnect) {
    User alice = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice");
    User bob = LogIn(fixture::kGuest, "", "Guest");
    // Field 103 names the receiver in the request and the sender in the notification, which is why
    // the two IDs differ below.
    alice.client.Send(Transaction(108, 2, {{103, bob.hotlineID}, {101, "one\rtwo"}, {214, "quo\rted"}}));
    // Replies carry the type 0, so asking for that type passes over notifications that come in
    // between.
    EXPECT_EQ(NextOfType(alice.client, 0).id, 2u);
    const Received message = NextOfType(bob.client, 104);
    ASSERT_TRUE(message.complete);
    EXPECT_EQ(message.fields, (std::map<std::uint32_t, std::string>{
                                  {101, "one\rtwo"}, {102, "Alice"}, {103, alice.hotlineID}, {214, "quo\rted"}}));

    alice.client.Send(Transaction(355, 3, {{101, "Server\rnote"}}));
    EXPECT_EQ(NextOfType(alice.client, 0).id, 3u);
    for (Client* client : {&alice.client, &bob.client}) {
        const Received broadcast = NextOfType(*client, 104);
        ASSERT_TRUE(broadcast.complete);
        // A broadcast reaches its sender too and carries the text alone, with no name or ID of who
        // sent it.
        EXPECT_EQ(broadcast.fields, (std::map<std::uint32_t, std::string>{{101, "Server\rnote"}}));
    }

    // The kick's text reaches the target in 101 along with Alice's name in 102, and then the
    // connection closes.
    alice.client.Send(Transaction(110, 4, {{103, bob.hotlineID}, {101, "bye"}}));
    EXPECT_EQ(NextOfType(alice.client, 0).id, 4u);
    const Received gone = NextOfType(bob.client, 111);
    ASSERT_TRUE(gone.complete);
    EXPECT_EQ(gone.fields, (std::map<std::uint32_t, std::string>{{101, "bye"}, {102, "Alice"}}));
    EXPECT_TRUE(bob.client.SeesClose());
}

TEST_F(HotlineDispatchTest, AProtectedUserIsNotKickedAndTheServersKickHasNoName) {
    User alice = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice");
    User guest = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Carol");
    // The refusal below depends on this privilege, which comes with the admin account that Carol
    // uses here.
    ASSERT_EQ(UUserlist::GetPrivilege(guest.slot, "cannot-be-kicked"), "yes");
    alice.client.Send(Transaction(110, 2, {{103, guest.hotlineID}}));
    const Received refused = NextOfType(alice.client, 0);
    EXPECT_EQ(refused.error, 1u);
    EXPECT_EQ(refused.fields.at(100), "Target has privilege: cannot-be-kicked");

    // The same user is now disconnected with 0 in place of a user's slot. The privilege doesn't
    // stop this, and the notice has no field 102.
    UUserlist::Disconnect(0, guest.slot, "");
    const Received gone = NextOfType(guest.client, 111);
    EXPECT_EQ(gone.fields, (std::map<std::uint32_t, std::string>{{101, ""}}));
    EXPECT_TRUE(guest.client.SeesClose());
}

TEST_F(HotlineDispatchTest, AnUnknownTypeIsLoggedWithItsFieldsInOrderAndAnsweredEmpty) {
    User alice = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice");
    // Sent as 103, 101, 101 and logged as 101 101 103: the numbers are sorted and repeats are
    // kept.
    alice.client.Send(Transaction(999, 5, {{103, Word16(1)}, {101, "a"}, {101, "b"}}));
    const Received reply = ReadTransaction(alice.client);
    EXPECT_EQ(reply.id, 5u);
    EXPECT_EQ(reply.error, 0u);
    EXPECT_TRUE(reply.fields.empty());
    EXPECT_FALSE(
        recorder().WithMessage("Received unknown command ID #999 with the following objects: 101 101 103 ").empty());
}

TEST_F(HotlineDispatchTest, AccountsReloadedAfterTheAccountWentAwayReportsAndEndsTheConnection) {
    User alice = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice");
    // A one-step client gets no access notice: the keep-alive's reply is next.
    USlotManager::SendMessage(alice.slot, CSlotMessage(UAccountManager::kMsgAccountsChanged, 0, ""));
    // Proves two things: the first message sent nothing to the client, and the connection survived
    // it while the account still existed.
    alice.client.Send(Transaction(500, 3, {}));
    EXPECT_EQ(ReadTransaction(alice.client).id, 3u);

    // With the account gone, handling the same message fails. The error is reported to the client
    // as a 104 before the connection ends.
    UKernel::DeletePath(base_.Join("accounts") + "/" + fixture::kAdmin);
    USlotManager::SendMessage(alice.slot, CSlotMessage(UAccountManager::kMsgAccountsChanged, 0, ""));
    const Received report = ReadTransaction(alice.client);
    EXPECT_EQ(report.type, 104u);
    // The text is compared up to the colon; what follows is the cause of the failure and is not
    // checked.
    EXPECT_EQ(report.fields.at(101).rfind("Exception caught while handling slot message acco: ", 0), 0u);
    EXPECT_TRUE(alice.client.SeesClose());
}

TEST_F(HotlineDispatchTest, KeepAliveGetsABareReplyAndBadChatOptionsEndTheConnection) {
    User alice = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice");
    alice.client.Send(Transaction(500, 9, {}));
    // The whole reply, byte for byte: flags 1, type 0, the request's ID, error 0, twice the size
    // 2, and the field count 0 that makes up those two bytes. That is 20 bytes of header and 2 of
    // data.
    EXPECT_EQ(alice.client.Receive(22), Word16(1) + Word16(0) + Word32(9) + Word32(0) + Word32(2) + Word32(2) + Word16(0));
    // Field 109 is given 3 bytes where a 2-byte word is used elsewhere. Even on a keep-alive this
    // ends the connection instead of giving an error reply.
    alice.client.Send(Transaction(500, 10, {{109, "abc"}}));
    EXPECT_TRUE(alice.client.SeesClose());
}

TEST_F(HotlineDispatchTest, CommandOutputGoesToTheSenderAsOneChatLine) {
    User alice = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice");
    struct Case {
        const char* name;
        UHotline::CChatCommandRunner runner;
        const char* expected;  // nullptr: nothing sent
    };
    // The output becomes one line with "\r" in front and between its parts. Output of nothing but
    // blanks is dropped, and a runner that throws gives a fixed text which doesn't reveal the
    // exception's own.
    const std::vector<Case> cases{
        {"two lines", [](std::uint32_t, const std::string&) { return std::string("first\nsecond"); }, "\rfirst\rsecond"},
        {"only blanks", [](std::uint32_t, const std::string&) { return std::string(" \n\t\r"); }, nullptr},
        {"throws", [](std::uint32_t, const std::string&) -> std::string { throw std::runtime_error("no"); },
         "\r*** Command failed"},
    };
    std::uint32_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UHotline::InstallChatCommandRunner(c.runner);
        // Each case uses two IDs, the first being 11 for the command and 12 for the keep-alive
        // that follows it.
        id += 2;
        alice.client.Send(Transaction(105, id - 1, {{101, "/cmd"}, {114, Word32(0)}}) + Transaction(500, id, {}));
        if (c.expected != nullptr) {
            const Received line = ReadTransaction(alice.client);
            EXPECT_EQ(line.type, 106u);
            EXPECT_EQ(line.fields.at(101), c.expected);
            EXPECT_EQ(Number(line.fields.at(114)), 0u);
        }
        // The keep-alive's answer must come straight after the line, or at once if none is
        // expected, so an extra line or a reply to the command would fail here.
        EXPECT_EQ(ReadTransaction(alice.client).id, id);
    }
}

TEST_F(HotlineDispatchTest, SlotMessagesBecomeTheirNotifications) {
    User alice = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice");
    User bob = LogIn(fixture::kGuest, "", "Guest");
    // Waiting for this shows that Alice's client has been told of Bob, which his later 'part'
    // needs. It also takes the notification off the stream, where it would be mistaken for the
    // first case's.
    ASSERT_EQ(NextOfType(alice.client, 301).fields.at(102), "Guest");
    const std::string b = std::to_string(bob.slot);
    const std::string a = std::to_string(alice.slot);
    const UUserlist::CUser robert({{"name", "Robert"}, {"icon", "5"}}, {});
    const UUserlist::CUser invisible({{"name", "Unseen"}}, {{"invisible", "yes"}});
    using FieldMap = std::map<std::uint32_t, std::string>;
    struct Case {
        const char* name;
        CSlotMessage message;
        std::uint32_t type;
        FieldMap fields;
    };
    // The order matters, because the rows share one connection. Those that expect the name "Guest"
    // come before "chge" renames him for this client, and "part" takes him off its table. The last
    // row uses a slot that nobody has and gets the error text as a 104.
    const std::vector<Case> cases{
        {"bcst", CSlotMessage(UUserlist::kMsgBroadcast, 0, "a\nb"), 104, {{101, "a\rb"}}},
        {"hltf", CSlotMessage(MakeFourCharCode("hltf"), 7, "failed\n"), 104, {{101, "failed\r"}}},
        {"msg ", CSlotMessage(UUserlist::kMsgPrivate, bob.slot, "x\ny", {{"quote", "q\n"}}), 104,
         {{101, "x\ry"}, {102, "Guest"}, {103, bob.hotlineID}, {214, "q\r"}}},
        {"chat", CSlotMessage(kMsgChat, 3, List({b, "a\nb"}), {{"emote", "0"}}), 106,
         {{101, "\r<Guest> a\rb"}, {114, Word32(3)}}},
        {"cuiv", CSlotMessage(kMsgChatUserInvited, 3, a + " " + b), 106,
         {{101, "\r>>>>>> User Guest invited by user Alice"}, {114, Word32(3)}}},
        {"cuid", CSlotMessage(kMsgChatDeclined, 3, b), 106,
         {{101, "\r>>>>>> User Guest declined invitation to chat"}, {114, Word32(3)}}},
        {"cjoi", CSlotMessage(kMsgChatJoin, 3, b), 117,
         {{102, "Guest"}, {103, bob.hotlineID}, {104, Word16(0)}, {112, Word16(0)}, {114, Word32(3)}}},
        {"cpar", CSlotMessage(kMsgChatPart, 3, List({b, ""})), 118, {{103, bob.hotlineID}, {114, Word32(3)}}},
        {"csub", CSlotMessage(kMsgChatSubject, 3, List({b, "New subject"})), 119,
         {{114, Word32(3)}, {115, "New subject"}}},
        {"cinv", CSlotMessage(kMsgChatInvite, 3, b), 113, {{102, "Guest"}, {103, bob.hotlineID}, {114, Word32(3)}}},
        {"quep", CSlotMessage(MakeFourCharCode("quep"), 77, "2"), 211, {{107, Word32(77)}, {116, Word32(2)}}},
        {"chge", CSlotMessage(UUserlist::kMsgChange, bob.slot, robert.Describe()), 301,
         {{102, "Robert"}, {103, bob.hotlineID}, {104, Word16(5)}, {112, Word16(UHotline::GetUserFlags(robert))}}},
        {"part", CSlotMessage(MakeFourCharCode("part"), bob.slot, ""), 302, {{103, bob.hotlineID}}},
        {"msg  from a user gone", CSlotMessage(UUserlist::kMsgPrivate, 999999, "x"), 104,
         {{101, "Exception caught while handling slot message msg : Can't get attribute: no such slot ID"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Silent messages come first, so a following keep-alive proves them silent.
        USlotManager::SendMessage(alice.slot, CSlotMessage(kMsgChatJoin, 3, a));
        // Leaving the public chat, 'relo' and the arrival of an invisible user send nothing, and
        // neither does the news of Alice's own join above.
        USlotManager::SendMessage(alice.slot, CSlotMessage(kMsgChatPart, 0, b + " x"));
        USlotManager::SendMessage(alice.slot, CSlotMessage(MakeFourCharCode("relo"), 0, ""));
        USlotManager::SendMessage(alice.slot, CSlotMessage(UUserlist::kMsgJoin, bob.slot + 1000, invisible.Describe()));
        USlotManager::SendMessage(alice.slot, c.message);
        const Received notification = ReadTransaction(alice.client);
        ASSERT_TRUE(notification.complete);
        EXPECT_EQ(notification.flags, 0u);
        EXPECT_EQ(notification.type, c.type);
        FieldMap fields = notification.fields;
        // Fields 107, 114 and 116 hold numbers. They are rewritten as four bytes on both sides, so
        // the comparison is of their values and not of the width they were sent in.
        for (auto& field : fields)
            if (field.first == 114 || field.first == 107 || field.first == 116) field.second = Word32(Number(field.second));
        EXPECT_EQ(fields, c.fields);
    }
    // Bob was taken off the table: a second 'part' says nothing.
    USlotManager::SendMessage(alice.slot, CSlotMessage(MakeFourCharCode("part"), bob.slot, ""));
    // The keep-alive's reply coming next shows that the repeated 'part' was silent.
    alice.client.Send(Transaction(500, 50, {}));
    EXPECT_EQ(ReadTransaction(alice.client).id, 50u);

    // Unseen got an ID but was never announced: its 'part' says nothing either.
    USlotManager::SendMessage(alice.slot, CSlotMessage(MakeFourCharCode("part"), bob.slot + 1000, ""));
    alice.client.Send(Transaction(500, 51, {}));
    EXPECT_EQ(ReadTransaction(alice.client).id, 51u);

    // Both messages are queued one after the other, but it isn't fixed whether the peer takes them
    // together.
    USlotManager::SendMessage(alice.slot, CSlotMessage(kMsgQuitting, 0, "Stopping"));
    USlotManager::SendMessage(alice.slot, CSlotMessage(UUserlist::kMsgBroadcast, 0, "after"));
    const Received quit = ReadTransaction(alice.client);
    EXPECT_EQ(quit.type, 111u);
    EXPECT_EQ(quit.fields, (FieldMap{{101, "Stopping"}}));
    // A message taken in the same batch as 'quii' is still sent; one taken later is not.
    const Received after = ReadTransaction(alice.client);
    // Either outcome passes: the broadcast followed by the close, or the close at once.
    if (after.complete) {
        EXPECT_EQ(after.type, 104u);
        EXPECT_TRUE(alice.client.SeesClose());
    }
}

// A user who speaks, sends or invites and leaves at once is gone from the
// list before the other peers get to the message: the line still comes,
// under the name the client was told, and never as a server error.
TEST_F(HotlineDispatchTest, WhatAUserSaidJustBeforeLeavingKeepsTheirName) {
    User alice = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice");
    const std::uint32_t gone = alice.slot + 5000;  // told of, but no longer listed
    const std::string g = std::to_string(gone);
    // The join message carries the whole description, so the client's table learns the name
    // "Ghost" although the user list has no such slot.
    USlotManager::SendMessage(alice.slot, CSlotMessage(UUserlist::kMsgJoin, gone,
                                                       UUserlist::CUser({{"name", "Ghost"}}, {}).Describe()));
    // The client's ID for the user is given out by the server, so it is read from the notification
    // instead of assumed.
    const std::string ghostID = NextOfType(alice.client, 301).fields.at(103);
    using FieldMap = std::map<std::uint32_t, std::string>;
    // Each row pairs a slot message from the absent user with the type and fields expected from
    // it. The name can come only from what this client was told earlier.
    const std::vector<std::pair<CSlotMessage, std::pair<std::uint32_t, FieldMap>>> cases{
        {CSlotMessage(kMsgChat, 0, List({g, "bye"}), {{"emote", "0"}}), {106, {{101, "\r<Ghost> bye"}, {114, Word32(0)}}}},
        {CSlotMessage(UUserlist::kMsgPrivate, gone, "later"), {104, {{101, "later"}, {102, "Ghost"}, {103, ghostID}}}},
        {CSlotMessage(kMsgChatInvite, 3, g), {113, {{102, "Ghost"}, {103, ghostID}, {114, Word32(3)}}}},
        {CSlotMessage(kMsgChatDeclined, 3, g), {106, {{101, "\r>>>>>> User Ghost declined invitation to chat"}, {114, Word32(3)}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(FourCharCodeToString(c.first.msg));
        USlotManager::SendMessage(alice.slot, c.first);
        const Received notification = ReadTransaction(alice.client);
        ASSERT_EQ(notification.type, c.second.first);
        FieldMap fields = notification.fields;
        // Asking for the count first matters: indexing a map adds a missing key, and the private
        // message has no field 114.
        if (fields.count(114)) fields[114] = Word32(Number(fields[114]));
        EXPECT_EQ(fields, c.second.second);
    }
    // Once the client was told the user left, the name is unknown again.
    USlotManager::SendMessage(alice.slot, CSlotMessage(MakeFourCharCode("part"), gone, ""));
    // Reading the 302 first shows that the user has left this client's table, so the next message
    // has neither the list nor the table to take a name from.
    EXPECT_EQ(NextOfType(alice.client, 302).fields.at(103), ghostID);
    USlotManager::SendMessage(alice.slot, CSlotMessage(UUserlist::kMsgPrivate, gone, "x"));
    EXPECT_EQ(ReadTransaction(alice.client).fields.at(101),
              "Exception caught while handling slot message msg : Can't get attribute: no such slot ID");
}

// The speaker's name is kept from line to line, and a change of it is
// seen from the next line on.
TEST_F(HotlineDispatchTest, ChatLinesNameTheSpeakerAsTheyAreNow) {
    User alice = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice");
    User bob = LogIn(fixture::kGuest, "", "Guest");
    // Looks for the next chat line and passes over other types, such as the notice of Bob's
    // arrival.
    auto nextLine = [&alice] { return NextOfType(alice.client, 106).fields.at(101); };
    bob.client.Send(Transaction(105, 1, {{101, "one"}}));
    EXPECT_EQ(nextLine(), "\r<Guest> one");
    bob.client.Send(Transaction(105, 2, {{101, "two"}}));
    // Reading this line before the rename makes sure that it was already handled under the old
    // name; otherwise the two could overlap.
    EXPECT_EQ(nextLine(), "\r<Guest> two");
    // The name is changed straight in the user list, so the peers have to notice it without a
    // request from Bob's client.
    UUserlist::SetUserName(bob.slot, "Renamed");
    bob.client.Send(Transaction(105, 3, {{101, "three"}}));
    EXPECT_EQ(nextLine(), "\r<Renamed> three");
}

}  // namespace
