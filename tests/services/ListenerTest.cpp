/*
 * Runs real listeners against a real kernel loop. A typical test writes server elements to a
 * configuration file, asks for a reload, connects over loopback as a client, then compares the
 * greetings and the recorded log lines with the expected ones. The kernel loop holds the main
 * thread, so these steps run on a worker, which learns the outcome of a reload only from the log.
 * The listener kind, the server manager and the access lists are shared by the whole process, so
 * the fixture stops the listeners and empties the lists after a test. The last test runs no loop
 * and takes the kernel slot's messages itself.
 */
#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/clients/GreetingClient.h"
#include "tests/support/GreetingServer.h"
#include "tests/support/TestSupport.h"
#include "kernel/core/Kernel.h"
#include "kernel/core/Reloader.h"
#include "kernel/net/ServerAPISimple.h"
#include "kernel/net/ServerManager.h"
#include "kernel/slots/SlotManager.h"
#include "platform/win32/TCPSocket.h"
#include "services/ACLManager.h"
#include "tcl/wrap/TclInterp.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using Clock = std::chrono::steady_clock;

using quortest::Greeting;

// Must match the logged text to the letter: the respawn test compares whole messages with it, and
// a line that differs would drop out of its collected list.
const char* const kRespawning =
    "Critical: one of the server socket failed, this may be normal depending on your operating system current "
    "network status; respawning all servers";

// The address of this one object is what gets registered for the protocol "test", so it has to
// stay valid and in place for as long as the server manager may use it. The tests read its running
// count to see how many listeners are alive.
quortest::GreetingKind& Kind() {
    static quortest::GreetingKind* const kind = new quortest::GreetingKind();  // outlives the listener threads
    return *kind;
}

// Listeners of the tests bind to 127.0.0.1 alone.
std::string Server(std::uint16_t port, const std::string& more = "") {
    // The text in more lands right behind the closing quote of bind-to-ip, so it must begin with a
    // space, as in " acl=\"local\"".
    return "<server protocol=\"test\" port=\"" + std::to_string(port) + "\" bind-to-ip=\"127.0.0.1\"" + more +
           "/>\n";
}

// The test's main thread is the kernel thread and runs the kernel loop
// while the test's steps run on a worker, as in the running server.
class ListenerTest : public ::testing::Test {
protected:
    // Winsock has to be up before a test asks for a free port or connects. The static flag makes
    // the manager set-up and the protocol registration happen once per process, even when the
    // suite is run repeatedly, while the lines above it run again each time.
    static void SetUpTestSuite() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        quortest::BecomeKernelThread();
        static const bool once = [] {
            UServerManager::Init();
            UACLManager::Init();
            UACLManager::InstallConnectionScreen();
            UServerManager::RegisterProtocol("test", &Kind());
            return true;
        }();
        (void)once;
    }

    // The configuration path points into this test's own folder, and the file begins without
    // server elements, so a test that reloads too early starts nothing.
    void SetUp() override {
        log_ = &quortest::RecordAllLogs();
        UReloadManager::SetConfigurationPath(folder_.Join("Configuration.xml"));
        WriteConfiguration("");
    }

    void TearDown() override {
        // No listener outlives its test.
        UServerManager::StartServers({});
        // A listener's thread can end a little after StartServers has returned, so the count is
        // polled for up to five seconds before it is checked.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Kind().running > 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(Kind().running, 0);
        UACLManager::Reload({});
    }

    // Changes the file alone. Listeners that are running go on unchanged until a reload is
    // requested, so tests call this first and Reload afterwards.
    void WriteConfiguration(const std::string& elements) {
        quortest::WriteFileBytes(folder_.Join("Configuration.xml"), "<vek>\n" + elements + "</vek>\n");
    }

    // Runs steps on a worker while this thread runs the kernel loop.
    void WithKernel(const std::function<void()>& steps) {
        // Written by the worker and read only after the join, which orders the two accesses, so
        // the string needs no lock.
        std::string failure;
        std::thread worker([&] {
            // An exception leaving a thread function would end the whole process. Caught here, its
            // text becomes a test failure, and the Shutdown below is still reached.
            try {
                steps();
            } catch (const std::exception& error) {
                failure = error.what();
            }
            // Lets RunMessageLoop return on the main thread. Without it the join would never be
            // reached and the test would hang, so it also runs after steps that threw.
            UKernel::Shutdown("", false);
        });
        UKernel::RunMessageLoop();
        worker.join();
        EXPECT_EQ(failure, "");
    }

    // Asks the kernel for a reload and waits for its outcome: "" when it
    // completed, else the failure text.
    std::string Reload(const std::string& what) {
        // Taken before the request, so that outcomes of earlier reloads are skipped and a very
        // quick outcome of this one is not. The kernel loop must be running meanwhile, hence the
        // call belongs in the steps given to WithKernel.
        const std::size_t mark = log_->Records().size();
        UReloadManager::RequestReload(what);
        const std::string failed = "Reloading " + what + " failed: ";
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            // One list serves the whole pass, so its size and its entries belong together while
            // other threads go on logging.
            const std::vector<quortest::LogRecord> records = log_->Records();
            for (std::size_t i = mark; i < records.size(); ++i) {
                if (records[i].message == "Reloading " + what + " complete") return "";
                // The text after the prefix is the result: "Reloading server failed: Unknown
                // protocol: Test" would give "Unknown protocol: Test".
                if (records[i].message.rfind(failed, 0) == 0) return records[i].message.substr(failed.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Differs from the empty string of a completed reload, so a timeout fails the tests that
        // expect success.
        return "(no outcome)";
    }

    // The count is a total over what the recorder holds, not a number of further messages: a test
    // that has already seen one stop waits for 2 to see the next. More than count also satisfies
    // it.
    bool WaitForCount(const std::string& message, std::size_t count) const {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Count(message) < count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Count(message) >= count;
    }

    std::size_t Count(const std::string& message) const { return log_->WithMessage(message).size(); }
    // Finds messages whose end varies, such as the client's port in an incoming connection.
    // Searching backwards from position 0 can match at the very start only, which makes rfind a
    // prefix test.
    std::vector<std::string> Starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const quortest::LogRecord& record : log_->Records())
            if (record.message.rfind(prefix, 0) == 0) found.push_back(record.message);
        return found;
    }
    std::size_t CountStarting(const std::string& prefix) const { return Starting(prefix).size(); }
    std::vector<quortest::LogRecord> From(const std::string& source) const {
        std::vector<quortest::LogRecord> found;
        for (const quortest::LogRecord& record : log_->Records())
            if (record.source == source) found.push_back(record);
        return found;
    }

    quortest::TempFolder folder_;
    // Points at the recorder that RecordAllLogs handed out in SetUp; the fixture does not delete
    // it.
    quortest::LogRecorder* log_ = nullptr;
};

TEST_F(ListenerTest, AReloadOfServerStartsStopsAndRestartsListeners) {
    const std::uint16_t port = quortest::FreeTcpPort();
    WriteConfiguration(Server(port));
    WithKernel([&] {
        EXPECT_EQ(Reload("server"), "");
        EXPECT_EQ(Greeting(port), "welcome\r\n");

        // Again: the old listener stops, a second later a new one listens.
        const auto start = Clock::now();
        EXPECT_EQ(Reload("server"), "");
        // The pause between the old listener's stop and the new one's start is part of the reload,
        // so the whole call can't take less than a second.
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
        EXPECT_EQ(Greeting(port), "welcome\r\n");
        // Read after the new listener has greeted: a count of 2 would mean that the old one was
        // still alive beside it.
        EXPECT_EQ(Kind().running, 1);

        WriteConfiguration("");
        EXPECT_EQ(Reload("server"), "");
        EXPECT_EQ(Greeting(port), "");
    });
    const std::string name = "test/" + std::to_string(port);
    // Three reloads ran, the last one with no server element. That gives three stops of the whole
    // set, but only two binds, and two stops of a single server, since the first reload found none
    // running.
    EXPECT_EQ(Count("Binding protocol test on port " + std::to_string(port)), 2u);
    EXPECT_EQ(Count("Stopping currently running servers"), 3u);
    EXPECT_EQ(Count("Stopping server \"test:" + std::to_string(port) + "\""), 2u);
    const auto waiting = log_->WithMessage("Waiting for requests");
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].source, name);
    EXPECT_EQ(waiting[0].level, ULog::kLevelNotice);
    // The third client found no listener on the port, so just the two greeted ones left a line.
    const auto incoming = Starting("Incoming connection from 127.0.0.1:");
    EXPECT_EQ(incoming.size(), 2u);
}

// Clients the system took while the listener was busy are connected as
// far as they know: the stop serves them before the port closes.
TEST_F(ListenerTest, ConnectionsWaitingAtTheStopAreServed) {
    const std::uint16_t port = quortest::FreeTcpPort();
    WriteConfiguration(Server(port, " hold-connections=\"1\""));
    quortest::GreetingGate& gate = quortest::GreetingGate::Instance();
    std::vector<std::string> greetings;
    WithKernel([&] {
        EXPECT_EQ(Reload("server"), "");
        // Closed before the first client connects, so that the listener is caught holding that
        // client and can't accept the next ones.
        gate.Close();
        std::vector<SOCKET> clients{quortest::ConnectToGreeter(port)};
        EXPECT_TRUE(gate.WaitForHeld(1));
        // With the listener held up, these three stay in the system's queue of the listening
        // socket. Connecting succeeds for them although no code of the server has seen them yet.
        for (int waiting = 0; waiting < 3; ++waiting) clients.push_back(quortest::ConnectToGreeter(port));
        WriteConfiguration("");
        UReloadManager::RequestReload("server");
        // The first stop was logged by the reload at the start of the test, so the second one
        // marks the reload under test.
        EXPECT_TRUE(WaitForCount("Stopping currently running servers", 2));
        // Gives the stop time to reach the listener while it is still held. Opening the gate at
        // once could let it accept the waiting clients as usual, and the test would prove nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate.Open();
        for (SOCKET client : clients) greetings.push_back(quortest::ReadGreeting(client));
        EXPECT_TRUE(WaitForCount("Reloading server complete", 2));
    });
    // Four greetings: one for the client held at the gate and three for those in the queue.
    EXPECT_EQ(greetings, std::vector<std::string>(4, "welcome\r\n"));
}

TEST_F(ListenerTest, TwoQuickReloadsLeaveOneListener) {
    const std::uint16_t port = quortest::FreeTcpPort();
    WriteConfiguration(Server(port));
    WithKernel([&] {
        EXPECT_EQ(Reload("server"), "");
        UReloadManager::RequestReload("server");
        // The second comes while the first is at work.
        EXPECT_TRUE(WaitForCount("Stopping currently running servers", 2));
        UReloadManager::RequestReload("server");
        // One completion for the reload at the start and one for each of the two quick requests:
        // the second is carried out after the first, not dropped.
        EXPECT_TRUE(WaitForCount("Reloading server complete", 3));
        EXPECT_EQ(Greeting(port), "welcome\r\n");
        EXPECT_EQ(Kind().running, 1);
    });
    EXPECT_EQ(Count("Stopping currently running servers"), 3u);
    EXPECT_EQ(CountStarting("Reloading server failed"), 0u);
    // Had a new listener started before the old one gave up the port, its attempt to listen would
    // have left such a line.
    EXPECT_EQ(CountStarting("Couldn't listen on port"), 0u);
}

// A listener that cannot listen keeps no other from starting; an unknown
// protocol ends the starting there.
TEST_F(ListenerTest, BadServersPassNotUnseenAndAnUnknownProtocolStartsNoneAfterIt) {
    const std::uint16_t first = quortest::FreeTcpPort();
    const std::uint16_t middle = quortest::FreeTcpPort();
    const std::uint16_t last = quortest::FreeTcpPort();
    // A port that somebody else holds.
    CTCPSocket holder;
    // Port 0 lets the system choose a free port, which is then read back from the local address in
    // network byte order, hence the ntohs. The holder lives until the test ends, so the port stays
    // taken throughout.
    holder.Open();
    holder.Listen(CInternetAddress("127.0.0.1", 0), 5, true);
    const std::uint16_t busy = ntohs(holder.GetLocalAddress().GetPort(0));
    // The order carries the test. The server on middle stands behind four bad elements and must
    // still start, while last stands behind "Test", which is unknown because protocol names are
    // matched with their case, and must not. 70000 is beyond 65535, the highest port.
    WriteConfiguration(Server(first) + "<server protocol=\"test\" port=\"70000\" bind-to-ip=\"127.0.0.1\"/>\n" +
                       "<server protocol=\"test\" port=\"abc\" bind-to-ip=\"127.0.0.1\"/>\n" + "<server port=\"6\"/>\n" +
                       Server(busy) + Server(middle) + "<server protocol=\"Test\" port=\"5\"/>\n" + Server(last));
    std::string failure;
    WithKernel([&] {
        failure = Reload("server");
        EXPECT_EQ(Greeting(first), "welcome\r\n");
        EXPECT_EQ(Greeting(middle), "welcome\r\n");
        EXPECT_EQ(Greeting(last), "");
    });
    // One failure text gathers the errors of several servers, so the parts are searched for
    // singly. 10048 is Winsock's WSAEADDRINUSE, caused here by the holder.
    EXPECT_NE(failure.find("Unknown protocol: Test"), std::string::npos) << failure;
    EXPECT_NE(failure.find("test/70000: Invalid port \"70000\""), std::string::npos) << failure;
    EXPECT_NE(failure.find("test/abc: Invalid port \"abc\""), std::string::npos) << failure;
    EXPECT_NE(failure.find("test/" + std::to_string(busy) + ": 10048"), std::string::npos) << failure;
    // The binding line comes before the port and the protocol are checked, so it also appears for
    // servers that never start. For last it is missing, as the loop over the elements had ended by
    // then.
    EXPECT_EQ(Count("Binding protocol test on port 70000"), 1u);
    EXPECT_EQ(Count("Binding protocol Test on port 5"), 1u);
    EXPECT_EQ(Count("Binding protocol test on port " + std::to_string(last)), 0u);
    EXPECT_EQ(Count("Not enough attributes to start server, need at least \"protocol\""), 1u);
    EXPECT_EQ(Count("Invalid port \"70000\" for protocol \"test\", server not started"), 1u);
    EXPECT_EQ(Count("Couldn't listen on port " + std::to_string(busy) + ": 10048"), 1u);
}

TEST_F(ListenerTest, AnElementWithoutAPortListensOnTheKindsDefault) {
    // The address's own port stands in for the default, which is 1 here.
    const std::uint16_t port = quortest::FreeTcpPort();
    WriteConfiguration("<server protocol=\"test\" bind-to-ip=\"127.0.0.1:" + std::to_string(port) + "\"/>\n");
    std::string greeting;
    WithKernel([&] {
        EXPECT_EQ(Reload("server"), "");
        greeting = Greeting(port);
    });
    EXPECT_EQ(greeting, "welcome\r\n");
    EXPECT_EQ(Count("Binding protocol test on port <default>"), 1u);
    const auto waiting = log_->WithMessage("Waiting for requests");
    ASSERT_EQ(waiting.size(), 1u);
    // The source is named after the kind's default port, although the listener took its real port
    // from the address.
    EXPECT_EQ(waiting[0].source, "test/1");
}

// A reload gives up waiting for a listener that is slow to start (a name of
// "bind-to-ip" slow to look up); the next reload waits for its own listener
// alone, and the old one, no longer wanted, never serves.
TEST_F(ListenerTest, AListenerSlowToStartBelongsToTheReloadThatStartedIt) {
    const std::uint16_t old = quortest::FreeTcpPort();
    const std::uint16_t wanted = quortest::FreeTcpPort();
    // The first limit is for listeners to stop, the second for them to start. A start limit of 300
    // runs out long before the delay of 2500, so the first reload goes on without its listener and
    // still counts as complete.
    UServerManager::SetWaitLimitsForTesting(5000, 300);
    WriteConfiguration(Server(old, " start-delay=\"2500\""));
    std::string oldGreeting, wantedGreeting;
    WithKernel([&] {
        EXPECT_EQ(Reload("server"), "");
        // Now 10000 leaves ample room for the delay of 2000, so the second reload does wait for
        // its own listener.
        UServerManager::SetWaitLimitsForTesting(5000, 10000);
        WriteConfiguration(Server(wanted, " start-delay=\"2000\""));
        EXPECT_EQ(Reload("server"), "");
        wantedGreeting = Greeting(wanted);
        // The old listener's thread has come to its end.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // The old listener may still be in its delay when the new one greets. Only when one is
        // left is it settled that the old port stays silent.
        while (Kind().running > 1 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        oldGreeting = Greeting(old);
    });
    // The limits belong to the server manager, not to this test, and would otherwise apply to the
    // tests that follow.
    UServerManager::SetWaitLimitsForTesting(5000, 10000);
    EXPECT_EQ(wantedGreeting, "welcome\r\n");
    EXPECT_EQ(oldGreeting, "");
    EXPECT_EQ(Count("Some servers did not report their start in time"), 1u);
    EXPECT_EQ(Count("Server \"test:" + std::to_string(old) +
                    "\" was started by an earlier reload of the servers, stopping it"),
              1u);
    // Only the wanted listener got as far as serving; the old one noticed that a later reload had
    // replaced its own and ended first.
    EXPECT_EQ(Count("Waiting for requests"), 1u);
}

TEST_F(ListenerTest, BansAndAccessListsScreenEachConnection) {
    std::uint16_t ports[7];
    for (std::uint16_t& port : ports) port = quortest::FreeTcpPort();
    // A server for each way to a verdict, in port order: allowed by its list; denied, as deny
    // beats a matching allow; a missing list with a denying default; no list and "Allow", which
    // admits nobody; no list and a denying default; a list without a matching pattern; and no
    // usable list with "accept", which admits.
    WriteConfiguration(
        "<acl name=\"local\" allow=\"127.0.0.1\" deny=\"*\"/>\n"
        "<acl name=\"closed\" allow=\"127.*\" deny=\"127.0.0.*\"/>\n"
        "<acl name=\"unsure\" allow=\"10.*\"/>\n" +
        Server(ports[0], " acl=\"local\"") + Server(ports[1], " acl=\"closed\"") +
        Server(ports[2], " acl=\"nosuch\" default-access=\"deny\"") +
        Server(ports[3], " default-access=\"Allow\"") + Server(ports[4], " default-access=\"deny\"") +
        Server(ports[5], " acl=\"unsure\" default-access=\"maybe\"") +
        Server(ports[6], " acl=\"\" default-access=\"accept\""));
    std::vector<std::string> greetings;
    WithKernel([&] {
        // The lists are loaded before the servers, so that their names are known when the first
        // connection comes in.
        EXPECT_EQ(Reload("acl"), "");
        EXPECT_EQ(Reload("server"), "");
        for (std::uint16_t port : ports) greetings.push_back(Greeting(port));
        // The address is passed in network byte order. The ban is tried on the port that has just
        // greeted, so the empty greeting can come from nothing but the ban. It was made by a call,
        // not by the configuration, and is lifted by a call too.
        UACLManager::BanIP(htonl(INADDR_LOOPBACK));
        greetings.push_back(Greeting(ports[0]));
        UACLManager::UnbanIP(htonl(INADDR_LOOPBACK));
    });
    EXPECT_EQ(greetings, (std::vector<std::string>{"welcome\r\n", "", "", "", "", "", "welcome\r\n", ""}));
    EXPECT_EQ(Count("Checking against acl \"local\""), 1u);  // the banned one never gets there
    // Once for the list "closed" and once for the missing list "nosuch", whose denying default
    // ends in the same message.
    EXPECT_EQ(Count("Acl prohibits that user from logging on, closing connection"), 2u);
    EXPECT_EQ(Count("No such acl to check against -- using default value"), 1u);
    EXPECT_EQ(Count("No valid acl name provided and default access control is uncertain, closing connection"), 1u);
    EXPECT_EQ(Count("No valid acl name and default access control prohibits user access -- there is probably "
                    "something wrong with your configuration file"),
              1u);
    EXPECT_EQ(Count("Acl is uncertain about the fate of that user, closing connection"), 1u);
    const auto banned = log_->WithMessage("User is banned, tearing down link");
    ASSERT_EQ(banned.size(), 1u);
    EXPECT_EQ(banned[0].source, "test/" + std::to_string(ports[0]));
    // Seven ports and the banned client: a connection is logged before it is screened, so refused
    // ones count as well.
    EXPECT_EQ(CountStarting("Incoming connection from 127.0.0.1:"), 8u);
}

TEST_F(ListenerTest, AnAccessListsHookIsAskedThroughTheKernel) {
    const std::uint16_t hooked = quortest::FreeTcpPort();
    const std::uint16_t shouting = quortest::FreeTcpPort();
    const std::uint16_t broken = quortest::FreeTcpPort();
    // Evaluated on the main thread, which is the kernel thread, before the loop starts. One hook
    // refuses and notes whom it was asked about, one returns a word that is no verdict, and one
    // fails.
    UKernel::GetInterp().Eval(
        "proc refuseall {address} { lappend ::asked $address; return refuse }\n"
        "proc shout {address} { return DENY }\n"
        "proc broken {address} { error boom }\n"
        "set ::asked {}");
    // The patterns of these lists admit everybody, so an empty greeting can only be the hook's
    // doing.
    WriteConfiguration("<acl name=\"hooked\" allow=\"*\" onquery=\"refuseall\"/>\n"
                       "<acl name=\"shouting\" allow=\"*\" onquery=\"shout\"/>\n"
                       "<acl name=\"broken\" allow=\"*\" onquery=\"broken\"/>\n" +
                       Server(hooked, " acl=\"hooked\"") + Server(shouting, " acl=\"shouting\"") +
                       Server(broken, " acl=\"broken\""));
    std::vector<std::string> greetings;
    WithKernel([&] {
        EXPECT_EQ(Reload("acl"), "");
        EXPECT_EQ(Reload("server"), "");
        greetings.push_back(Greeting(hooked));
        greetings.push_back(Greeting(shouting));  // not a verdict word: the patterns decide
        greetings.push_back(Greeting(broken));    // a failing hook: the patterns decide
    });
    EXPECT_EQ(greetings, (std::vector<std::string>{"", "welcome\r\n", "welcome\r\n"}));
    // Read after the loop has ended, on the thread that owns the interpreter. The hook is given
    // the address with the client's port behind a colon, so just the beginning can be compared.
    const std::string asked = UKernel::GetInterp().GetVar("::asked", 0).GetString();
    EXPECT_EQ(asked.rfind("127.0.0.1:", 0), 0u) << asked;
}

// The kernel stops the listeners while one of them waits for the kernel to
// answer its access list's hook: the old listener can only close its port
// after the reload gave up on it, and the new one could not take the port.
TEST_F(ListenerTest, AListenerHeldUpByItsHookDuringAReloadIsStartedAgain) {
    const std::uint16_t port = quortest::FreeTcpPort();
    UKernel::GetInterp().Eval("proc admit {address} { return accept }");
    WriteConfiguration("<acl name=\"hooked\" onquery=\"admit\"/>\n" + Server(port, " acl=\"hooked\""));
    // A stop limit of 300 makes the reload give up while the listener still waits for the kernel;
    // the start limit stays long.
    UServerManager::SetWaitLimitsForTesting(300, 10000);
    std::string first, later;
    WithKernel([&] {
        EXPECT_EQ(Reload("acl"), "");
        EXPECT_EQ(Reload("server"), "");
        // The kernel is busy; then come, in this order, a reload of "server"
        // and the hook's evaluation for a new connection.
        std::thread busy([] { UKernel::EvalTcl("after 2500"); });
        // Lets the blocking script get to the kernel first. A reload handled before it would find
        // an idle listener and stop it in the normal way.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        UReloadManager::RequestReload("server");
        // Returns only once the hook is answered: the script ends after 2500 ms, the reload waits
        // 300 for the listener and gives up, and then the kernel evaluates the hook, so the old
        // listener still greets this client.
        first = Greeting(port);
        busy.join();
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        // The old listener closes its port late, which brings about another respawn. Until that
        // has a new listener on the port, clients get nothing, so the test asks again every 100 ms
        // for up to 20 seconds.
        while ((later = Greeting(port)).empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    UServerManager::SetWaitLimitsForTesting(5000, 10000);
    EXPECT_EQ(first, "welcome\r\n");
    EXPECT_EQ(later, "welcome\r\n");
    EXPECT_EQ(Count("Some servers did not stop in time"), 1u);
    EXPECT_EQ(Count("A server stopped late; respawning all servers"), 1u);
}

// A listener whose socket fails under it asks for a restart of every
// server: at once the first time, a second later when it fails again soon
// after.
TEST_F(ListenerTest, AListenerWhoseSocketFailsRespawnsTheServers) {
    const std::uint16_t port = quortest::FreeTcpPort();
    // Restarts caused by earlier tests would count as recent and delay the first respawn, which
    // has to come at once here.
    UServerManager::ForgetRestartsForTesting();
    WriteConfiguration(Server(port, " fail-on-connection=\"yes\""));
    std::vector<std::string> greetings;
    WithKernel([&] {
        EXPECT_EQ(Reload("server"), "");
        greetings.push_back(Greeting(port));  // then its socket fails
        // The second line shows that the respawned listener is ready. A client coming sooner could
        // find the port closed.
        EXPECT_TRUE(WaitForCount("Waiting for requests", 2));
        greetings.push_back(Greeting(port));
        EXPECT_TRUE(WaitForCount("Waiting for requests", 3));
    });
    EXPECT_EQ(greetings, std::vector<std::string>(2, "welcome\r\n"));
    std::vector<std::string> lines;
    for (const quortest::LogRecord& record : log_->Records()) {
        const bool failed = record.message.rfind("Server failed: ", 0) == 0;
        // The rest of a failure line varies, so it is cut to its beginning in the list, which
        // keeps the comparison below exact about order and number.
        if (failed) {
            EXPECT_EQ(record.level, ULog::kLevelCrit);
        }
        if (record.message == kRespawning) {
            EXPECT_EQ(record.level, ULog::kLevelEmerg);
        }
        if (failed || record.message == kRespawning || record.message.rfind("Servers keep failing", 0) == 0 ||
            record.message == "Stopping currently running servers")
            lines.push_back(failed ? "Server failed: " : record.message);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Stopping currently running servers", "Server failed: ", kRespawning,
                                               "Stopping currently running servers", "Server failed: ", kRespawning,
                                               "Servers keep failing: respawning them in 1 seconds",
                                               "Stopping currently running servers"}));
}

TEST_F(ListenerTest, FailingListenersAskForOneRestartAndBackOff) {
    // Stands in for the kernel, as no loop runs here: it empties the kernel slot, counts the
    // reloads of "server" in it and takes the pending request, so that the next round starts
    // without one. An out_of_range counts as no messages.
    auto relos = [] {
        std::size_t n = 0;
        try {
            for (const CSlotCommand& command : USlotManager::PopMessages(USlotManager::kKernelSlotID))
                n += command.message.msg == kMsgReload && command.message.data == "server";
        } catch (const std::out_of_range&) {
        }
        UReloadManager::TakeRequest("server");
        return n;
    };
    // The requests for a reload that came within ten seconds.
    auto awaitRestart = [&] {
        std::size_t n = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // Each look empties the slot, so a message is counted once, and the value that ended the
        // loop is the result.
        while ((n = relos()) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return n;
    };
    // Clears what earlier tests left in the kernel slot, which would otherwise be counted as a
    // restart.
    relos();
    UServerManager::ForgetRestartsForTesting();
    UServerManager::StartServers({});  // a fresh start
    UServerManager::RequestRestart();
    UServerManager::RequestRestart();  // merged with the one pending
    EXPECT_EQ(relos(), 1u);
    EXPECT_EQ(CountStarting("Servers keep failing"), 0u);

    // Failing again soon after each restart: later each time, and the
    // failing listener does not wait for it.
    UServerManager::StartServers({});
    auto start = Clock::now();
    UServerManager::RequestRestart();
    // Nothing is posted yet, although the call has returned: the delay runs elsewhere and does not
    // hold up the caller.
    EXPECT_EQ(relos(), 0u);
    EXPECT_EQ(awaitRestart(), 1u);
    // Checked against 900 rather than the full 1000 ms, and below against 1900 rather than 2000,
    // to leave room for timer inaccuracy.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    UServerManager::StartServers({});
    start = Clock::now();
    UServerManager::RequestRestart();
    UServerManager::RequestRestart();  // merged with the one waiting
    EXPECT_EQ(relos(), 0u);
    EXPECT_EQ(awaitRestart(), 1u);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
    // The merged request must not turn up later as a second restart of its own.
    EXPECT_EQ(relos(), 0u);
    EXPECT_EQ(Count("Servers keep failing: respawning them in 1 seconds"), 1u);
    EXPECT_EQ(Count("Servers keep failing: respawning them in 2 seconds"), 1u);
}

}  // namespace
