/*
 * Starts a server process with "greeting" listeners on loopback and judges it from two sides: what
 * a connecting client receives, and what the log says. Both tests follow the same path: build the
 * configuration, start the process, wait for log messages that mark a finished step, connect, then
 * quit and check the whole log. The log waits are what keeps test and server in step, so a
 * connection is made only after the listeners concerned have reported. Bans and reloads go in as
 * scripts run inside the server.
 */
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScriptedServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/e2e/clients/GreetingClient.h"

namespace {

using quortest::CountOf;
using quortest::Greeting;
using quortest::InOrder;
using quortest::Messages;
using quortest::ServerProcess;
using Clock = std::chrono::steady_clock;

// Each test declares this first, so it is destroyed last: Winsock stays up until the server
// wrapper and everything else in the test is gone.
struct Winsock {
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};

// The hook refuses everybody and notes whom it was asked.
const char* const kHook =
    "proc aclhook {address} {\n"
    "  set f [open hook.txt w]; puts -nonewline $f $address; close $f\n"
    "  return refuse\n"
    "}\n";

// Owns the server process and adds the polled script with the hook to the elements given. Building
// it does not start the listeners; a test calls Start through the arrow operator and then waits on
// the log.
class RunningServer {
public:
    explicit RunningServer(const std::string& elements)
        : server_(elements + quortest::ScriptPollElement(kHook)) {}
    ServerProcess& operator*() { return server_; }
    ServerProcess* operator->() { return &server_; }

    // Runs a script in the server's kernel interpreter.
    void Do(const std::string& script) { quortest::RunInServer(server_, script); }

    // Waits until the log holds the message (or its beginning, for a text
    // ending in "...") count times.
    bool WaitFor(const std::string& text, std::size_t count = 1) {
        // As long as a start may take: only a failure waits it out.
        const auto deadline = Clock::now() + std::chrono::milliseconds(ServerProcess::kStartMilliseconds);
        while (Clock::now() < deadline) {
            // Counted afresh from the whole log on each pass, so count is a total since the start
            // and not the number of new messages. A test that saw 3 and expects 3 more must ask
            // for 6.
            std::size_t found = 0;
            for (const std::string& message : Messages(server_.LogLines()))
                found += InOrder({message}, {text});
            // At least, not exactly: further messages may arrive between two polls. Tests that
            // need an exact number use CountOf after the server has exited.
            if (found >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The whole log, to tell a slow start from a failed one.
        ADD_FAILURE() << "not seen " << count << " times: " << text << "\n"
                      << ::testing::PrintToString(server_.LogLines());
        return false;
    }

    std::vector<std::string> LogMessages() const { return Messages(server_.LogLines()); }

private:
    ServerProcess server_;
};

// The text in more goes in unchanged right after the last attribute, so it must begin with a
// space.
std::string Element(const std::string& protocol, std::uint16_t port, const std::string& more = "") {
    return "<server protocol=\"" + protocol + "\" port=\"" + std::to_string(port) + "\" bind-to-ip=\"127.0.0.1\"" +
           more + "/>\n";
}

TEST(ListenerE2ETest, ServersListenScreenAndRestartInTheRunningServer) {
    Winsock winsock;
    std::uint16_t ports[5];
    for (std::uint16_t& port : ports) port = quortest::FreeTcpPort();
    const std::string p1 = std::to_string(ports[0]);
    RunningServer server("<acl name=\"local\" allow=\"127.0.0.1\" deny=\"*\"/>\n"
                         "<acl name=\"hooked\" allow=\"*\" onquery=\"aclhook\"/>\n" +
                         Element("greeting", ports[0], " acl=\"local\"") +
                         Element("greeting", ports[1], " acl=\"hooked\"") +
                         Element("greeting", ports[2], " default-access=\"refuse\"") +
                         Element("nosuch", ports[3]) + Element("greeting", ports[4]));
    server->Start();
    ASSERT_TRUE(server.WaitFor("Reload complete, switching over"));
    // Three of the five elements: the unknown protocol in fourth place ends the reload before the
    // fifth is reached.
    ASSERT_TRUE(server.WaitFor("Waiting for requests", 3));

    // An unknown protocol fails the reload and keeps the elements after it
    // from starting.
    EXPECT_EQ(Greeting(ports[4]), "");
    // An empty answer means no greeting came, and here the server still serves the listeners
    // started before the failure.
    EXPECT_EQ(Greeting(ports[0]), "welcome\r\n");
    // The access list's hook, asked through the kernel, refuses.
    EXPECT_EQ(Greeting(ports[1]), "");
    // The hook is given address and port. The client's port varies, so only the beginning is
    // compared; rfind from position 0 returns 0 just when the text starts that way.
    EXPECT_EQ(quortest::ReadFileBytes(server->Folder().Join("hook.txt")).rfind("127.0.0.1:", 0), 0u);
    // No list and a refusing default.
    EXPECT_EQ(Greeting(ports[2]), "");

    server.Do("testbanip 127.0.0.1");
    EXPECT_EQ(Greeting(ports[0]), "");
    ASSERT_TRUE(server.WaitFor("User is banned, tearing down link"));
    server.Do("testunbanip 127.0.0.1");
    EXPECT_EQ(Greeting(ports[0]), "welcome\r\n");

    // A reload of "server" stops every listener and starts them again.
    server.Do("::vek::reload server");
    // Three from the start and three from this reload, which fails at the same element again.
    ASSERT_TRUE(server.WaitFor("Waiting for requests", 6));
    EXPECT_EQ(Greeting(ports[0]), "welcome\r\n");
    EXPECT_EQ(Greeting(ports[4]), "");
    server.Do("::vek::quit {end of test}");
    // The log is read for the exact counts only once the process has ended, so no line can still
    // be added.
    ASSERT_TRUE(server->WaitForExit(30000));

    const std::vector<std::string> messages = server.LogMessages();
    // The list names milestones, and other messages may lie between them. The second stop message
    // belongs to the reload by script, where there are listeners to stop.
    EXPECT_TRUE(InOrder(messages, {"Reloading server",
                                   "Stopping currently running servers",
                                   "Binding protocol greeting on port " + p1,
                                   "Binding protocol nosuch on port " + std::to_string(ports[3]),
                                   "Reloading server failed: Unknown protocol: nosuch",
                                   "Incoming connection from 127.0.0.1:...",
                                   "Checking against acl \"hooked\"",
                                   "Acl prohibits that user from logging on, closing connection",
                                   "No valid acl name and default access control prohibits user access -- there "
                                   "is probably something wrong with your configuration file",
                                   "User is banned, tearing down link",
                                   "Stopping currently running servers",
                                   "Stopping server \"greeting:" + p1 + "\"",
                                   "Binding protocol greeting on port " + p1}))
        << ::testing::PrintToString(messages);
    // Once for two loads: the first had nothing running to stop, and quitting does not log this
    // line.
    EXPECT_EQ(CountOf(messages, "Stopping server \"greeting:" + p1 + "\""), 1u);
    EXPECT_EQ(CountOf(messages, "Waiting for requests"), 6u);
    EXPECT_EQ(CountOf(messages, "Binding protocol greeting on port " + std::to_string(ports[4])), 0u);
    // The listener's lines carry its thread's name.
    bool named = false;
    // The raw lines are searched because the thread's name stands before the message text, which
    // is all that Messages keeps.
    for (const std::string& line : server->LogLines())
        if (line.find(" user.notice greeting/" + p1 + ": Waiting for requests") != std::string::npos) named = true;
    EXPECT_TRUE(named) << ::testing::PrintToString(server->LogLines());
}

// A listener whose socket fails under it restarts every server: at once the
// first time, a second later when it fails again soon after. An element
// without a port gets the kind's default (here taken over by the address).
TEST(ListenerE2ETest, AListenerWhoseSocketFailsRespawnsTheServers) {
    Winsock winsock;
    const std::uint16_t failing = quortest::FreeTcpPort();
    const std::uint16_t unnumbered = quortest::FreeTcpPort();
    // The first element has its port only inside bind-to-ip, and the second is the one that fails
    // after a connection.
    RunningServer server("<server protocol=\"greeting\" bind-to-ip=\"127.0.0.1:" + std::to_string(unnumbered) +
                         "\"/>\n" + Element("greeting", failing, " fail-on-connection=\"yes\""));
    server->Start();
    ASSERT_TRUE(server.WaitFor("Waiting for requests", 2));
    EXPECT_EQ(Greeting(unnumbered), "welcome\r\n");
    EXPECT_EQ(Greeting(failing), "welcome\r\n");  // then its socket fails
    // Both listeners start anew after each failure, so the total goes 2, 4, 6.
    ASSERT_TRUE(server.WaitFor("Waiting for requests", 4));
    // This connection is also the trigger for the second failure, soon enough after the first to
    // bring the delayed respawn.
    EXPECT_EQ(Greeting(failing), "welcome\r\n");
    ASSERT_TRUE(server.WaitFor("Waiting for requests", 6));
    // Only the sound listener is tried now; another connection to the failing one would set off a
    // third respawn and upset the counts below.
    EXPECT_EQ(Greeting(unnumbered), "welcome\r\n");
    server.Do("::vek::quit {end of test}");
    ASSERT_TRUE(server->WaitForExit(30000));

    const std::string respawning =
        "Critical: one of the server socket failed, this may be normal depending on your operating system "
        "current network status; respawning all servers";
    const std::vector<std::string> messages = server.LogMessages();
    // The message about the 1 second delay is expected after the second failure only; the first
    // goes straight on to the reload.
    EXPECT_TRUE(InOrder(messages, {"Binding protocol greeting on port <default>",
                                   "Binding protocol greeting on port " + std::to_string(failing),
                                   "Server failed: ...", respawning, "Reloading server",
                                   "Stopping currently running servers", "Server failed: ...", respawning,
                                   "Servers keep failing: respawning them in 1 seconds", "Reloading server",
                                   "Stopping currently running servers",
                                   "Binding protocol greeting on port <default>"}))
        << ::testing::PrintToString(messages);
    EXPECT_EQ(CountOf(messages, "Server failed: ..."), 2u);
    EXPECT_EQ(CountOf(messages, respawning), 2u);
    bool named = false;
    // The name carries 1 and not the port from bind-to-ip, although the listener is reached on
    // that port.
    for (const std::string& line : server->LogLines())
        if (line.find(" user.notice greeting/1: Waiting for requests") != std::string::npos) named = true;
    EXPECT_TRUE(named) << ::testing::PrintToString(server->LogLines());
}

}  // namespace
