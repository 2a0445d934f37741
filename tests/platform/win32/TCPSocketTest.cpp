#include <gtest/gtest.h>

#include <winsock2.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/platform/win32/NetTestSupport.h"
#include "tests/support/TestSupport.h"
#include "platform/win32/TCPSocket.h"

namespace {

using quortest::PlainClient;
using quortest::PumpUntil;
using quortest::SocketRecorder;
using quortest::TextOf;

const quortest::WinsockForTests winsock;

// A listening socket on 127.0.0.1 that accepts into `accepted`.
class TCPSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = quortest::FreeTcpPort();
        listener.onMessage = [this](int message) {
            if (message == CTCPSocketInt::kConnectionPending)
                accepted.reset(static_cast<CTCPSocket*>(server.Accept()));
        };
        server.AddListener(&listener);
        server.Open();
        server.Listen(CInternetAddress(quortest::Loopback(port), 0), SOMAXCONN, true);
    }

    // A plain client connected to the server and accepted by it.
    std::unique_ptr<PlainClient> ConnectPlainClient() {
        auto client = std::make_unique<PlainClient>(port);
        EXPECT_TRUE(client->Connected());
        EXPECT_TRUE(PumpUntil(server, [this] { return accepted != nullptr; }));
        if (accepted) accepted->AddListener(&peer);
        return client;
    }

    std::uint16_t port = 0;
    CTCPSocket server;
    SocketRecorder listener;
    std::unique_ptr<CTCPSocket> accepted;
    SocketRecorder peer;  // listens to the accepted socket
};

TEST(TCPSocketStates, MisuseIsRefusedWithItsMessage) {
    CTCPSocket socket;
    EXPECT_EQ(socket.GetState(), CTCPSocketInt::kStateClosed);
    EXPECT_EQ(TextOf<std::logic_error>([&] { socket.CheckStatus(0); }), "Wrong state for CheckStatus()");
    EXPECT_EQ(TextOf<std::logic_error>([&] { socket.Close(true); }), "Cannot close an already closed socket");
    socket.Open();
    EXPECT_EQ(socket.GetState(), CTCPSocketInt::kStateOpen);
    EXPECT_EQ(TextOf<std::logic_error>([&] { socket.Open(); }), "Cannot open an already open socket");
    EXPECT_EQ(TextOf<std::logic_error>([&] { socket.CheckStatus(0); }), "Wrong state for CheckStatus()");
    EXPECT_EQ(TextOf<std::logic_error>([&] { socket.Connect(CInternetAddress("127.0.0.1", 0)); }),
              "Cannot connect to port 0");
    EXPECT_EQ(socket.GetState(), CTCPSocketInt::kStateOpen);
    EXPECT_EQ(TextOf<std::logic_error>([&] { socket.Listen(5); }), "Cannot listen an anbound socket");
    socket.Bind(CInternetAddress("127.0.0.1", 0));
    EXPECT_EQ(socket.GetState(), CTCPSocketInt::kStateBound);
    EXPECT_EQ(TextOf<std::logic_error>([&] { socket.Bind(CInternetAddress("127.0.0.1", 0)); }),
              "Cannont bind an already bound socket");
    socket.Listen(5);
    EXPECT_EQ(socket.GetState(), CTCPSocketInt::kStateListening);
    EXPECT_EQ(socket.GetLocalAddress().GetIPStringNoBlock(), "127.0.0.1");
    EXPECT_THROW(socket.CheckStatus(0), CTCPSocketInt::TimeoutException);
    socket.Close(false);  // a listener closes at once
    EXPECT_EQ(socket.GetState(), CTCPSocketInt::kStateClosed);
    socket.Open();  // and can be opened again
    EXPECT_EQ(socket.GetState(), CTCPSocketInt::kStateOpen);
}

TEST(TCPSocketStates, ShutdownOfAnUnconnectedSocketReleasesIt) {
    CTCPSocket socket;
    socket.Open();
    EXPECT_EQ(TextOf<std::runtime_error>([&] { socket.Close(false); }), "10057");
    EXPECT_EQ(socket.GetState(), CTCPSocketInt::kStateClosed);
    EXPECT_EQ(socket.GetSocket(), INVALID_SOCKET);
}

TEST(TCPSocketStates, TheChunk) {
    CTCPSocket socket;
    EXPECT_EQ(socket.GetChunkSize(), 1024u);
    socket.SetChunkSize(10);
    EXPECT_EQ(socket.GetChunkSize(), 10u);
    socket.FreeChunk();
    EXPECT_EQ(TextOf<std::logic_error>([&] { socket.GetChunk(); }), "Nil value not expected");
}

TEST_F(TCPSocketTest, ConnectAndAcceptTellTheirMessagesInOrder) {
    CTCPSocket client;
    SocketRecorder clientMessages;
    client.AddListener(&clientMessages);
    client.Open();
    client.Connect(CInternetAddress(quortest::Loopback(port), 0));
    EXPECT_EQ(client.GetState(), CTCPSocketInt::kStateConnecting);
    // Written before the connection is up: held back, sent on FD_WRITE.
    EXPECT_FALSE(client.Write(std::string("early")));
    EXPECT_EQ(client.GetPendingOutputSize(), 5u);

    ASSERT_TRUE(PumpUntil(server, [this] { return accepted != nullptr; }));
    EXPECT_EQ(listener.messages, std::vector<int>{CTCPSocketInt::kConnectionPending});
    EXPECT_EQ(accepted->GetState(), CTCPSocketInt::kStateConnected);
    EXPECT_TRUE(accepted->IsConnected());
    accepted->AddListener(&peer);

    ASSERT_TRUE(PumpUntil(client, [&] { return clientMessages.Count(CTCPSocketInt::kReadyToWrite) > 0; }));
    ASSERT_GE(clientMessages.messages.size(), 2u);
    EXPECT_EQ(clientMessages.messages[0], CTCPSocketInt::kConnected);
    EXPECT_EQ(clientMessages.messages[1], CTCPSocketInt::kReadyToWrite);
    EXPECT_EQ(client.GetState(), CTCPSocketInt::kStateConnected);
    EXPECT_EQ(client.GetPendingOutputSize(), 0u);
    EXPECT_TRUE(client.Write(std::string("late")));

    char bytes[9] = {};
    peer.consume = false;  // Read serves sockets whose input nobody takes
    accepted->Read(bytes, 9);
    EXPECT_EQ(std::string(bytes, 9), "earlylate");
    EXPECT_EQ(peer.Count(CTCPSocketInt::kConnected), 0);
    EXPECT_EQ(accepted->GetPeerAddress().GetIPStringNoBlock(), "127.0.0.1");
    EXPECT_EQ(accepted->GetPeerAddress().GetPort(0), client.GetLocalAddress().GetPort(0));
}

TEST_F(TCPSocketTest, ReadTakesExactlyTheLengthAskedFor) {
    auto client = ConnectPlainClient();
    peer.consume = false;
    std::thread sender([&] {
        client->Send("abcd");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        client->Send("efghijkl");
    });
    char bytes[10] = {};
    accepted->Read(bytes, 10);
    sender.join();
    EXPECT_EQ(std::string(bytes, 10), "abcdefghij");
    ASSERT_TRUE(PumpUntil(*accepted, [&] { return true; }));
    char rest[2] = {};
    accepted->Read(rest, 2);
    EXPECT_EQ(std::string(rest, 2), "kl");
}

TEST_F(TCPSocketTest, ARefusedConnectEndsInTheFailedState) {
    CTCPSocket client;
    client.Open();
    client.Connect(CInternetAddress(quortest::Loopback(quortest::FreeTcpPort()), 0));
    std::string error;
    try {
        PumpUntil(client, [] { return false; });
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "10061");
    EXPECT_EQ(client.GetState(), CTCPSocketInt::kStateFailed);
    client.Close(true);
    EXPECT_EQ(client.GetState(), CTCPSocketInt::kStateClosed);
}

TEST_F(TCPSocketTest, BytesBeforeThePeersCloseAreAllDeliveredFirst) {
    auto client = ConnectPlainClient();
    const std::string sent(5000, 'z');  // several chunks
    client->Send(sent);
    client->Close();
    std::string error;
    try {
        PumpUntil(*accepted, [] { return false; });
    } catch (const CTCPSocketInt::RemotePeerClosingException& e) {
        error = e.what();
        EXPECT_EQ(peer.received.size(), sent.size());  // all of it, before the close
    }
    EXPECT_EQ(error, "Remote peer closed the connection: Remote peer closed connection");
    EXPECT_EQ(peer.received, sent);
    EXPECT_EQ(accepted->GetState(), CTCPSocketInt::kStateClosing);
}

TEST_F(TCPSocketTest, OurCloseThenThePeersIsADisconnection) {
    auto client = ConnectPlainClient();
    accepted->Close(false);
    EXPECT_EQ(accepted->GetState(), CTCPSocketInt::kStateClosing);
    EXPECT_TRUE(client->SeesClose());
    client->Close();
    std::string error;
    try {
        PumpUntil(*accepted, [] { return false; });
    } catch (const CTCPSocketInt::DisconnectedException& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Disconnected from remote host: Disconnected from remote peer");
    EXPECT_EQ(accepted->GetState(), CTCPSocketInt::kStateDisconnected);
}

TEST_F(TCPSocketTest, AResetByThePeerEndsTheConnection) {
    auto client = ConnectPlainClient();
    client->Abort();
    // Windows reports the reset as such; Wine reports it as an orderly close.
    EXPECT_THROW(PumpUntil(*accepted, [] { return false; }), CTCPSocketInt::tcpsocket_error);
    EXPECT_NE(accepted->GetState(), CTCPSocketInt::kStateConnected);
    accepted->Close(true);
    EXPECT_EQ(accepted->GetState(), CTCPSocketInt::kStateClosed);
}

TEST_F(TCPSocketTest, WritesQueueBehindAPeerThatDoesNotRead) {
    auto client = ConnectPlainClient();
    std::string expected;
    const std::string block(64 * 1024, 'a');
    int blocks = 0;
    // Fill the network buffers until the socket holds bytes back.
    while (accepted->Write(block + std::to_string(blocks))) {
        expected += block + std::to_string(blocks);
        ASSERT_LT(++blocks, 2000);
    }
    expected += block + std::to_string(blocks);
    EXPECT_GT(accepted->GetPendingOutputSize(), 0u);
    // Later writes go behind what waits, in order.
    EXPECT_FALSE(accepted->Write(std::string("tail")));
    expected += "tail";
    std::string got;
    std::thread reader([&] { got = client->Receive(expected.size()); });
    ASSERT_TRUE(PumpUntil(*accepted, [&] { return accepted->GetPendingOutputSize() == 0; }));
    reader.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_GT(peer.Count(CTCPSocketInt::kReadyToWrite), 0);
}

TEST_F(TCPSocketTest, APeerThatNeverReadsIsDroppedPastTheLimit) {
    auto client = ConnectPlainClient();
    const std::string block(1 << 20, 'b');
    std::size_t written = 0;
    EXPECT_THROW(
        {
            for (;;) {
                accepted->Write(block);
                written += block.size();
                ASSERT_LT(written, 4 * CTCPSocket::kMaxOutputSize);
            }
        },
        CTCPSocketInt::DisconnectedException);
    EXPECT_LE(accepted->GetPendingOutputSize(), CTCPSocket::kMaxOutputSize);
    EXPECT_EQ(accepted->GetState(), CTCPSocketInt::kStateFailed);
}

TEST_F(TCPSocketTest, InputThatNobodyTakesIsBoundedToo) {
    auto client = ConnectPlainClient();
    peer.consume = false;
    accepted->SetChunkSize(1 << 20);
    std::thread sender([&] { client->Send(std::string(CTCPSocket::kMaxInputSize + (1 << 20), 'c')); });
    EXPECT_THROW(PumpUntil(*accepted, [] { return false; }), CTCPSocketInt::DisconnectedException);
    EXPECT_EQ(accepted->GetState(), CTCPSocketInt::kStateFailed);
    accepted->Close(true);  // with input unread: a reset, which ends the send
    sender.join();
}

TEST_F(TCPSocketTest, TheWakerBreaksTheWait) {
    auto client = ConnectPlainClient();
    CTCPSocketSlotWaker waker(accepted.get());
    PumpUntil(*accepted, [&] { return peer.Count(CTCPSocketInt::kReadyToWrite) > 0; });
    // A wake while nobody waits is kept for the next wait.
    waker.Wake();
    EXPECT_THROW(accepted->CheckStatus(CTCPSocketInt::kNoTimeout), CTCPSocketInt::AbortedException);
    EXPECT_THROW(accepted->CheckStatus(0), CTCPSocketInt::TimeoutException);

    // Network events and a wake both pending: the events first.
    client->Send("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waker.Wake();
    accepted->CheckStatus(CTCPSocketInt::kNoTimeout);
    EXPECT_EQ(peer.received, "x");
    EXPECT_THROW(accepted->CheckStatus(CTCPSocketInt::kNoTimeout), CTCPSocketInt::AbortedException);

    // A wake from another thread ends a wait without a limit.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        waker.Wake();
    });
    EXPECT_THROW(accepted->CheckStatus(CTCPSocketInt::kNoTimeout), CTCPSocketInt::AbortedException);
    other.join();

    accepted->ClearAbortEvent();
    waker.Wake();
    EXPECT_THROW(accepted->CheckStatus(0), CTCPSocketInt::TimeoutException);
}

TEST_F(TCPSocketTest, LingerWaitsForThePeerWithinItsBound) {
    CTCPSocket unconnected;
    unconnected.Open();
    const auto start = std::chrono::steady_clock::now();
    unconnected.Linger(0);  // not connected: at once
    auto client = ConnectPlainClient();
    accepted->Linger(1);  // a silent peer: about one second
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(4));

    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        client->Close();
    });
    const auto before = std::chrono::steady_clock::now();
    accepted->Linger(0);  // the peer's close ends it early, quietly
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_EQ(accepted->GetState(), CTCPSocketInt::kStateClosing);
}

TEST_F(TCPSocketTest, AListenerOwnsItsPort) {
    // Bound for exclusive use, without address reuse.
    BOOL exclusive = FALSE, reuse = TRUE;
    int length = sizeof exclusive;
    ASSERT_EQ(getsockopt(server.GetSocket(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                         reinterpret_cast<char*>(&exclusive), &length), 0);
    length = sizeof reuse;
    ASSERT_EQ(getsockopt(server.GetSocket(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&reuse), &length),
              0);
    EXPECT_TRUE(exclusive);
    EXPECT_FALSE(reuse);
    // Nobody else can bind the port, not even asking for address reuse.
    SOCKET thief = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const BOOL on = TRUE;
    setsockopt(thief, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(bind(thief, reinterpret_cast<sockaddr*>(&address), sizeof address), SOCKET_ERROR);
    closesocket(thief);

    CTCPSocket second;
    second.Open();
    EXPECT_EQ(TextOf<std::runtime_error>(
                  [&] { second.Listen(CInternetAddress(quortest::Loopback(port), 0), SOMAXCONN, true); }),
              "10048");
    EXPECT_EQ(second.GetState(), CTCPSocketInt::kStateFailed);

    // A listener that served a connection leaves its port free for the next.
    {
        auto client = ConnectPlainClient();
        accepted->Close(true);
        client->Close();
    }
    server.Close(true);
    CTCPSocket next;
    next.Open();
    next.Listen(CInternetAddress(quortest::Loopback(port), 0), SOMAXCONN, true);
    EXPECT_EQ(next.GetState(), CTCPSocketInt::kStateListening);
}

}  // namespace
