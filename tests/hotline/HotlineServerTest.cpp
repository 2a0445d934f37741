/*
 * Runs the Hotline server against real files and real sockets. The banner test writes files into a
 * temporary current directory, builds a server from each option set, calls LoadBanner and compares
 * the URL, file name, bytes and log records. The second test registers the server kinds, creates
 * two listeners on loopback ports, talks to both as a client and then broadcasts a stop. Listener
 * start and stop are polled for up to five seconds rather than assumed to be immediate.
 */
#include <gtest/gtest.h>

#include <winsock2.h>
#undef SendMessage  // the slot manager's, not the window message call

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "hotline/HotlineServer.h"
#include "hotline/TransferRegistry.h"
#include "kernel/net/ServerManager.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/slots/SlotMessage.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr char kTooBig[] = "Warning: banner file is too big, maximum banner file size is 262140 bytes";
constexpr char kUnreadable[] = "Warning: couldn't read banner file";

// Member order matters: inBase_ takes its path from base_, so base_ must be constructed first, and
// it is destroyed last.
class HotlineServerBannerTest : public quortest::RecordingLogTest {
protected:
    quortest::TempFolder base_;
    quortest::CurrentDirectory inBase_{base_.Path()};
};

TEST_F(HotlineServerBannerTest, BannerOfTheOptions) {
    // Exactly at the limit, so appending a single byte in big.gif is enough to cross it.
    const std::string exact(CHotlineServer::kMaxBannerSize, 'b');
    quortest::WriteFileBytes("exact.gif", exact);
    quortest::WriteFileBytes("big.gif", exact + "b");
    quortest::WriteFileBytes("empty.gif", "");
    quortest::WriteFileBytes("crlf.gif", "a\r\nb");
    const std::string url = "http://banner.example/";
    struct Case {
        const char* name;
        std::map<std::string, std::string> options;
        std::string url, fileName, bytes;
        const char* logged;
    };
    // The banner counts only when both options are present and the file loads. An oversized, empty
    // or missing file drops the URL too, and a missing one logs neither of the two warnings.
    const Case cases[] = {
        {"url only", {{"banner-url", url}}, url, "", "", nullptr},
        {"file only", {{"banner-file", "exact.gif"}}, "", "", "", nullptr},
        {"neither", {}, "", "", "", nullptr},
        {"largest file", {{"banner-url", url}, {"banner-file", "exact.gif"}}, url, "exact.gif", exact, nullptr},
        {"file too big", {{"banner-url", url}, {"banner-file", "big.gif"}}, "", "", "", kTooBig},
        {"empty file", {{"banner-url", url}, {"banner-file", "empty.gif"}}, "", "", "", kUnreadable},
        {"missing file", {{"banner-url", url}, {"banner-file", "missing.gif"}}, "", "", "", nullptr},
        {"bytes as they are", {{"banner-url", url}, {"banner-file", "crlf.gif"}}, url, "crlf.gif", "a\r\nb", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder().Clear();
        CHotlineServer server(c.options);
        server.LoadBanner();
        EXPECT_EQ(server.GetBannerURL(), c.url);
        EXPECT_EQ(server.GetBannerFileName(), c.fileName);
        EXPECT_EQ(server.GetBannerBytes(), c.bytes);
        for (const char* warning : {kTooBig, kUnreadable}) {
            const auto records = recorder().WithMessage(warning);
            // This compares pointers, not text. It works because the table and the loop name the
            // same two arrays; a literal with equal wording need not match. A null entry matches
            // neither, so no record is expected.
            ASSERT_EQ(records.size(), c.logged == warning ? 1u : 0u) << warning;
            if (!records.empty()) EXPECT_EQ(records[0].level, ULog::kLevelInfo);
        }
    }
}

const quortest::WinsockForTests winsock;

bool WaitUntil(const std::function<bool()>& done) { return quortest::WaitUntil(done, std::chrono::seconds(5)); }

// Both kinds start their listeners through the registry; until transfers
// are served a file-transfer connection is closed at once.
TEST(HotlineServerKinds, BothKindsAreRegisteredAndListen) {
    hotline::RegisterServerKinds();
    std::map<std::string, std::uint16_t> ports;
    for (const char* protocol : {"hotline", "hotlinedata"}) {
        ports[protocol] = quortest::FreeTcpPort();
        UServerManager::CreateServer(
            {{"protocol", protocol}, {"port", std::to_string(ports[protocol])}, {"bind-to-ip", "127.0.0.1"}});
    }
    std::unique_ptr<quortest::PlainClient> client;
    ASSERT_TRUE(WaitUntil([&] {
        // Each poll makes a new client, because one that tried before the listener was up would
        // stay unconnected.
        client = std::make_unique<quortest::PlainClient>(ports["hotline"]);
        return client->Connected();
    }));
    client->Send(std::string("TRTPHOTL") + std::string(4, '\0'));
    EXPECT_EQ(client->Receive(8), std::string("TRTP") + std::string(4, '\0'));

    std::unique_ptr<quortest::PlainClient> data;
    ASSERT_TRUE(WaitUntil([&] {
        data = std::make_unique<quortest::PlainClient>(ports["hotlinedata"]);
        return data->Connected();
    }));
    // The data listener serves what a client registered.
    const std::uint32_t reference = UHotline::AddBannerTransfer(
        USlotManager::kNoSlotID, htonl(INADDR_LOOPBACK), std::make_shared<const std::string>("banner"));
    // The reference goes out high byte first: 0x01020304 becomes 01 02 03 04. The zero bytes are
    // built by count, since a literal would end at the first one.
    data->Send("HTXF" + std::string{char(reference >> 24), char(reference >> 16), char(reference >> 8), char(reference)} +
               std::string(6, '\0'));
    // Asks for one byte more than the six of the banner, so that a surplus byte would fail the
    // comparison.
    EXPECT_EQ(data->Receive(7), "banner");

    USlotManager::BroadcastMessageToType(kSlotTypeServer, CSlotMessage(kMsgStop, 0, ""));
    for (const auto& port : ports)
        EXPECT_TRUE(WaitUntil([&] { return !quortest::PlainClient(port.second).Connected(); })) << port.first;
    client->Close();
}

}  // namespace
