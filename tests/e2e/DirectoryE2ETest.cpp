// The running server's tracker cycles, caught by a datagram socket of the
// test on 127.0.0.1.

#include <gtest/gtest.h>

#include <winsock2.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"

namespace {

using quortest::CountOf;
using quortest::Messages;
using quortest::ServerProcess;

const quortest::WinsockForTests winsock;

// Reads two hex digits at every third position, so one separator must stand between the bytes: "00
// 01 15" is read at 0, 3 and 6. The last pair needs no separator after it.
std::string Datagram(const std::string& hex) {
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 3) bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    return bytes;
}

// Of the five elements only the first and the last may send. The "yes" element shares its address
// with the last one, so a datagram from it would arrive at the second socket with port 5500 in
// place of 6000 and fail the comparison.
TEST(DirectoryE2ETest, TrackerCyclesRegisterTheEnabledElementsInFileOrder) {
    quortest::DatagramReceiver first(20000), second(20000);
    const std::string firstAddress = quortest::Loopback(first.port);
    const std::string secondAddress = quortest::Loopback(second.port);
    ServerProcess server("<name>abc</name>\n<options tracker-delay=\"5\"/>\n"
                         "<tracker type=\"hotline\" enabled=\"1\" address=\"" + firstAddress + "\"/>\n"
                         "<tracker type=\"hotline\" enabled=\"yes\" address=\"" + secondAddress + "\"/>\n"
                         "<tracker type=\"irc\" enabled=\"1\"/>\n"
                         "<tracker enabled=\"1\" address=\"" + secondAddress + "\"/>\n"
                         "<tracker type=\"hotline\" enabled=\"1\" hotline-port=\"6000\" address=\"" + secondAddress +
                         "\"/>\n");
    server.Start();
    // Two cycles: the first 5 s after start, the next 5 s later.
    const std::string toFirst = Datagram("00 01 15 7C 00 00 00 00 38 5F 4B CA 03 61 62 63 00 00");
    // Reading all six also makes the test wait for the second cycle, which the counts below need.
    for (int n = 0; n < 6; ++n) EXPECT_EQ(first.Receive(), toFirst) << n;
    // 17 70 is 6000, the element's own hotline-port.
    const std::string toSecond = Datagram("00 01 17 70 00 00 00 00 38 5F 4B CA 03 61 62 63 00 00");
    for (int n = 0; n < 6; ++n) EXPECT_EQ(second.Receive(), toSecond) << n;  // the "yes" element sends nothing

    const std::vector<std::string> messages = Messages(server.LogLines());
    // At least two, as another cycle may begin before the log is read. The warning about the
    // missing type comes from the reload and not from a cycle, so it is expected exactly once.
    EXPECT_GE(CountOf(messages, "Registering on enabled trackers"), 2u);
    EXPECT_GE(CountOf(messages, "Warning: tracker type \"irc\" is unknown, no action taken"), 2u);
    EXPECT_EQ(CountOf(messages, "Warning: tracker defined without type is useless"), 1u);
    bool sourced = false;
    // Searches the raw lines, because the level and the source "tracker" stand before the message.
    for (const std::string& line : server.LogLines())
        sourced = sourced || line.find("user.info tracker: Registering on enabled trackers") != std::string::npos;
    EXPECT_TRUE(sourced);
}

}  // namespace
