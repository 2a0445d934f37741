#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ScriptedServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using quortest::CountOf;
using quortest::Messages;
using quortest::RunInServer;
using quortest::ServerProcess;

// Every message that reaches a script's slot, as its code and data.
const char* const kHeard = "proc heard {id code param data} { lappend ::heard [list $code $data] }\n";

// A ban of a user whose "ip" is a host name fails before anything is done:
// the user hears nothing and stays, and the log tells of no ban and no
// disconnect. A disconnect after it is the first 'disc' the user hears,
// messages to a slot arriving in the order they were sent.
TEST(TclUserlistE2ETest, ABanOfAUserWithoutADottedQuadLeavesTheUserConnected) {
    ServerProcess server(quortest::ScriptPollElement(kHeard));
    server.Start();
    ASSERT_TRUE(server.WaitForLogLine("Reload complete, switching over", ServerProcess::kStartMilliseconds));
    const std::string bot = RunInServer(server,
                                        "set ::heard {}\n"
                                        "set ::bot [::vek::createslot cli- heard]\n"
                                        "::vek::makeslotclient $::bot {name=Bot ip=bot.example} {}\n"
                                        "set ::bot");
    ASSERT_TRUE(!bot.empty() && bot.find_first_not_of("0123456789") == std::string::npos) << bot;

    EXPECT_EQ(RunInServer(server, "::vek::ban $::bot spam"),
              "IP is not known and resolver is not given permission to block right now");
    EXPECT_EQ(RunInServer(server, "expr {$::bot in [::vek::userids]}"), "1");
    EXPECT_EQ(RunInServer(server, "::vek::disconnect $::bot control"), "");
    EXPECT_TRUE(quortest::WaitUntil([&] { return RunInServer(server, "expr {{disc control} in $::heard}") == "1"; }));
    EXPECT_EQ(RunInServer(server, "lsearch -all -inline -index 0 $::heard disc"), "{disc control}");

    RunInServer(server, "after 100 ::vek::die");
    ASSERT_TRUE(server.WaitForExit(30000));
    std::vector<std::string> messages = Messages(server.WindowLines());
    for (const std::string& message : Messages(server.LogLines())) messages.push_back(message);
    EXPECT_EQ(CountOf(messages, "User id=" + bot + " has been banned: spam"), 0u);
    EXPECT_EQ(CountOf(messages, "User id=" + bot + " has been disconnected: spam"), 0u);
    EXPECT_EQ(CountOf(messages, "User id=" + bot + " has been disconnected: control"), 1u)
        << ::testing::PrintToString(messages);
}

}  // namespace
