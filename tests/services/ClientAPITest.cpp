/*
 * Tests CClientAPI, the facade that carries one client's connection from the accepted socket
 * through login to departure. The fixture listens on a loopback port, accepts real connections and
 * wraps them in facades. Accounts live as files in a temporary folder, and a second logged-in
 * slot, loggedIn_, overhears what other users are told. Tests follow a facade through its checks,
 * its entry in the user list, its agreement, its waits and its cleanup. Managers for accounts,
 * agreements, options and users are shared by the whole process, so SetUp configures them and
 * TearDown resets them and checks that no user stayed behind.
 */
#include <gtest/gtest.h>

#include <winsock2.h>
#undef SendMessage  // the slot manager's, not the window message call
#include <tcl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/core/Options.h"
#include "kernel/core/PathBase.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/MD5.h"
#include "ns/transfer/FileTransferPeerManager.h"
#include "platform/win32/EventSlotWaker.h"
#include "platform/win32/TCPSocket.h"
#include "services/ACLManager.h"
#include "services/AccountManager.h"
#include "services/AgreementManager.h"
#include "services/ChatManager.h"
#include "services/ClientAPI.h"
#include "services/CreditsManager.h"
#include "services/Statistics.h"
#include "services/UserArrival.h"
#include "services/Userlist.h"
#include "tcl/wrap/TclInterp.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/services/support/AccountFixture.h"
#include "tests/services/support/BindingsProbe.h"
#include "tests/services/support/KernelLoop.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/services/support/UsersLockProbe.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fixture = quortest::accounts;
using quortest::SlotProbe;
using Codes = std::vector<std::uint32_t>;
using Facade = std::unique_ptr<CClientAPI>;

// At namespace scope because fixture members such as server_ are constructed before SetUp gets to
// run.
const quortest::WinsockForTests winsock;

// Accounts beside the fixture's: any name but none of its own; attributes
// that the connection's values override or give way to.
constexpr char kNoName[] = "noname";
constexpr char kCustom[] = "custom";
// Its account script takes the users lock on the kernel thread, as the
// `::vek::` user-list commands do.
constexpr char kLocking[] = "locking";
constexpr char kLockingPassword[] = "locking-secret";

// Takes UUserlist::gLock on the kernel thread and answers the user count.
int UsersLockCommand(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    // The lock is still held while the users are counted and is released on return. If another
    // thread held it while waiting for the kernel thread, this command would never get that far.
    Tcl_SetObjResult(interp, Tcl_NewIntObj(static_cast<int>(UUserlist::GetUsers().size())));
    return TCL_OK;
}

// Builds the password attributes of an account that stores only a digest, never the clear text.
std::string MD5(const std::string& password) {
    return "method=\"md5\" value=\"" + UMD5::GetDigest(password) + "\"";
}

// Sets the number of connections allowed from one address; an empty value loads a configuration
// without the option. ReadOptions has to follow the reload, since it is what makes the access
// manager pick the new value up.
void SetMaxConnPerIP(const std::string& value) {
    CXMLSimple::Entries configuration;
    if (!value.empty()) configuration.emplace("vek-options", CXML::Attributes{{"max-conn-per-ip", value}});
    UOptionsManager::Reload(configuration);
    UACLManager::ReadOptions();
}

// The base folder is a temporary one with the fixture's accounts in
// "accounts"; facades are made for connections accepted over 127.0.0.1 by
// a listener of the test, as a protocol server makes them.
class ClientAPITest : public quortest::RecordingLogTest {
protected:
    static void SetUpTestSuite() {
        quortest::BecomeKernelThread();
        // Chats belong to the process, not to a test, so Init runs only if no chat exists yet.
        if (UChatManager::GetChatIDs().empty()) UChatManager::Init();
    }

    void SetUp() override {
        RecordingLogTest::SetUp();
        // The member inBase_ has made the temporary folder the current one by now, so relative
        // names such as Statistics.xml end up there.
        UPathBase::Init();
        quortest::WriteFileBytes("Statistics.xml", "<vek></vek>\n");
        // Must follow the write above, which supplies the empty statistics that this reads.
        UStatistics::Load();
        fixture::WriteAccountsFolder(accounts_);
        fixture::WriteAccount(accounts_, kNoName, fixture::UserDataXML("method=\"anonymous\" value=\"\"",
                                                                       "use-any-name=\"yes\"", ""));
        // Sets values that compete with the connection's: news-source and file-root are meant to
        // win over the server's, ip and protocol to lose against the real ones. The motto has no
        // rival and just passes through.
        fixture::WriteAccount(accounts_, kCustom,
                              fixture::UserDataXML("method=\"anonymous\" value=\"\"", "",
                                                   "account-name=\"Custom\" news-source=\"own-news\" "
                                                   "file-root=\"own-files\" ip=\"10.1.1.1\" protocol=\"own\" "
                                                   "motto=\"hello\""));
        // Each load of this account runs the script, which counts itself and then calls a Tcl
        // command that takes the users lock. Only the concurrency test at the end logs in with it,
        // and that test defines both the counter and the command.
        fixture::WriteAccount(accounts_, kLocking,
                              fixture::UserDataXML(MD5(kLockingPassword), "read-chat=\"yes\"",
                                                   "account-name=\"Locking\"",
                                                   "\t<script>incr ::fixture_locking_loads; fixture_users_lock"
                                                   "</script>\n"));
        CXMLSimple::Entries configuration;
        configuration.emplace("vek-accounts", CXML::Attributes{{"base-directory", accounts_}});
        // Comes after the account files are written and points the account manager at their
        // folder; the two calls after it start each test with no agreements and no connection
        // limit.
        UAccountManager::Reload(configuration);
        UAgreementManager::Reload({});
        SetMaxConnPerIP("");

        port_ = quortest::FreeTcpPort();
        // Runs while the server's events are pumped and stores the new connection. There is room
        // for one, so each has to be fetched by Accept before the next client connects.
        listener_.onMessage = [this](int message) {
            if (message == CTCPSocketInt::kConnectionPending) accepted_.reset(server_.Accept());
        };
        // Attached before listening begins, so that no pending connection is announced without a
        // receiver.
        server_.AddListener(&listener_);
        server_.Open();
        server_.Listen(CInternetAddress(quortest::Loopback(port_), 0), SOMAXCONN, true);
        // Whatever the setup itself caused is thrown away; the tests count messages and log lines
        // from here.
        loggedIn_.Take();
        recorder().Clear();
    }

    void TearDown() override {
        // The managers outlive the test, so they go back to empty configurations before the next
        // one.
        UAccountManager::Reload({});
        UAgreementManager::Reload({});
        SetMaxConnPerIP("");
        USlotManager::PopMessages(USlotManager::kKernelSlotID);
        // Facades are local to the tests and gone by now. A user still listed means that a
        // departure did not clean up.
        EXPECT_TRUE(UUserlist::GetUsers().empty()) << "users left behind";
        EXPECT_TRUE(UChatManager::GetUsers(0).empty());
        // Constructing a facade names the calling thread for the log, and here that is the test's
        // own thread.
        ULog::ClearThreadName();
        RecordingLogTest::TearDown();
    }

    // A connection of a new client, accepted; the client stays open until
    // the test ends.
    std::unique_ptr<CTCPSocketInt> Accept() {
        // Emptied first, so that the pump below waits for this client and not for a connection
        // left from before.
        accepted_.reset();
        // Clients are kept in order of connection, so clients_.back() is the peer of the facade
        // made last. Several tests send or close through it.
        clients_.push_back(std::make_unique<quortest::PlainClient>(port_));
        EXPECT_TRUE(clients_.back()->Connected());
        EXPECT_TRUE(quortest::PumpUntil(server_, [this] { return accepted_ != nullptr; }));
        return std::move(accepted_);
    }

    // The settings that a protocol server hands to a facade. The keys "news" and "files" turn up
    // in the user list under other names, "news-source" and "file-root".
    StringMap Server() const {
        return {{"protocol", "hotline"}, {"port", ToString(static_cast<std::uint32_t>(port_))},
                {"news", "server-news"}, {"files", "server-files"}};
    }
    Facade Connect(const StringMap& server) { return std::make_unique<CClientAPI>(server, Accept()); }
    Facade Connect() { return Connect(Server()); }
    // Connects and logs in with icon 1. If the login is refused, its exception passes through and
    // the facade is destroyed on the way, so a caller can wrap the whole call in EXPECT_THROW.
    Facade LoggedIn(const std::string& login, const std::string& password, const std::string& name = "") {
        Facade facade = Connect();
        facade->Login(login, password, name, 1);
        return facade;
    }

    // Logged out, with no privilege, its slot still 'cli-' and not listed.
    static void ExpectLoggedOut(CClientAPI& facade) {
        EXPECT_FALSE(facade.IsLoggedIn());
        EXPECT_FALSE(facade.HasPrivilege(UPrivilege::kReadChat));
        EXPECT_THROW(facade.RequirePrivilege(UPrivilege::kReadChat), CClientAPI::priv_needed_error);
        EXPECT_THROW(facade.GetLogin(), std::logic_error);
        EXPECT_EQ(USlotManager::GetSlotType(facade.GetSlotID()), UUserlist::kSlotTypeClient);
        // Taken last and held only for the lookup, after the slot and privilege checks are done.
        CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
        EXPECT_FALSE(UUserlist::Exists(facade.GetSlotID()));
    }

    // Empties the listening slot and keeps only messages with this code; the others are lost. A
    // second call therefore sees only what came later, and tests also call it just to discard old
    // notices.
    std::vector<CSlotMessage> Of(std::uint32_t code) {
        std::vector<CSlotMessage> found;
        for (const CSlotMessage& message : loggedIn_.Take())
            if (message.msg == code) found.push_back(message);
        return found;
    }

    // The order is needed: the folder must exist before it can become current, and accounts_ is a
    // path inside it. Destruction runs backwards, so clients and sockets go first and the folder
    // last.
    quortest::TempFolder base_;
    quortest::CurrentDirectory inBase_{base_.Path()};
    const std::string accounts_ = base_.Join("accounts");
    quortest::BindingsProbe bindings_;
    SlotProbe loggedIn_{UUserlist::kSlotTypeLoggedIn};  // another logged-in client
    std::uint16_t port_ = 0;
    CTCPSocket server_;
    quortest::SocketRecorder listener_;
    std::unique_ptr<CTCPSocketInt> accepted_;
    std::vector<std::unique_ptr<quortest::PlainClient>> clients_;
};

TEST_F(ClientAPITest, ConstructionMakesAClientSlotNamesTheThreadAndLogsThePeer) {
    struct Case {
        StringMap server;
        std::string source;
    };
    const std::string port = ToString(static_cast<std::uint32_t>(port_));
    // The second map names neither protocol nor port. Its log source then shows an unknown
    // protocol, yet still ends with the listening port, so that part does not depend on the map.
    for (const Case& c : {Case{Server(), "hotline*" + port}, Case{{{"accounts", "other"}}, "<unknown>*" + port}}) {
        SCOPED_TRACE(c.source);
        recorder().Clear();
        std::unique_ptr<CTCPSocketInt> socket = Accept();
        // Read before the socket is handed over; after the move this pointer is null, as checked
        // below.
        const std::string peer = socket->GetPeerAddress().ToString(0);
        Facade facade = std::make_unique<CClientAPI>(c.server, std::move(socket));
        EXPECT_EQ(socket, nullptr);

        EXPECT_EQ(USlotManager::GetSlotType(facade->GetSlotID()), UUserlist::kSlotTypeClient);
        // Searching backwards from position 0 can only match at the start, so this asks whether
        // the address begins with that text.
        EXPECT_EQ(peer.rfind("127.0.0.1:", 0), 0u);
        const std::vector<quortest::LogRecord> logged = recorder().WithMessage("Connection from " + peer);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].source, c.source);
        EXPECT_EQ(logged[0].level, ULog::kLevelDebug);
        EXPECT_EQ(facade->GetAccountNamespace(), c.server.count("accounts") ? "other" : "");

        ExpectLoggedOut(*facade);
        EXPECT_EQ(quortest::TextOf<std::logic_error>([&] { facade->GetLogin(); }),
                  "Can't call GetLogin() until client has logged in");
        EXPECT_EQ(quortest::TextOf<std::logic_error>([&] { facade->GetAccount(); }),
                  "Can't call GetAccount() until client has logged in");
        EXPECT_EQ(quortest::TextOf<std::logic_error>([&] { facade->GetAgreement(); }),
                  "Can't call GetAgreement() until client has logged in");
        // Written out instead of using a helper, because the error's privilege field is checked
        // along with its text.
        try {
            facade->RequirePrivilege(UPrivilege::kKickUsers);
            ADD_FAILURE() << "privilege granted before login";
        } catch (const CClientAPI::priv_needed_error& error) {
            EXPECT_STREQ(error.what(), "Privilege needed: kick-users");
            EXPECT_EQ(error.privilege, UPrivilege::kKickUsers);
        }
        // Remembered while the facade still exists, to show afterwards that destroying it removed
        // the slot.
        const std::uint32_t slot = facade->GetSlotID();
        facade.reset();
        EXPECT_EQ(USlotManager::GetSlots().count(slot), 0u);
    }
}

TEST_F(ClientAPITest, LoginListsTheUserWithJoinAndDepartureCleansEverythingUp) {
    Facade facade = Connect();
    const std::uint32_t slot = facade->GetSlotID();
    // The icon is negative on purpose: it has to appear in the list as "-5", sign included.
    facade->Login(fixture::kAdmin, fixture::kAdminPassword, "Neo", -5);

    EXPECT_TRUE(facade->IsLoggedIn());
    EXPECT_EQ(facade->GetLogin(), fixture::kAdmin);
    EXPECT_EQ(facade->GetAccount().GetLogin(), fixture::kAdmin);
    EXPECT_TRUE(facade->HasPrivilege(UPrivilege::kKickUsers));
    facade->RequirePrivilege(UPrivilege::kKickUsers);
    EXPECT_EQ(USlotManager::GetSlotType(slot), UUserlist::kSlotTypeLoggedIn);

    const UUserlist::CUser listed = UUserlist::GetUser(slot);
    StringMap expected = facade->GetAccount().GetAttributes();
    // Starts from the account's own attributes. insert leaves keys that are already there, so an
    // account's value would stay and these fill in only what it lacks.
    expected.insert({{"login", "admin"}, {"name", "Neo"}, {"icon", "-5"}, {"account-class", ""},
                     {"ip", "127.0.0.1"}, {"protocol", "hotline"}, {"base-directory", accounts_ + "\\admin"},
                     {"news-source", "server-news"}, {"file-root", "server-files"}});
    EXPECT_EQ(listed.GetAttributes(), expected);
    EXPECT_EQ(listed.GetPrivileges(), facade->GetAccount().GetPrivileges());

    const std::vector<CSlotMessage> joins = Of(UUserlist::kMsgJoin);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].param, slot);
    // The join message carries the whole user as text; parsing it back must give the attributes
    // that are in the list.
    EXPECT_EQ(UUserlist::CUser(joins[0].data).GetAttributes(), expected);
    EXPECT_THROW(USlotManager::PopMessages(slot), std::out_of_range);  // no 'join' of its own

    const std::vector<quortest::LogRecord> records = recorder().WithMessage("127.0.0.1\tadmin\tNeo");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].facility, ULog::kFacilityConnect);
    EXPECT_EQ(records[0].level, ULog::kLevelInfo);
    EXPECT_EQ(records[0].source, "connect");
    EXPECT_EQ(UStatistics::GetStatistic(UStatistics::kCurrentlyConnectedUsers, ""), "1");

    // What the peer does next, and what its transfers leave.
    UChatManager::AddUser(0, slot);
    const std::uint32_t privateChat = UChatManager::CreateChat(slot);
    UFileTransferPeerManager::UpdateTransfer(slot, 9, {"file", false, 50});
    // Taken before the facade goes, because the part message must carry this description and the
    // list entry will no longer exist.
    const std::string description = UUserlist::GetUser(slot).Describe();
    loggedIn_.Take();

    facade.reset();
    const std::vector<CSlotMessage> parts = Of(UUserlist::kMsgPart);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].param, slot);
    EXPECT_EQ(parts[0].data, description);
    EXPECT_THROW(UUserlist::GetUser(slot), std::logic_error);
    EXPECT_EQ(USlotManager::GetSlots().count(slot), 0u);
    // Only the public chat 0 remains; the private one disappears together with its single member.
    EXPECT_EQ(UChatManager::GetChatIDs(), (Codes{0})) << "chat #" << privateChat << " outlived its member";
    EXPECT_TRUE(UFileTransferPeerManager::GetTransfers(slot).empty());
    EXPECT_EQ(UStatistics::GetStatistic(UStatistics::kCurrentlyConnectedUsers, ""), "0");
}

TEST_F(ClientAPITest, PasswordsAreCheckedAndAFailureLeavesTheClientLoggedOut) {
    struct Case {
        const char* login;
        std::string password;
        // Whether the login succeeds, and whether the account exists at all. The second decides if
        // a refusal is logged as a wrong password.
        bool accepted;
        bool known;
    };
    // The guest takes any password. "Plain-secret" differs in its capital, so case counts. For the
    // MD5 account the stored digest itself is tried and refused, which means that reading the
    // account file does not give a usable password.
    const Case cases[] = {
        {fixture::kGuest, "anything", true, true},
        {fixture::kPlain, fixture::kPlainPassword, true, true},
        {fixture::kPlain, "Plain-secret", false, true},
        {fixture::kMD5, fixture::kMD5Password, true, true},
        {fixture::kMD5, UMD5::GetDigest(fixture::kMD5Password), false, true},
        {fixture::kDisabled, "disabled-guess", false, true},
        {fixture::kTcl, fixture::kTclPassword, true, true},
        {fixture::kTcl, "tcl-guess", false, true},
        {"nobody", "nobody-secret", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " / " + c.password);
        recorder().Clear();
        loggedIn_.Take();
        Facade facade = Connect();
        std::string refusal;
        std::string detail;
        try {
            facade->Login(c.login, c.password, "", 0);
        } catch (const UAccountManager::no_such_account_error& error) {
            refusal = error.what();
            detail = error.detail;
        }
        EXPECT_EQ(facade->IsLoggedIn(), c.accepted);
        // Expected once for an existing account with a wrong password. For "nobody" there is no
        // such line, although the caller gets the same error.
        const std::string failed = std::string("Login failed for user: ") + c.login + " (wrong password)";
        const std::vector<quortest::LogRecord> failures = recorder().WithMessage(failed);
        EXPECT_EQ(failures.size(), c.accepted || !c.known ? 0u : 1u);
        if (!failures.empty()) {
            EXPECT_EQ(failures[0].level, ULog::kLevelInfo);
            EXPECT_EQ(failures[0].facility, ULog::kFacilityUser);
            EXPECT_EQ(failures[0].source, "hotline*" + ToString(static_cast<std::uint32_t>(port_)));
        }
        if (!c.accepted) {
            EXPECT_EQ(refusal, "No such account");  // unknown or wrong: one answer
            // The login shows only in the detail; the error's own text leaves it out.
            EXPECT_EQ(detail, std::string("No such account: ") + c.login);
            ExpectLoggedOut(*facade);
            EXPECT_TRUE(Of(UUserlist::kMsgJoin).empty());
        }
        // No password, right or wrong, may show up in a log line. This is a plain text search, so
        // the passwords tried must not be words that the log uses anyway: "plain" would be found
        // in the failure line through the login name.
        for (const quortest::LogRecord& record : recorder().Records())
            EXPECT_EQ(record.message.find(c.password), std::string::npos) << record.message;
    }
}

TEST_F(ClientAPITest, AuthenticateChecksThePasswordAloneAndListsNothing) {
    Facade facade = Connect();
    // The failure is logged exactly as it is for Login, and it does not spoil the connection: the
    // attempts after it still succeed.
    EXPECT_THROW(facade->Authenticate(fixture::kPlain, "wrong"), UAccountManager::no_such_account_error);
    EXPECT_EQ(recorder().WithMessage("Login failed for user: plain (wrong password)").size(), 1u);
    // Success changes nothing that can be seen from outside. There is no user, no privilege and no
    // notice until Login is called.
    facade->Authenticate(fixture::kPlain, fixture::kPlainPassword);
    ExpectLoggedOut(*facade);
    EXPECT_TRUE(Of(UUserlist::kMsgJoin).empty());
    facade->Login(fixture::kPlain, fixture::kPlainPassword, "", 0);  // the second half of a two-step login
    EXPECT_TRUE(facade->IsLoggedIn());
}

TEST_F(ClientAPITest, TheNameIsTheClientsOnlyWithUseAnyNameAndTheLoginStaysAsTyped) {
    struct Case {
        const char* login;
        const char* password;
        const char* given;
        const char* name;
    };
    // The admin may choose a name and falls back to the account's when none is given. The guest
    // may not, so "Neo" is ignored. The kNoName account has no name of its own, so an empty choice
    // stays empty.
    const Case cases[] = {
        {fixture::kAdmin, fixture::kAdminPassword, "Neo", "Neo"},
        {fixture::kAdmin, fixture::kAdminPassword, "", "Administrator"},
        {fixture::kGuest, "", "Neo", "Guest"},
        {kNoName, "", "", ""},
        {kNoName, "", "Free", "Free"},
        {"GUEST", "", "", "Guest"},  // the guest's folder, shown as typed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " as " + c.given);
        recorder().Clear();
        Facade facade = LoggedIn(c.login, c.password, c.given);
        EXPECT_EQ(facade->GetLogin(), c.login);
        EXPECT_EQ(UUserlist::GetAttribute(facade->GetSlotID(), UUserlist::kName), c.name);
        EXPECT_EQ(UUserlist::GetAttribute(facade->GetSlotID(), UUserlist::kLogin), c.login);
        EXPECT_EQ(recorder().WithMessage(std::string("127.0.0.1\t") + c.login + "\t" + c.name).size(), 1u);
    }
    // None of these can name an account folder: the empty name, the parent folder, a path with a
    // backslash and a Windows device name. Each must fail before it changes the facade's state.
    for (const char* refused : {"", "..", "a\\b", "con"}) {
        SCOPED_TRACE(refused);
        Facade facade = Connect();
        EXPECT_THROW(facade->Login(refused, "", "", 0), std::runtime_error);
        ExpectLoggedOut(*facade);
    }
}

TEST_F(ClientAPITest, TheAccountsNewsAndFilesWinButTheConnectionSetsIPAndProtocol) {
    Facade facade = LoggedIn(kCustom, "");
    const StringMap attributes = UUserlist::GetAttributes(facade->GetSlotID());
    EXPECT_EQ(attributes.at("news-source"), "own-news");
    EXPECT_EQ(attributes.at("file-root"), "own-files");
    EXPECT_EQ(attributes.at("ip"), "127.0.0.1");
    EXPECT_EQ(attributes.at("protocol"), "hotline");
    EXPECT_EQ(attributes.at("motto"), "hello");
    facade.reset();

    // Keys missing from the server's settings give empty attributes instead of an error, while
    // "files", still present, reaches the guest, who has no value of his own.
    StringMap bare = Server();
    bare.erase("protocol");
    bare.erase("news");
    facade = Connect(bare);
    facade->Login(fixture::kGuest, "", "", 0);
    EXPECT_EQ(UUserlist::GetAttribute(facade->GetSlotID(), "protocol"), "");
    EXPECT_EQ(UUserlist::GetAttribute(facade->GetSlotID(), "news-source"), "");
    EXPECT_EQ(UUserlist::GetAttribute(facade->GetSlotID(), "file-root"), "server-files");
}

TEST_F(ClientAPITest, AnAddressOverItsLimitIsRefusedAfterThePasswordAndLeftLoggedOut) {
    SetMaxConnPerIP("1");
    // Takes the only place that the limit of 1 allows, and holds it until first is reset.
    Facade first = LoggedIn(fixture::kGuest, "");
    loggedIn_.Take();
    Facade second = Connect();
    // The password is right, so the refusal comes from the limit. By then the account has been
    // checked, which is why the next lines make sure that none of its privileges stuck.
    EXPECT_THROW(second->Login(fixture::kAdmin, fixture::kAdminPassword, "", 0),
                 UACLManager::too_many_connections);
    ExpectLoggedOut(*second);
    EXPECT_FALSE(second->HasPrivilege(UPrivilege::kKickUsers));
    EXPECT_TRUE(Of(UUserlist::kMsgJoin).empty());
    EXPECT_TRUE(recorder().WithMessage("127.0.0.1\tadmin\tAdministrator").empty());

    second.reset();  // counted nothing, so releases nothing
    // Still refused after the rejected facade is gone. Had its destructor released a place, the
    // limit would have let this login in.
    EXPECT_THROW(LoggedIn(fixture::kGuest, ""), UACLManager::too_many_connections);
    first.reset();
    EXPECT_TRUE(LoggedIn(fixture::kGuest, "")->IsLoggedIn());
}

TEST_F(ClientAPITest, AListingThatFailsGivesTheCountBack) {
    SetMaxConnPerIP("1");
    Facade facade = Connect();
    // Pulls the slot away under the facade, so the login passes the password and the limit and
    // then fails while the user is being listed.
    USlotManager::DeleteSlot(facade->GetSlotID());  // the user list can't make it 'cli+'
    EXPECT_THROW(facade->Login(fixture::kGuest, "", "", 0), std::logic_error);
    EXPECT_FALSE(facade->IsLoggedIn());
    // The failed facade still exists here, so the place must have been given back by Login itself
    // and not by a destructor.
    EXPECT_TRUE(LoggedIn(fixture::kGuest, "")->IsLoggedIn());
}

TEST_F(ClientAPITest, TheCountIsReleasedForTheAddressItWasTakenForEvenWhenThePeerIsGone) {
    SetMaxConnPerIP("1");
    Facade facade = LoggedIn(fixture::kGuest, "");
    // From here on the address cannot be asked of the socket. Giving the place back works only if
    // the facade kept the address it was counted under.
    facade->GetSocket()->Close(true);  // its peer address is no longer readable
    EXPECT_THROW(facade->GetSocket()->GetPeerAddress(), std::runtime_error);
    facade.reset();
    EXPECT_TRUE(LoggedIn(fixture::kGuest, "")->IsLoggedIn());
}

TEST_F(ClientAPITest, ALoggedInClientCanNeitherLogInAgainNorTakeAnotherAccountsPrivileges) {
    // With 2 places and one taken, the last login of this test fits only if the refused second
    // Login and the Authenticate took none.
    SetMaxConnPerIP("2");
    Facade facade = LoggedIn(fixture::kGuest, "");
    loggedIn_.Take();
    EXPECT_EQ(quortest::TextOf<std::logic_error>(
                  [&] { facade->Login(fixture::kAdmin, fixture::kAdminPassword, "Neo", 0); }),
              "Can't call Login() once client has logged in");
    // Allowed even after login, but it checks a password and nothing more; the lines below confirm
    // that the guest's account, name and privileges are still in force.
    facade->Authenticate(fixture::kAdmin, fixture::kAdminPassword);
    EXPECT_EQ(facade->GetAgreementForLogin(fixture::kAdmin, "default"), "");  // admin: dont-show-agreement

    EXPECT_EQ(facade->GetLogin(), fixture::kGuest);
    EXPECT_EQ(facade->GetAccount().GetLogin(), fixture::kGuest);
    EXPECT_FALSE(facade->HasPrivilege(UPrivilege::kKickUsers));
    EXPECT_EQ(UUserlist::GetAttribute(facade->GetSlotID(), UUserlist::kName), "Guest");
    EXPECT_TRUE(Of(UUserlist::kMsgJoin).empty());
    // Counted once: the limit still lets one more in.
    EXPECT_TRUE(LoggedIn(fixture::kPlain, fixture::kPlainPassword)->IsLoggedIn());
}

TEST_F(ClientAPITest, TheAgreementIsTheAccountsThenTheServersThenTheDefault) {
    CXMLSimple::Entries configuration;
    // The agreement's text sits under the empty key, beside its name. A server chooses it by that
    // name through its "agreement" setting.
    configuration.emplace("vek-agreement", CXML::Attributes{{"name", "rules"}, {"", "Server rules."}});
    UAgreementManager::Reload(configuration);
    quortest::WriteFileBytes(accounts_ + "\\plain\\Agreement.txt", "Plain's own.");
    StringMap withRules = Server();
    withRules["agreement"] = "rules";

    // All three clients use the same server settings, so the differing results come from their
    // accounts: plain has a file of its own, guest has none and gets the server's rules, admin is
    // shown nothing.
    Facade plain = Connect(withRules);
    plain->Login(fixture::kPlain, fixture::kPlainPassword, "", 0);
    EXPECT_NE(plain->GetAgreement().find("Plain's own."), std::string::npos);
    Facade guest = Connect(withRules);
    guest->Login(fixture::kGuest, "", "", 0);
    EXPECT_NE(guest->GetAgreement().find("Server rules."), std::string::npos);
    Facade admin = Connect(withRules);
    admin->Login(fixture::kAdmin, fixture::kAdminPassword, "", 0);
    EXPECT_EQ(admin->GetAgreement(), "");  // "dont-show-agreement"

    Facade plainServer = LoggedIn(fixture::kGuest, "");
    EXPECT_EQ(quortest::TextOf<UAgreementManager::no_agreement>([&] { plainServer->GetAgreement(); }),
              "No agreement found");
    // The variant with a default turns the exception above into the given text.
    EXPECT_EQ(plainServer->GetAgreementOrDefault("default"), "default");
    // Written after the login and still found by the same client, so the text is looked up when it
    // is asked for.
    quortest::WriteFileBytes("Agreement.txt", "Base folder's.");
    EXPECT_NE(plainServer->GetAgreement().find("Base folder's."), std::string::npos);
}

TEST_F(ClientAPITest, TheAgreementForALoginNeedsNoPasswordAndLeavesTheClientLoggedOut) {
    quortest::WriteFileBytes("Agreement.txt", "Base folder's.");
    Facade facade = Connect();
    // The guest has no agreement of its own and the server names none, so the answer is the same
    // as for an empty agreement name. The default is not used while the base folder has a file.
    EXPECT_EQ(facade->GetAgreementForLogin(fixture::kGuest, "default"), UAgreementManager::GetAgreement(""));
    EXPECT_EQ(facade->GetAgreementForLogin(fixture::kAdmin, "default"), "");
    EXPECT_FALSE(facade->IsLoggedIn());
    EXPECT_THROW(facade->GetAgreementForLogin("nobody", ""), UAccountManager::no_such_account_error);
    EXPECT_THROW(facade->GetAgreementForLogin("..", ""), std::runtime_error);
    ExpectLoggedOut(*facade);
    // With the file gone nothing is left to find, and only then does the default come back. The
    // earlier answer was not kept.
    DeleteFileA("Agreement.txt");
    EXPECT_EQ(facade->GetAgreementForLogin(fixture::kGuest, "default"), "default");
}

// The Hotline peer asks for the agreement right after the login: the
// account the login loaded serves once, for that login only; any later
// call, or a call for another login, loads the account again.
TEST_F(ClientAPITest, TheAgreementRightAfterALoginUsesTheAccountItLoaded) {
    // A set command without a value reads the variable; with " 0" appended it resets it. The
    // account's script raises the counter on each load, so the counter shows when the account was
    // loaded again.
    const std::string loads = std::string("set ") + fixture::kScriptedLoads;
    UKernel::EvalTcl(loads + " 0");
    const auto ownAgreement = [](CClientAPI& facade) {
        return facade.GetAgreementForLogin(fixture::kScripted, "default").find("Scripted's own.") != std::string::npos;
    };
    Facade oneStep = LoggedIn(fixture::kScripted, fixture::kScriptedPassword);
    EXPECT_EQ(UKernel::EvalTcl(loads), "1");
    // Created after the login. The next call finds it without loading the account, so what the
    // login keeps is the account and not the agreement's text.
    quortest::WriteFileBytes(accounts_ + "\\scripted\\Agreement.txt", "Scripted's own.");
    EXPECT_TRUE(ownAgreement(*oneStep));
    EXPECT_EQ(UKernel::EvalTcl(loads), "1");
    // The kept account served the call before and is used up, so this one loads it again and the
    // count goes from 1 to 2.
    EXPECT_TRUE(ownAgreement(*oneStep));
    EXPECT_EQ(UKernel::EvalTcl(loads), "2");

    Facade twoStep = Connect();
    twoStep->Authenticate(fixture::kScripted, fixture::kScriptedPassword);
    EXPECT_EQ(UKernel::EvalTcl(loads), "3");
    // Asking for another login also ends the wait for the first: the scripted account
    // authenticated above is no longer kept, and the next call loads it again, 3 to 4.
    EXPECT_EQ(twoStep->GetAgreementForLogin(fixture::kAdmin, "default"), "");  // another login: its own
    EXPECT_TRUE(ownAgreement(*twoStep));
    EXPECT_EQ(UKernel::EvalTcl(loads), "4");
    EXPECT_FALSE(twoStep->IsLoggedIn());
}

TEST_F(ClientAPITest, SocketEventsCountAsActivityAndAPostEndsTheWait) {
    Facade facade = LoggedIn(fixture::kGuest, "");
    clients_.back()->Send("x");
    facade->WaitForEvents();
    // The away time is the visible trace of activity. Its attribute appears once something sent by
    // the client has been noticed.
    EXPECT_TRUE(UUserlist::HasAttribute(facade->GetSlotID(), UUserlist::kAwayTime));

    USlotManager::SendMessage(facade->GetSlotID(), CSlotMessage(MakeFourCharCode("test"), 0, ""));
    bool aborted = false;
    // Events are reported before the message, so the abort may take a few calls. The bound turns a
    // lost message into a failure instead of an endless loop.
    for (int waits = 0; waits < 10 && !aborted; ++waits) {
        try {
            facade->WaitForEvents();  // socket events still pending come first
        } catch (const CTCPSocketInt::AbortedException&) {
            aborted = true;
        }
    }
    EXPECT_TRUE(aborted);
}

TEST_F(ClientAPITest, TheWaitThatTellsAWakeSaysHowItEndedAndNotesOnlyTheClientsActivity) {
    Facade facade = LoggedIn(fixture::kGuest, "");
    const auto post = [&] {
        USlotManager::SendMessage(facade->GetSlotID(), CSlotMessage(MakeFourCharCode("test"), 0, ""));
    };
    // What the accept left (the socket writable) is no activity of the client's.
    post();
    while (facade->WaitForEventsOrMessage()) {
    }
    EXPECT_FALSE(UUserlist::HasAttribute(facade->GetSlotID(), UUserlist::kAwayTime));
    // The message must be taken out, or it would end the next wait as well and hide what that step
    // is about.
    facade->TakeSlotCommands();

    // A message queued before the wait ends it at once; so does one posted
    // from another thread while it waits.
    post();
    EXPECT_FALSE(facade->WaitForEventsOrMessage());
    facade->TakeSlotCommands();
    std::thread poster([&] {
        // Gives the wait below time to begin, so that the message meets a thread that is already
        // waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        post();
    });
    EXPECT_FALSE(facade->WaitForEventsOrMessage());
    poster.join();
    EXPECT_FALSE(UUserlist::HasAttribute(facade->GetSlotID(), UUserlist::kAwayTime));
    facade->TakeSlotCommands();

    // Socket events and a message both pending: the events first.
    clients_.back()->Send("x");
    // Lets the byte reach the server's side first, so that both causes are pending when the wait
    // is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    post();
    EXPECT_TRUE(facade->WaitForEventsOrMessage());
    EXPECT_TRUE(UUserlist::HasAttribute(facade->GetSlotID(), UUserlist::kAwayTime));
    EXPECT_FALSE(facade->WaitForEventsOrMessage());
    facade->TakeSlotCommands();

    // The client's close is a failure, thrown as WaitForEvents throws it.
    clients_.back()->Close();
    // Events still pending may be reported before the close is, so the wait is repeated until it
    // throws, up to 50 times.
    EXPECT_THROW(
        for (int waits = 0; waits < 50; ++waits) facade->WaitForEventsOrMessage(),
        CTCPSocketInt::RemotePeerClosingException);
}

// Before its login a client is no user: what it sends asks for no users
// lock (hundreds of connections logging in at once queued on it).
TEST_F(ClientAPITest, WhatAClientSendsBeforeItsLoginWaitsForNoUsersLock) {
    Facade facade = Connect();
    clients_.back()->Send("x");
    bool noted = false;
    // Runs the wait while the users lock is held elsewhere. If noting the client's input needed
    // the lock, the call could not finish and this would fail.
    ASSERT_TRUE(quortest::DoneWhileTheUsersLockIsHeld([&] { noted = facade->WaitForEventsOrMessage(); }))
        << "the client's input waited for the users lock";
    EXPECT_TRUE(noted);
}

TEST_F(ClientAPITest, AMessageQueuedBeforeTheWaitEndsWaitForEventsAsAnAbort) {
    Facade facade = LoggedIn(fixture::kGuest, "");
    USlotManager::SendMessage(facade->GetSlotID(), CSlotMessage(MakeFourCharCode("test"), 0, ""));
    // Uses up the socket events left from connecting, so that the second message is the only thing
    // the wait below can meet.
    while (facade->WaitForEventsOrMessage()) {
    }
    facade->TakeSlotCommands();
    USlotManager::SendMessage(facade->GetSlotID(), CSlotMessage(MakeFourCharCode("test"), 0, ""));
    // WaitForEvents has no result to tell a message by, so it throws, where WaitForEventsOrMessage
    // returns false.
    EXPECT_EQ(quortest::TextOf<CTCPSocketInt::AbortedException>([&] { facade->WaitForEvents(); }),
              "IP operation aborted: commands queued");
}

// After notices that may wait the wait dozes: it ends by itself, and a
// prompt message already queued ends it at once, after the notices.
TEST_F(ClientAPITest, AfterNoticesThatMayWaitTheWaitDozesAndAPromptMessageEndsIt) {
    Facade facade = LoggedIn(fixture::kGuest, "");
    // Sent to each logged-in slot, loggedIn_ included, which is why that one is emptied at the
    // end. The number only marks which user the notice is about.
    const auto notice = [&](std::uint32_t about) {
        USlotManager::BroadcastMessageToType(UUserlist::kSlotTypeLoggedIn,
                                             CSlotMessage(UUserlist::kMsgChange, about, ""), CSlot::EUrgency::kMayWait);
    };
    const auto taken = [&] {
        std::vector<std::uint32_t> codes;
        facade->TakeSlotCommands().ForEach([&](const CSlotCommand& command) { codes.push_back(command.message.msg); });
        return codes;
    };
    // Runs the wait on a thread of its own, so that one which never returns can be reported. True
    // means that it ended without a socket event.
    const auto waitEnds = [&] {
        std::future<bool> waited = std::async(std::launch::async, [&] { return facade->WaitForEventsOrMessage(); });
        if (waited.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the wait never ended";
            // Leaving the function is no way out here: the future comes from std::async, and its
            // destructor would block on the very wait that hangs. Ending the process at once
            // avoids that.
            std::_Exit(2);
        }
        return !waited.get();
    };
    notice(1);
    // The first notice ends the wait promptly and, once taken, puts the slot into the state where
    // later waits doze.
    while (facade->WaitForEventsOrMessage()) {
    }
    EXPECT_EQ(taken(), Codes{UUserlist::kMsgChange});
    EXPECT_TRUE(waitEnds()) << "the doze ends with nothing posted";
    EXPECT_TRUE(taken().empty());

    notice(2);
    EXPECT_TRUE(waitEnds());
    EXPECT_EQ(taken(), Codes{UUserlist::kMsgChange});
    // A notice that may wait is queued first and a prompt message second. The prompt one ends the
    // wait, and both are handed over in the order they were posted.
    notice(3);
    const std::uint32_t prompt = MakeFourCharCode("test");
    USlotManager::SendMessage(facade->GetSlotID(), CSlotMessage(prompt, 0, ""));
    EXPECT_TRUE(waitEnds());
    EXPECT_EQ(taken(), (Codes{UUserlist::kMsgChange, prompt}));
    loggedIn_.Take();
}

TEST_F(ClientAPITest, ReloadingTheAccountUpdatesTheListedUserAndKeepsWhatLoginSet) {
    Facade facade = LoggedIn(fixture::kPlain, fixture::kPlainPassword);
    // These calls change the stored account only. The facade and the user list learn of it through
    // ReloadAccount.
    UAccountManager::MergeAccountAttributes("", fixture::kPlain, {{"motto", "new"}});
    UAccountManager::MergeAccountPrivileges("", fixture::kPlain, {{"send-chat", "yes"}});
    facade->ReloadAccount();
    EXPECT_TRUE(facade->HasPrivilege(UPrivilege::kSendChat));
    const UUserlist::CUser listed = UUserlist::GetUser(facade->GetSlotID());
    EXPECT_EQ(listed.GetAttribute("motto"), "new");
    // The name and the address were put into the entry by the login, and the reload has to merge
    // around them.
    EXPECT_EQ(listed.GetAttribute("name"), "Plain");
    EXPECT_EQ(listed.GetAttribute("ip"), "127.0.0.1");
    EXPECT_TRUE(listed.HasPrivilege(UPrivilege::kSendChat));
    // Reading the notices here also clears them, so the next check covers the second reload alone.
    EXPECT_FALSE(Of(UUserlist::kMsgChange).empty());

    // Nothing changed since: the entry stays and no one is told.
    facade->ReloadAccount();
    EXPECT_TRUE(Of(UUserlist::kMsgChange).empty());
    UAccountManager::MergeAccountAttributes("", fixture::kPlain, {{"motto", "newer"}});
    facade->ReloadAccount();
    // One changed attribute gives exactly one notice.
    EXPECT_EQ(Of(UUserlist::kMsgChange).size(), 1u);
    EXPECT_EQ(UUserlist::GetAttribute(facade->GetSlotID(), "motto"), "newer");
}

// The listed user shares its privileges with the account it logged in
// with: a change of one is a change of neither the other nor a copy.
TEST_F(ClientAPITest, ChangingTheListedUsersPrivilegesLeavesTheAccountAndEarlierCopiesAsTheyWere) {
    Facade facade = LoggedIn(fixture::kPlain, fixture::kPlainPassword);
    const std::uint32_t slot = facade->GetSlotID();
    const StringMap loaded = facade->GetAccount().GetPrivileges();
    // A precondition: if the account already had this privilege, the change below would prove
    // nothing.
    ASSERT_FALSE(facade->HasPrivilege(UPrivilege::kSendChat));
    // A copy taken before the change. It is compared at the end to show that shared privileges are
    // separated before they are written.
    const UUserlist::CUser before = UUserlist::GetUser(slot);

    UUserlist::SetUserPrivilegesAndMergeAttributes(slot, {{UPrivilege::kSendChat, "yes"}}, {});
    EXPECT_TRUE(UUserlist::HasPrivilege(slot, UPrivilege::kSendChat));
    EXPECT_EQ(facade->GetAccount().GetPrivileges(), loaded);
    // The facade answers from its account and the user list from its own entry, so the same
    // privilege can differ between the two until one of them is updated.
    EXPECT_FALSE(facade->HasPrivilege(UPrivilege::kSendChat));
    EXPECT_EQ(before.GetPrivileges(), loaded);
}

// A credit waits for the users lock after its write, as under load, while
// the accounts' reload reads the file: the reload leaves the counters to the
// credit, which gives the entry the file's own, and tells no change of them.
// Every connection of a shared account reloads at once, and each change it
// told went to every user under the users lock.
TEST_F(ClientAPITest, AReloadDuringACreditsChangeLeavesTheCountersToIt) {
    Facade facade = LoggedIn(fixture::kPlain, fixture::kPlainPassword);
    const std::uint32_t slotID = facade->GetSlotID();
    // Loads the account anew on each call, so it shows when the credit has reached the file even
    // while the list entry is still waiting.
    auto inFile = [] {
        return UAccountManager::GetAccount("", fixture::kPlain).GetAttribute(UUserlist::kBytesUploaded, "");
    };
    // Declared outside the block because it must be joined after the lock is released. Joining
    // while holding the lock would wait for a thread that waits for that lock.
    std::thread credit;
    {
        CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
        credit = std::thread([&] {
            // An exception that left the thread's function would end the whole process, so it is
            // turned into a test failure here.
            try {
                UCreditsManager::Credit(slotID, 7);
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        });
        // From here the file says 7 while the credit is held up at the lock: the gap in which the
        // reload below has to behave.
        ASSERT_TRUE(quortest::WaitUntil([&] { return inFile() == "7"; }, std::chrono::seconds(10)));
        Of(UUserlist::kMsgChange);
        facade->ReloadAccount();
        EXPECT_TRUE(Of(UUserlist::kMsgChange).empty());
        // The reload read 7 from the file but left the entry empty. Had it copied the value, it
        // would also have sent a change notice, which the line above rules out.
        EXPECT_EQ(UUserlist::GetAttribute(slotID, UUserlist::kBytesUploaded), "");
    }
    credit.join();
    // With the lock free, the credit finished and brought the entry up to the file's value.
    EXPECT_EQ(UUserlist::GetAttribute(slotID, UUserlist::kBytesUploaded), "7");
    // Once it is done, a reload finds the entry as the file has it.
    Of(UUserlist::kMsgChange);
    facade->ReloadAccount();
    EXPECT_TRUE(Of(UUserlist::kMsgChange).empty());
}

// Peers log in with an account whose script takes the users lock on the
// kernel thread and join chat 0, whose "join" binding does the same,
// while other threads hold the lock, list users and come and go. Holding
// the lock across either wait would leave the kernel thread stuck on it.
TEST_F(ClientAPITest, AccountScriptsAndChatBindingsRunWithoutTheUsersLockHeld) {
    Tcl_CreateObjCommand(UKernel::GetInterp().GetInterp(), "fixture_users_lock", UsersLockCommand, nullptr, nullptr);
    UKernel::EvalTclGlobal("set ::fixture_locking_loads 0");
    bindings_.onExecType = [](const quortest::BindingsProbe::Call& call) {
        if (call.type == "join") UKernel::EvalTcl("fixture_users_lock");
    };
    // Three peers with four logins each make 12, the number expected at the end both for script
    // runs and for binding calls.
    constexpr int kPeers = 3;
    constexpr int kRounds = 4;
    // All connections are accepted before the threads start, because Accept pumps the listener and
    // changes fixture members that are not guarded against use from several threads.
    std::vector<std::vector<std::unique_ptr<CTCPSocketInt>>> connections(kPeers);
    for (auto& peer : connections)
        for (int round = 0; round < kRounds; ++round) peer.push_back(Accept());

    std::mutex failuresMutex;
    std::vector<std::string> failures;
    // Wraps a thread's body so that an exception is kept as text instead of ending the process.
    // The body is captured by value, since the wrapper outlives this call; the shared list needs
    // the mutex.
    const auto guarded = [&](std::function<void()> body) {
        return [&, body] {
            try {
                body();
            } catch (const std::exception& error) {
                std::lock_guard<std::mutex> guard(failuresMutex);
                failures.push_back(error.what());
            }
        };
    };
    // Tells the other threads when to stop: they go on as long as a peer is still at work.
    std::atomic<int> peersLeft{kPeers};
    std::vector<std::function<void()>> bodies;
    for (auto& peer : connections)
        bodies.push_back(guarded([&, server = Server()] {
            for (std::unique_ptr<CTCPSocketInt>& socket : peer) {
                // Lives for one round. Its destructor takes the user out of chat and list before
                // the next connection logs in, so departures are mixed with other peers' logins.
                CClientAPI facade(server, std::move(socket));
                facade.Login(kLocking, kLockingPassword, "", 0);
                UChatManager::AddUser(0, facade.GetSlotID());
            }
            --peersLeft;
        }));
    for (int other = 0; other < 2; ++other)
        bodies.push_back(guarded([&] {
            while (peersLeft > 0) {
                CEventSlotWaker waker;
                const std::uint32_t slot = USlotManager::CreateSlot(UUserlist::kSlotTypeClient, &waker);
                CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
                UUserlist::AddUser(slot, UUserlist::CUser({{"name", "other"}}, {}));
                UUserlist::GetUsers();
                // Sleeps with the lock held, so that logins, scripts and bindings often have to
                // wait for it. Without the pause, threads would seldom meet at the lock.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                UUserlist::RemoveUser(slot);
            }
        }));
    // Account scripts and bindings need the kernel thread, so its loop has to run while the bodies
    // do. The time limit is what makes a deadlock show.
    quortest::RunWithKernelLoop(bodies, std::chrono::seconds(60));

    // The message part is evaluated only when the check fails, and then the list holds at least
    // one text, so front() is not called on an empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(UKernel::EvalTclGlobal("set ::fixture_locking_loads"), ToString(kPeers * kRounds));
    // Just the 12 joins: users who vanish with their connection leave chat 0 without firing a
    // binding.
    EXPECT_EQ(bindings_.Calls().size(), static_cast<std::size_t>(kPeers * kRounds));
    bindings_.onExecType = [](const quortest::BindingsProbe::Call&) {};
}

}  // namespace
