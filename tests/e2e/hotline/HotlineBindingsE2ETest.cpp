// "Quor Server.exe" under Wine with a script that binds procedures to the
// chat's events: Hotline clients' lines reach the bindings, a "pub"
// binding takes its line and answers through the script commands, which
// take the users lock on the kernel thread while the speakers' threads
// wait for the binding.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/clients/HotlineClient.h"
#include "tests/e2e/hotline/HotlineServerFixture.h"
#include "tests/support/ServerProcess.h"

namespace {

using namespace quortest::hotlineclient;
using namespace quortest::hotlinee2e;
using quortest::ServerProcess;

const quortest::WinsockForTests winsock;

// "!roll" is taken and answered by a line said for its speaker, naming how
// many users there are and how many joins the "join" binding saw.
constexpr char kScript[] =
    "set ::joins 0\n"
    "proc ::onjoin {chat user} { incr ::joins }\n"
    "proc ::onroll {chat user rest} {\n"
    "  ::vek::chat::say $chat $user \"rolled $rest for [llength [::vek::userids]] users after $::joins joins\"\n"
    "  return 1\n"
    "}\n"
    "::vek::bind join count ::onjoin\n"
    "::vek::bind pub !roll ::onroll\n";

// The chat lines a client reads, in order.
std::vector<std::string> ChatLines(Client& client, std::size_t count) {
    std::vector<std::string> lines;
    while (lines.size() < count) {
        Received line = NextOfType(client, 106);
        if (!line.complete) break;
        lines.push_back(line.fields[101]);
    }
    return lines;
}

TEST(HotlineBindingsE2ETest, AScriptsPubBindingTakesLinesAndAnswersWhileBothSpeakersWait) {
    const std::uint16_t port = quortest::FreeTcpPort();
    ServerProcess server(HotlineServerElements(port) + "<script>" + kScript + "</script>\n");
    WriteAccount(server.Folder(), "guest",
                 UserData("method=\"anonymous\" value=\"\"", "read-chat send-chat use-any-name"));
    quortest::WriteFileBytes(server.Folder().Join("Agreement.txt"), "Welcome.\n");
    server.Start();
    ASSERT_TRUE(WaitForListeners(server));

    Session alice = LoggedIn(port, "guest", "", "Alice");
    Session bob = LoggedIn(port, "guest", "", "Bob");

    // Both type at once; each line waits on its speaker's thread for the
    // binding, whose commands need the users lock.
    constexpr int kRolls = 5;
    for (int roll = 0; roll < kRolls; ++roll) {
        (*alice)->Send(Transaction(105, static_cast<std::uint32_t>(10 + roll), {{101, "!roll a" + std::to_string(roll)}}));
        (*bob)->Send(Transaction(105, static_cast<std::uint32_t>(20 + roll), {{101, "!roll b" + std::to_string(roll)}}));
    }
    (*alice)->Send(Transaction(105, 30, {{101, "plain words"}}));
    (*bob)->Send(Transaction(105, 31, {{101, "plain words"}}));

    for (Session* reader : {&alice, &bob}) {
        const std::vector<std::string> lines = ChatLines(***reader, 2 * kRolls + 2);
        ASSERT_EQ(lines.size(), 2u * kRolls + 2);
        std::map<std::string, int> seen;
        for (const std::string& line : lines) ++seen[line];
        for (int roll = 0; roll < kRolls; ++roll) {
            const std::string n = std::to_string(roll);
            EXPECT_EQ(seen["\r<Alice> rolled a" + n + " for 2 users after 2 joins"], 1) << n;
            EXPECT_EQ(seen["\r<Bob> rolled b" + n + " for 2 users after 2 joins"], 1) << n;
        }
        EXPECT_EQ(seen["\r<Alice> plain words"], 1);
        EXPECT_EQ(seen["\r<Bob> plain words"], 1);
        for (const auto& entry : seen) EXPECT_EQ(entry.first.find("!roll"), std::string::npos) << entry.first;
    }
}

}  // namespace
