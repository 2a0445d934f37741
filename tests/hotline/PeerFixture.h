/*
 * Runs real peers inside the test process and drives them over loopback sockets. Each test gets a
 * temporary folder with statistics, agreement and accounts, and a listener on a free port. Connect
 * accepts one connection by pumping the listener and hands it to a new peer, Greeted adds the
 * handshake, and LogIn or LogInTwoStep goes on until the user list shows the user. The services
 * are process-wide state, so users must be gone before a test ends, and derived fixtures have to
 * call the base SetUp and TearDown.
 */
#pragma once

// A Hotline client written from the wire format alone, and peers over
// connections accepted on 127.0.0.1, logging in against the test accounts.

#include <winsock2.h>
#undef SendMessage  // the slot manager's, not the window message call

#include <direct.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hotline/AccessBits.h"
#include "hotline/ChatCommandHook.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlineUserIDs.h"
#include "hotline/HotlineFolder.h"
#include "hotline/HotlinePeer.h"
#include "hotline/HotlineServer.h"
#include "kernel/core/Options.h"
#include "kernel/core/PathBase.h"
#include "kernel/platform/FileServices.h"
#include "kernel/object/Shared.h"
#include "kernel/slots/SlotManager.h"
#include "ns/Item.h"
#include "kernel/slots/SlotMessage.h"
#include "kernel/text/WordLists.h"
#include "platform/win32/TCPSocket.h"
#include "services/ACLManager.h"
#include "services/AccountManager.h"
#include "services/AgreementManager.h"
#include "services/Chat.h"
#include "services/ChatManager.h"
#include "services/Statistics.h"
#include "services/UserArrival.h"
#include "services/UserLookupService.h"
#include "services/UserMessages.h"
#include "services/Userlist.h"
#include "tests/e2e/clients/HotlineClient.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/services/support/AccountFixture.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace quortest::hotlinepeer {

namespace fixture = quortest::accounts;
using UHotline::CHotlinePeer;

// An inline variable is one object for the whole program, however many test files include this
// header.
inline const quortest::WinsockForTests winsock;

// Beside the fixture's accounts: one whose users keep the names they give.
inline constexpr char kAnyName[] = "anyname";
inline constexpr char kAnyNamePassword[] = "anyname-secret";

// The client side of the protocol, shared with the end-to-end tests.
using namespace quortest::hotlineclient;

// Peers over connections accepted on 127.0.0.1 from a listener of the
// test, logging in against the fixture's accounts.
class HotlinePeerTest : public quortest::RecordingLogTest {
protected:
    static void SetUpTestSuite() {
        quortest::BecomeKernelThread();
        // Several suites share one process, so the chats are set up only by the first one to find
        // none.
        if (UChatManager::GetChatIDs().empty()) UChatManager::Init();
        UUserlist::InstallUserLookup();
    }

    void SetUp() override {
        RecordingLogTest::SetUp();
        UPathBase::Init();
        // The relative names land in the temporary folder because inBase_ was constructed before
        // SetUp runs. The file has to exist before Load reads it.
        quortest::WriteFileBytes("Statistics.xml", "<vek></vek>\n");
        UStatistics::Load();
        quortest::WriteFileBytes("Agreement.txt", "First line\nSecond line\n");
        fixture::WriteAccountsFolder(accounts_);
        fixture::WriteAccount(accounts_, kAnyName,
                              fixture::UserDataXML(std::string("method=\"plain\" value=\"") + kAnyNamePassword + "\"",
                                                   "use-any-name=\"yes\"", "account-name=\"Any\""));
        CXMLSimple::Entries configuration;
        // Points the account manager at the folder just written, so the accounts must be on disk
        // before the Reload below.
        configuration.emplace("vek-accounts", CXML::Attributes{{"base-directory", accounts_}});
        UAccountManager::Reload(configuration);
        UAgreementManager::Reload({});
        UOptionsManager::Reload({});
        UACLManager::ReadOptions();

        port_ = quortest::FreeTcpPort();
        // The handler is in place before listening starts. It runs while Connect pumps the server
        // socket and leaves the accepted connection in accepted_.
        listener_.onMessage = [this](int message) {
            if (message == CTCPSocketInt::kConnectionPending) accepted_.reset(server_.Accept());
        };
        server_.AddListener(&listener_);
        server_.Open();
        server_.Listen(CInternetAddress(quortest::Loopback(port_), 0), SOMAXCONN, true);
    }

    void TearDown() override {
        // Closing the clients makes the peers end and take their users off the list. That is
        // awaited before the accounts are emptied, since the peers run on threads of their own.
        for (auto& client : clients_) client->Close();
        EXPECT_TRUE(WaitUntil([] { return UUserlist::GetUsers().empty(); })) << "users left behind";
        EXPECT_TRUE(UChatManager::GetUsers(0).empty());
        UAccountManager::Reload({});
        ULog::ClearThreadName();
        RecordingLogTest::TearDown();
    }

    static bool WaitUntil(const std::function<bool()>& done) {
        return quortest::WaitUntil(done, std::chrono::seconds(5));
    }

    // A client connected to a new peer thread.
    Client Connect(const CHotlinePeer::CTimeLimits& limits = CHotlinePeer::CTimeLimits()) {
        // Cleared first, so that the wait below can only be satisfied by the connection made here.
        accepted_.reset();
        clients_.push_back(std::make_unique<quortest::PlainClient>(port_));
        EXPECT_TRUE(clients_.back()->Connected());
        // The accept happens in a socket message, which is delivered only while this thread pumps.
        EXPECT_TRUE(quortest::PumpUntil(server_, [this] { return accepted_ != nullptr; }));
        auto listener = std::make_shared<const UHotline::CListenerShare>(UHotline::CListenerShare{
            {{"protocol", "hotline"}, {"port", std::to_string(port_)}}, banner_.url, banner_.fileName, banner_.bytes});
        // The peer takes over the socket, which leaves accepted_ empty. Shortened limits reach the
        // peer by this route.
        CHotlinePeer::Launch(std::make_unique<CHotlinePeer>(std::move(listener), std::move(accepted_), limits));
        return Client(*clients_.back());
    }

    Client Greeted() {
        Client client = Connect();
        client.Send(kHello);
        EXPECT_EQ(client.Receive(8), kHelloAnswer);
        return client;
    }

    static std::uint32_t OnlyUser() {
        const auto users = UUserlist::GetUsers();
        EXPECT_EQ(users.size(), 1u);
        // An empty list yields slot 0 after the failed expectation, so begin is never dereferenced
        // on it.
        return users.empty() ? 0 : users.begin()->first;
    }

    quortest::TempFolder base_;
    // Declared after base_, which it needs at construction, and therefore destroyed before the
    // folder is removed.
    quortest::CurrentDirectory inBase_{base_.Path()};
    const std::string accounts_ = base_.Join("accounts");
    std::uint16_t port_ = 0;
    CTCPSocket server_;
    quortest::SocketRecorder listener_;
    std::unique_ptr<CTCPSocketInt> accepted_;
    // Held by pointer so that a client stays at its address when the vector grows.
    std::vector<std::unique_ptr<quortest::PlainClient>> clients_;
    // What the listener gives the peers that Connect starts.
    struct Banner {
        std::string url, fileName, bytes;
    } banner_;
};

inline std::string List(const StringVector& words) {
    std::string list;
    FormatList(words, list);
    return list;
}

// Sends the request and reads up to its reply, past any notification.
inline Received RequestReply(Client& client, std::uint16_t type, std::uint32_t id, const Fields& fields) {
    client.Send(Transaction(type, id, fields));
    for (int n = 0; n < 20; ++n) {
        const Received task = ReadTransaction(client);
        // Returns on a broken read as well as on the reply, which is recognised by flags of 1
        // together with the request's id. Skipped transactions are lost to the test, and after 20
        // of them an empty result comes back.
        if (!task.complete || (task.flags == 1 && task.id == id)) return task;
    }
    return {};
}

class HotlineDispatchTest : public HotlinePeerTest {
protected:
    struct User {
        Client client;
        std::uint32_t slot;
        std::string hotlineID;
    };

    User LogIn(const char* login, const char* password, const std::string& name) {
        // Counted before connecting, because the peer may add the user at any moment once the
        // login is sent.
        const std::size_t before = UUserlist::GetUsers().size();
        Client client = Greeted();
        Fields fields = LoginFields(login, password);
        fields.push_back({102, name});
        client.Send(Transaction(107, 1, fields));
        // Both answers are read here so that the test's next read starts with what follows the
        // login.
        EXPECT_TRUE(ReadTransaction(client).complete);
        EXPECT_TRUE(ReadTransaction(client).complete);  // the agreement
        return Registered(client, before, name);
    }

    // The client's user, once the list has grown past before.
    User Registered(const Client& client, std::size_t before, const std::string& name) {
        // The size must be exactly one more than before, so logins have to run one after another.
        EXPECT_TRUE(WaitUntil([before] { return UUserlist::GetUsers().size() == before + 1; }));
        std::uint32_t slot = 0;
        // The user is found by name, so names must differ within a test: of two equal ones the
        // later in the list wins, and without a match the slot stays 0.
        for (const auto& user : UUserlist::GetUsers())
            if (user.second.GetAttribute("name") == name) slot = user.first;
        return {client, slot, Word16(UHotline::SlotIdToHotlineId(slot))};
    }

    // The login without a name, then the agreement with it.
    User LogInTwoStep(const char* login, const char* password, const std::string& name) {
        const std::size_t before = UUserlist::GetUsers().size();
        Client client = Greeted();
        client.Send(Transaction(107, 1, LoginFields(login, password)));
        EXPECT_TRUE(ReadTransaction(client).complete);
        EXPECT_TRUE(ReadTransaction(client).complete);  // the agreement
        // The name goes out under a new id, 2, and brings one more reply, which has to be read
        // too. Only then is the user looked up by that name.
        client.Send(Transaction(121, 2, {{102, name}}));
        EXPECT_TRUE(ReadTransaction(client).complete);
        return Registered(client, before, name);
    }

    void TearDown() override {
        // The runner is process-wide, so one installed by a test is removed before the next test
        // starts.
        UHotline::InstallChatCommandRunner(nullptr);
        HotlinePeerTest::TearDown();
    }
};

}  // namespace quortest::hotlinepeer
