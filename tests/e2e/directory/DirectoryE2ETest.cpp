// The running server's tracker cycles, caught by a datagram socket of the
// test on 127.0.0.1; its listing registration and update check against
// small HTTP services of the test, which the test build of the program
// beside this one reads from its environment.

#include <gtest/gtest.h>

#include <winsock2.h>

#include <string>
#include <vector>

#include "tests/directory/HttpResponder.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/ServerProcess.h"

namespace {

using quortest::CountOf;
using quortest::FormField;
using quortest::Messages;
using quortest::ProgramWindows;
using quortest::ServerProcess;

const quortest::WinsockForTests winsock;
constexpr std::uint32_t kWait = 60000;

std::string Datagram(const std::string& hex) {
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 3) bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    return bytes;
}

// A variable of this process's environment, and so of the servers it
// starts meanwhile.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) { SetEnvironmentVariableA(name, value.c_str()); }
    ~ScopedVariable() { SetEnvironmentVariableA(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
};

// Waits until the log holds at least count of the message.
bool WaitForCount(const ServerProcess& server, const std::string& message, std::size_t count) {
    const DWORD start = GetTickCount();
    while (CountOf(Messages(server.LogLines()), message) < count) {
        if (GetTickCount() - start > kWait) return false;
        Sleep(50);
    }
    return true;
}

// The log line after its date and time ("MMM dd HH:mm:ss ").
bool Logged(const ServerProcess& server, const std::string& rest) {
    for (const std::string& line : server.LogLines())
        if (line.size() > 16 && line.substr(16) == rest) return true;
    return false;
}

constexpr char kRegistering[] = "Registering on enabled trackers";
constexpr char kUnknownKind[] = "Warning: tracker type \"irc\" is unknown, no action taken";

TEST(DirectoryE2ETest, TrackerCyclesRegisterTheEnabledElementsInFileOrderUntilAReloadRemovesThem) {
    quortest::DatagramReceiver first(3000), second(3000);
    const std::string firstAddress = quortest::Loopback(first.port);
    const std::string secondAddress = quortest::Loopback(second.port);
    quortest::HttpResponder listing({"id=17 token=abc", "listed, thank you"});
    const std::string options = "<options tracker-delay=\"5\"/>\n";
    const std::string irc = "<tracker type=\"irc\" enabled=\"1\"/>\n";
    ServerProcess server("<name>abc</name>\n" + options +
                         "<tracker type=\"hotline\" enabled=\"1\" address=\"" + firstAddress + "\"/>\n"
                         "<tracker type=\"hotline\" enabled=\"yes\" address=\"" + secondAddress + "\"/>\n" + irc +
                         "<tracker enabled=\"1\" address=\"" + secondAddress + "\"/>\n"
                         "<tracker type=\"hotline\" enabled=\"1\" hotline-port=\"6000\" address=\"" + secondAddress +
                         "\"/>\n"
                         "<tracker type=\"ombrel\" enabled=\"1\" protocols=\"hotline\" guest=\"no\" cat1=\"5\"/>\n" +
                         quortest::ScriptPollElement());
    {
        const ScopedVariable service("QUOR_TEST_LISTING_SERVICE", listing.Url(""));
        server.Start();
    }
    // Two cycles: the first 5 s after start, the next 5 s later. Each
    // sends its datagrams right after its first line.
    const std::string toFirst = Datagram("00 01 15 7C 00 00 00 00 38 5F 4B CA 03 61 62 63 00 00");
    const std::string toSecond = Datagram("00 01 17 70 00 00 00 00 38 5F 4B CA 03 61 62 63 00 00");
    for (std::size_t cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(WaitForCount(server, kRegistering, cycle));
        for (int n = 0; n < 3; ++n) EXPECT_EQ(first.Receive(), toFirst) << n;
        for (int n = 0; n < 3; ++n) EXPECT_EQ(second.Receive(), toSecond) << n;  // the "yes" element sends nothing
    }
    EXPECT_GE(CountOf(Messages(server.LogLines()), kUnknownKind), 2u);
    EXPECT_EQ(CountOf(Messages(server.LogLines()), "Warning: tracker defined without type is useless"), 1u);
    EXPECT_TRUE(Logged(server, std::string("user.info tracker: ") + kRegistering));

    // The listing service: a token, then the record, the reply logged.
    EXPECT_TRUE(Logged(server, "user.info tracker: listed, thank you"));
    const std::vector<std::string> requests = listing.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("GET /gettoken/ HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(requests[1].rfind("POST /add/ HTTP/1.1\r\n", 0), 0u);
    const std::vector<std::pair<std::string, std::string>> fields{
        {"tokid", "17"}, {"cat1", "5"}, {"cat2", "0"}, {"cat3", "0"}, {"name", "abc"},
        {"desc", ""},    {"users", "0"}, {"guest", "no"}, {"proto", "hotline"}};
    for (const auto& field : fields) EXPECT_EQ(FormField(requests[1], field.first), field.second) << field.first;
    const std::string digest = FormField(requests[1], "tokres");
    EXPECT_EQ(digest.size(), 32u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;

    // No update check has answered: it comes a minute after start, and
    // never reaches a real host.
    EXPECT_EQ(quortest::RunInServer(server, "::vek::getlatestbuild"), "0");
    EXPECT_EQ(quortest::RunInServer(server, "::vek::getbuild now"), "703");

    // A reload without the registering elements: the cycles go on (the
    // unknown kind stays), with nothing sent, from the next one on.
    const std::string configuration = quortest::ReadFileBytes(server.Folder().Join("Configuration.xml"));
    quortest::WriteFileBytes(server.Folder().Join("Configuration.xml"),
                             configuration.substr(0, configuration.find("<name>")) + "<name>def</name>\n" + options +
                                 irc + "</vek>\n");
    ProgramWindows::Command(server.Windows().Main(), 40006);
    ASSERT_TRUE(server.WaitForTitle("def: Running", kWait));
    const std::size_t reloadedAt = CountOf(Messages(server.LogLines()), kRegistering);
    const std::size_t listed = listing.Requests().size();
    ASSERT_TRUE(WaitForCount(server, kRegistering, reloadedAt + 2));
    EXPECT_GE(CountOf(Messages(server.LogLines()), kUnknownKind), reloadedAt + 2);
    // What still comes was sent before the reload, under the old name.
    for (std::string datagram = first.Receive(); !datagram.empty(); datagram = first.Receive())
        EXPECT_EQ(datagram, toFirst);
    for (std::string datagram = second.Receive(); !datagram.empty(); datagram = second.Receive())
        EXPECT_EQ(datagram, toSecond);
    EXPECT_LE(listing.Requests().size(), listed + 2);  // a cycle under way at the reload
    EXPECT_EQ(listing.Requests().size() % 2, 0u);
}

TEST(DirectoryE2ETest, TheUpdateCheckStoresTheLatestBuildAndAnnouncesANewerOne) {
    // Nobody answers on the port until the test says so, and no program
    // running beside takes it meanwhile.
    quortest::HeldPort port;
    ASSERT_NE(port.Port(), 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(port.Port()) + "/latest/";
    // Every value the script sees, in order, once each.
    ServerProcess server(
        "<script>\n"
        "set seen {}\n"
        "proc watch {} {\n"
        "  set latest [::vek::getlatestbuild]\n"
        "  if {[lindex $::seen end] ne $latest} {\n"
        "    lappend ::seen $latest\n"
        "    set f [open seen.tmp w]; puts -nonewline $f $::seen; close $f\n"
        "    file rename -force seen.tmp seen.txt\n"
        "  }\n"
        "  after 20 watch\n"
        "}\n"
        "watch\n"
        "</script>\n");
    {
        const ScopedVariable service("QUOR_TEST_UPDATE_SERVICE", address);
        const ScopedVariable pause("QUOR_TEST_UPDATE_SECONDS", "2");
        server.Start();
    }
    const std::string seen = server.Folder().Join("seen.txt");
    const auto waitForSeen = [&](const std::string& values) {
        const DWORD start = GetTickCount();
        while (quortest::ReadFileBytes(seen) != values && GetTickCount() - start < kWait) Sleep(50);
        return quortest::ReadFileBytes(seen);
    };
    // Before any check has read a number, and while every one fails: 0.
    ASSERT_EQ(waitForSeen("0"), "0") << ::testing::PrintToString(server.LogLines());
    {
        // Every check after these two finds an empty reply, which keeps 12.
        quortest::HttpResponder update({"latest=704", "latest=12"}, port);
        const DWORD start = GetTickCount();
        while (update.Requests().size() < 4 && GetTickCount() - start < kWait) Sleep(50);
        ASSERT_GE(update.Requests().size(), 4u);
        EXPECT_EQ(update.Requests()[0].rfind("GET /latest/ HTTP/1.1\r\n", 0), 0u);
    }
    EXPECT_EQ(waitForSeen("0 704 12"), "0 704 12");
    // Once, for the one reply above this build; no source of its own.
    const std::string announcement =
        "A new version of Quor Server is available on the Quor Server website at http://www.quorserver.invalid/";
    EXPECT_EQ(CountOf(Messages(server.LogLines()), announcement), 1u);
    EXPECT_TRUE(Logged(server, "user.crit: " + announcement));
}

}  // namespace
