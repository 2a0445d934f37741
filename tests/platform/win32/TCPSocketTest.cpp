// First, so that the check below sees all that they include.
#include "platform/win32/TCPSocket.h"
#include "platform/win32/UDPSocket.h"
#include "kernel/net/ByteOrder.h"

// Other parts include the socket headers: these must not bring Windows in.
#if defined(_WINSOCK2API_) || defined(_WINSOCKAPI_) || defined(_WINDOWS_)
#error "the socket headers include Windows headers"
#endif

#include <gtest/gtest.h>

#include <winsock2.h>

#include <chrono>
#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/NetTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using quortest::PlainClient;
using quortest::PumpUntil;
using quortest::SocketRecorder;
using quortest::TextOf;

const quortest::WinsockForTests winsock;

// A socket with the handler of FD_CLOSE in reach, which can also record the
// waits asked of it instead of waiting.
class ProbeSocket : public CTCPSocket {
public:
    using CTCPSocket::HandleClose;
    bool recordWaits = false;
    std::vector<std::uint32_t> waits;
    void CheckStatus(std::uint32_t milliseconds) override {
        if (!recordWaits) return CTCPSocket::CheckStatus(milliseconds);
        waits.push_back(milliseconds);
        throw TimeoutException("recorded");
    }
};

// What the socket's waits of the next 300 ms raise, time-outs aside.
std::string RaisedByTheNextWaits(CTCPSocketInt& socket) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    return TextOf<CTCPSocketInt::tcpsocket_error>(
        [&] { PumpUntil(socket, [end] { return std::chrono::steady_clock::now() > end; }); });
}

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
        accepted.reset();
        auto client = std::make_unique<PlainClient>(port);
        EXPECT_TRUE(client->Connected());
        EXPECT_TRUE(PumpUntil(server, [this] { return accepted != nullptr; }));
        if (accepted) accepted->AddListener(&peer);
        return client;
    }

    // Connects probe to the server, which accepts it as `accepted`.
    void ConnectProbe(ProbeSocket& probe) {
        accepted.reset();
        probe.Open();
        probe.Connect(CInternetAddress(quortest::Loopback(port), 0));
        ASSERT_TRUE(PumpUntil(server, [this] { return accepted != nullptr; }));
        ASSERT_TRUE(PumpUntil(probe, [&] { return probe.GetState() == CTCPSocketInt::kStateConnected; }));
    }

    // Writes blocks until the socket holds bytes back, its peer not
    // reading; returns all it wrote, the bytes held back included.
    static std::string FillUntilHeldBack(CTCPSocket& socket) {
        const std::string block(64 * 1024, 'a');
        std::string written;
        for (int blocks = 0;; ++blocks) {
            const std::string numbered = block + std::to_string(blocks);
            written += numbered;
            if (!socket.Write(numbered)) return written;
            if (blocks == 2000) {
                ADD_FAILURE() << "the socket never held bytes back";
                return written;
            }
        }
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
    EXPECT_EQ(socket.GetChunkSize(), CTCPSocket::kInitialChunkSize);
    EXPECT_EQ(CTCPSocket::kInitialChunkSize, 512u);
    EXPECT_EQ(CTCPSocket::kDefaultChunkSize, 64u * 1024);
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

// The peer comes from accept() itself; each connection keeps its own, and
// a socket closed on our side has none to tell, as getpeername would say.
TEST_F(TCPSocketTest, AnAcceptedSocketTellsItsOwnPeerAndLocalAddressUntilItIsClosed) {
    CTCPSocket first, second;
    std::vector<std::unique_ptr<CTCPSocket>> connections;
    for (CTCPSocket* client : {&first, &second}) {
        accepted.reset();
        client->Open();
        client->Connect(CInternetAddress(quortest::Loopback(port), 0));
        ASSERT_TRUE(PumpUntil(server, [this] { return accepted != nullptr; }));
        connections.push_back(std::move(accepted));
    }
    EXPECT_EQ(connections[0]->GetPeerAddress().GetPort(0), first.GetLocalAddress().GetPort(0));
    EXPECT_EQ(connections[1]->GetPeerAddress().GetPort(0), second.GetLocalAddress().GetPort(0));
    EXPECT_EQ(connections[1]->GetPeerAddress().GetIPStringNoBlock(), "127.0.0.1");
    EXPECT_NE(first.GetLocalAddress().GetPort(0), second.GetLocalAddress().GetPort(0));
    for (const auto& connection : connections) {
        EXPECT_EQ(connection->GetLocalAddress().GetIPStringNoBlock(), "127.0.0.1");
        EXPECT_EQ(NetworkToHost16(connection->GetLocalAddress().GetPort(0)), port);
    }
    connections[0]->Close(true);
    EXPECT_THROW(connections[0]->GetPeerAddress(), std::runtime_error);
    EXPECT_THROW(connections[0]->GetLocalAddress(), std::runtime_error);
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
    accepted->SetChunkSize(1024);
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

// A connection is selected for its events only at its first wait, on the
// thread that serves it: what its client sent and its close come first, and
// none of it wakes the listener meanwhile.
TEST_F(TCPSocketTest, WhatCameBeforeAConnectionsFirstWaitIsToldThenAndNeverWakesTheListener) {
    auto client = ConnectPlainClient();
    client->Send("hello");
    client->Close();
    Sleep(200);
    EXPECT_EQ(server.Wait(200), CTCPSocketInt::WaitEnd::kTimedOut);
    std::string error;
    try {
        PumpUntil(*accepted, [] { return false; });
    } catch (const CTCPSocketInt::RemotePeerClosingException& e) {
        error = e.what();
    }
    EXPECT_EQ(peer.received, "hello");
    EXPECT_EQ(error, "Remote peer closed the connection: Remote peer closed connection");
}

// A listener learns of connections from its event alone: one waiting
// behind the one being accepted is told by the next wait, however many
// came at once, and the wait after the last tells nothing until another
// comes.
TEST_F(TCPSocketTest, EveryConnectionOfABurstIsToldAndNothingAfterTheLast) {
    std::vector<std::unique_ptr<CTCPSocketInt>> taken;
    listener.onMessage = [&](int message) {
        if (message != CTCPSocketInt::kConnectionPending) return;
        if (CTCPSocketInt* socket = server.AcceptWaiting()) taken.emplace_back(socket);
    };
    constexpr std::size_t kBurst = 20;
    std::vector<std::unique_ptr<PlainClient>> clients;
    for (std::size_t i = 0; i < kBurst; ++i) clients.push_back(std::make_unique<PlainClient>(port));
    ASSERT_TRUE(PumpUntil(server, [&] { return taken.size() == kBurst; }));
    EXPECT_EQ(server.Wait(200), CTCPSocketInt::WaitEnd::kTimedOut);
    clients.push_back(std::make_unique<PlainClient>(port));
    EXPECT_TRUE(PumpUntil(server, [&] { return taken.size() == kBurst + 1; }));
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
    // Windows reports the reset with FD_CLOSE and WSAECONNRESET, which
    // fails the connection (AResetReportedWithTheCloseFailsTheConnection).
    // Wine reports it as a plain FD_CLOSE without error, so here it is told
    // as the peer's orderly close.
    const std::string told =
        TextOf<CTCPSocketInt::tcpsocket_error>([&] { PumpUntil(*accepted, [] { return false; }); });
    if (accepted->GetState() == CTCPSocketInt::kStateFailed) {
        EXPECT_EQ(told, "Disconnected from remote host: recv()");
    } else {
        EXPECT_EQ(told, "Remote peer closed the connection: Remote peer closed connection");
        EXPECT_EQ(accepted->GetState(), CTCPSocketInt::kStateClosing);
    }
    accepted->Close(true);
    EXPECT_EQ(accepted->GetState(), CTCPSocketInt::kStateClosed);
}

TEST_F(TCPSocketTest, WritesQueueBehindAPeerThatDoesNotRead) {
    auto client = ConnectPlainClient();
    // Fill the network buffers until the socket holds bytes back.
    std::string expected = FillUntilHeldBack(*accepted);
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

// A peer behind a backlog limit: one large write or batch passes whatever
// its size, but what piles up behind it beyond the limit drops the peer.
TEST_F(TCPSocketTest, ABacklogLimitDropsAPeerThatFallsBehindButPassesOneLargeWrite) {
    constexpr std::size_t kLimit = 128 << 10;
    const std::string line(1000, 'l');
    constexpr int kLargeLines = 1000;
    for (const bool asBatch : {false, true}) {
        SCOPED_TRACE(asBatch ? "a large batch" : "a large write");
        auto client = ConnectPlainClient();
        accepted->LimitOutputBacklog(kLimit);
        FillUntilHeldBack(*accepted);
        const std::size_t heldBack = accepted->GetPendingOutputSize();
        if (asBatch) {
            CTCPSocketInt::CWriteBatch batch(*accepted);
            for (int n = 0; n < kLargeLines; ++n) accepted->Write(line);
            batch.End();
        } else {
            accepted->Write(std::string(kLargeLines * line.size(), 'L'));
        }
        ASSERT_EQ(accepted->GetPendingOutputSize(), heldBack + kLargeLines * line.size());
        std::size_t passed = 0;
        EXPECT_THROW(
            {
                for (;; passed += line.size()) {
                    accepted->Write(line);
                    ASSERT_LT(passed, 100 * kLimit);
                }
            },
            CTCPSocketInt::DisconnectedException);
        EXPECT_EQ(accepted->GetState(), CTCPSocketInt::kStateFailed);
        // Dropped once what waits besides the large write passed the limit.
        EXPECT_GE(passed + heldBack, kLimit);
        EXPECT_LE(passed, kLimit + line.size());
    }
}

// What the peer takes no longer counts: a reading peer is never dropped.
TEST_F(TCPSocketTest, ABacklogLimitSparesAPeerThatReads) {
    auto client = ConnectPlainClient();
    accepted->LimitOutputBacklog(16 << 10);
    std::string expected;
    for (int round = 0; round < 3; ++round) {
        expected += FillUntilHeldBack(*accepted);
        for (int n = 0; n < 10; ++n) {
            const std::string text = std::to_string(round) + ":" + std::to_string(n) + ";";
            accepted->Write(text);
            expected += text;
        }
        std::string got;
        std::thread reader([&] { got = client->Receive(expected.size()); });
        ASSERT_TRUE(PumpUntil(*accepted, [&] { return accepted->GetPendingOutputSize() == 0; }));
        reader.join();
        EXPECT_TRUE(got == expected);
        expected.clear();
    }
    EXPECT_EQ(accepted->GetState(), CTCPSocketInt::kStateConnected);
}

// An idle connection keeps a small buffer for its reads; one that is sent much
// reads in large chunks again, and a size asked for stays.
TEST_F(TCPSocketTest, TheChunkGrowsWithWhatArrivesUpToItsDefault) {
    auto client = ConnectPlainClient();
    const std::string small(100, 's');
    client->Send(small);
    ASSERT_TRUE(PumpUntil(*accepted, [&] { return peer.received.size() >= small.size(); }));
    EXPECT_EQ(accepted->GetChunkSize(), CTCPSocket::kInitialChunkSize);
    const std::string large(1 << 20, 'l');
    std::thread sender([&] { client->Send(large); });
    ASSERT_TRUE(PumpUntil(*accepted, [&] { return peer.received.size() >= small.size() + large.size(); }));
    sender.join();
    EXPECT_EQ(accepted->GetChunkSize(), CTCPSocket::kDefaultChunkSize);
    EXPECT_TRUE(peer.received == small + large);

    accepted->SetChunkSize(1024);
    std::thread again([&] { client->Send(large); });
    ASSERT_TRUE(PumpUntil(*accepted, [&] { return peer.received.size() >= small.size() + 2 * large.size(); }));
    again.join();
    EXPECT_EQ(accepted->GetChunkSize(), 1024u);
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

TEST_F(TCPSocketTest, TheWaitTellsHowItEndedWithoutThrowing) {
    using End = CTCPSocketInt::WaitEnd;
    auto client = ConnectPlainClient();
    CTCPSocketSlotWaker waker(accepted.get());
    PumpUntil(*accepted, [&] { return peer.Count(CTCPSocketInt::kReadyToWrite) > 0; });
    EXPECT_EQ(accepted->Wait(0), End::kTimedOut);

    // A wake while nobody waits is kept for the next wait, and for that one only.
    waker.Wake();
    EXPECT_EQ(accepted->Wait(CTCPSocketInt::kNoTimeout), End::kAborted);
    EXPECT_EQ(accepted->Wait(0), End::kTimedOut);

    // Network events and a wake both pending: the events first.
    client->Send("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waker.Wake();
    EXPECT_EQ(accepted->Wait(CTCPSocketInt::kNoTimeout), End::kNetworkEvents);
    EXPECT_EQ(peer.received, "x");
    EXPECT_EQ(accepted->Wait(CTCPSocketInt::kNoTimeout), End::kAborted);

    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        waker.Wake();
    });
    EXPECT_EQ(accepted->Wait(CTCPSocketInt::kNoTimeout), End::kAborted);
    other.join();

    // A failure is no end to tell: the peer's close still throws.
    client->Close();
    EXPECT_THROW(
        for (int waits = 0; waits < 50; ++waits) accepted->Wait(100), CTCPSocketInt::RemotePeerClosingException);
}

TEST_F(TCPSocketTest, CheckStatusThrowsWhatEachEndOfTheWaitStandsFor) {
    auto client = ConnectPlainClient();
    accepted->RaiseWaitEnd(CTCPSocketInt::WaitEnd::kNetworkEvents);
    EXPECT_EQ(TextOf<CTCPSocketInt::AbortedException>(
                  [&] { accepted->RaiseWaitEnd(CTCPSocketInt::WaitEnd::kAborted); }),
              "IP operation aborted: WSAWaitForMultipleEvents()");
    EXPECT_EQ(TextOf<CTCPSocketInt::TimeoutException>(
                  [&] { accepted->RaiseWaitEnd(CTCPSocketInt::WaitEnd::kTimedOut); }),
              "Timeout Exception: WSAWaitForMultipleEvents()");
    EXPECT_EQ(TextOf<CTCPSocket::IOCompletionException>(
                  [&] { accepted->RaiseWaitEnd(CTCPSocketInt::WaitEnd::kIOCompletion); }),
              "IP operation aborted: Aborted exception: WSAWaitForMultipleEvents()");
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

TEST_F(TCPSocketTest, ThePeersCloseIsToldOnceAfterItsBytesWhateverAListenerDoes) {
    const struct {
        std::size_t size;
        bool listenerThrows;  // on the delivery that completes the bytes
    } cases[] = {
        {5000, true},   // several chunks
        {4096, true},   // chunks filled exactly: a receive meets the end of data
        {4096, false},  // which tells the close before Winsock does
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.listenerThrows ? " throwing" : ""));
        auto client = ConnectPlainClient();
        accepted->SetChunkSize(1024);
        peer.received.clear();
        bool thrown = false;
        peer.onMessage = [&](int message) {
            if (!c.listenerThrows || thrown || message != CTCPSocketInt::kDataReceived ||
                peer.received.size() != c.size)
                return;
            thrown = true;
            throw std::runtime_error("listener failed");
        };
        client->Send(std::string(c.size, 'q'));
        client->Close();
        ASSERT_TRUE(quortest::WaitForInput(accepted->GetSocket(), c.size));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the close behind the bytes

        if (c.listenerThrows) {
            EXPECT_EQ(TextOf<std::runtime_error>([&] { PumpUntil(*accepted, [] { return false; }); }),
                      "listener failed");
        }
        EXPECT_EQ(TextOf<CTCPSocketInt::tcpsocket_error>([&] { PumpUntil(*accepted, [] { return false; }); }),
                  "Remote peer closed the connection: Remote peer closed connection");
        EXPECT_TRUE(peer.received == std::string(c.size, 'q'));
        EXPECT_EQ(accepted->GetState(), CTCPSocketInt::kStateClosing);
        EXPECT_EQ(RaisedByTheNextWaits(*accepted), "(nothing thrown)");  // told only once
        peer.onMessage = nullptr;
    }
}

TEST_F(TCPSocketTest, ACloseReportedBeforeTheLastBytesIsToldAfterThemEvenWhenAListenerThrows) {
    // Windows may report FD_CLOSE while bytes still wait, and reports it
    // once; Wine reports it only after they were read. So the close is fed
    // to the handler while the bytes wait, and Winsock's own report is
    // taken away.
    ProbeSocket probe;
    ConnectProbe(probe);
    probe.SetChunkSize(1024);
    SocketRecorder messages;
    probe.AddListener(&messages);
    const std::string sent(5000, 'w');
    messages.onMessage = [&](int message) {
        if (message == CTCPSocketInt::kDataReceived && messages.received.size() == sent.size())
            throw std::runtime_error("listener failed");
    };
    accepted->Write(sent);
    accepted->Close(false);
    ASSERT_TRUE(quortest::WaitForInput(probe.GetSocket(), sent.size()));
    EXPECT_EQ(TextOf<std::runtime_error>([&] { probe.HandleClose(0); }), "listener failed");
    messages.onMessage = nullptr;
    quortest::TakeNetworkEvents(probe.GetSocket(), FD_CLOSE);

    EXPECT_EQ(TextOf<CTCPSocketInt::tcpsocket_error>([&] { PumpUntil(probe, [] { return false; }); }),
              "Remote peer closed the connection: Remote peer closed connection");
    EXPECT_TRUE(messages.received == sent);
    EXPECT_EQ(probe.GetState(), CTCPSocketInt::kStateClosing);
    EXPECT_EQ(RaisedByTheNextWaits(probe), "(nothing thrown)");
}

TEST_F(TCPSocketTest, AResetReportedWithTheCloseFailsTheConnection) {
    // Windows reports a peer's reset or abort as FD_CLOSE with the error;
    // Wine never does (AResetByThePeerEndsTheConnection), so the errors
    // are fed to the handler.
    const struct {
        int error;
        std::uint8_t state;
    } cases[] = {
        {WSAECONNRESET, CTCPSocketInt::kStateFailed},
        {WSAECONNABORTED, CTCPSocketInt::kStateFailed},
        {WSAENETRESET, CTCPSocketInt::kStateDisconnected},
        {WSAETIMEDOUT, CTCPSocketInt::kStateDisconnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ProbeSocket probe;
        ConnectProbe(probe);
        EXPECT_EQ(TextOf<CTCPSocketInt::DisconnectedException>([&] { probe.HandleClose(c.error); }),
                  "Disconnected from remote host: recv()");
        EXPECT_EQ(probe.GetState(), c.state);
        EXPECT_EQ(TextOf<std::logic_error>([&] { probe.CheckStatus(0); }), "Wrong state for CheckStatus()");
    }
    ProbeSocket probe;
    ConnectProbe(probe);
    EXPECT_EQ(TextOf<std::runtime_error>([&] { probe.HandleClose(WSAENETDOWN); }), "10050");
}

TEST_F(TCPSocketTest, LingerIsBoundedForAPeerThatNeverReads) {
    ProbeSocket probe;
    ConnectProbe(probe);
    FillUntilHeldBack(probe);  // the peer never reads: the close would wait for ever
    const std::uint32_t pending = probe.GetPendingOutputSize();
    ASSERT_GT(pending, 0u);
    // The first wait that Linger asks for is all it would wait; none of
    // them takes place.
    const struct {
        std::uint16_t asked;
        std::uint32_t seconds;
    } cases[] = {{0, 255}, {256, 255}, {65535, 255}, {255, 255}, {3, 3}};
    probe.recordWaits = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        probe.waits.clear();
        probe.Linger(c.asked);
        ASSERT_EQ(probe.waits.size(), 1u);
        EXPECT_LE(probe.waits[0], c.seconds * 1000);
        EXPECT_GE(probe.waits[0], c.seconds * 1000 - 100);
    }
    EXPECT_EQ(probe.GetPendingOutputSize(), pending);
}

TEST(TCPSocketSends, ALongBufferGoesInPiecesWinsockCanCount) {
    EXPECT_EQ(CTCPSocket::kMaxSendPiece, static_cast<std::size_t>(INT_MAX));
    // takes[i]: what send i takes of the piece it is offered (-1: all).
    const struct {
        std::size_t length;
        std::vector<int> takes;
        std::vector<std::pair<std::size_t, std::size_t>> offered;  // offset, length
        std::size_t taken;
    } cases[] = {
        {10, {-1, -1, -1}, {{0, 4}, {4, 4}, {8, 2}}, 10},
        {5, {-1, -1}, {{0, 4}, {4, 1}}, 5},     // just above the piece
        {4, {-1}, {{0, 4}}, 4},
        {10, {3, -1, -1}, {{0, 4}, {3, 4}, {7, 3}}, 10},  // a partial take: the rest follows
        {10, {-1, 0}, {{0, 4}, {4, 4}}, 4},     // refused: it stops there
        {0, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<std::pair<std::size_t, std::size_t>> offered;
        const std::size_t taken = CTCPSocket::SendInPieces(c.length, 4, [&](std::size_t offset, std::size_t piece) {
            const int take = offered.size() < c.takes.size() ? c.takes[offered.size()] : -1;
            offered.emplace_back(offset, piece);
            return take < 0 ? piece : static_cast<std::size_t>(take);
        });
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(taken, c.taken);
    }
}

TEST_F(TCPSocketTest, ABatchOfWritesLeavesInOneSend) {
    auto client = ConnectPlainClient();
    const std::uint64_t sends = accepted->GetSendCount();
    std::string expected;
    {
        CTCPSocketInt::CWriteBatch batch(*accepted);
        for (int line = 0; line < 100; ++line) {
            CTCPSocketInt::CWriteBatch nested(*accepted);  // batches nest: only the outermost sends
            const std::string text = "line " + std::to_string(line) + "\r\n";
            EXPECT_TRUE(accepted->Write(text));
            expected += text;
        }
        EXPECT_EQ(accepted->GetSendCount(), sends);
        EXPECT_EQ(accepted->GetPendingOutputSize(), expected.size());
        EXPECT_TRUE(batch.End());
    }
    EXPECT_EQ(accepted->GetSendCount(), sends + 1);
    EXPECT_EQ(accepted->GetPendingOutputSize(), 0u);

    // A batch left by an exception still sends what it queued.
    try {
        CTCPSocketInt::CWriteBatch batch(*accepted);
        accepted->Write(std::string("after"));
        throw std::runtime_error("left");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(accepted->GetSendCount(), sends + 2);
    expected += "after";
    EXPECT_EQ(client->Receive(expected.size()), expected);
    EXPECT_EQ(TextOf<std::logic_error>([&] { accepted->EndWriteBatch(); }), "No write batch to end");
}

TEST_F(TCPSocketTest, WritesHeldBackLeaveTogetherWhenTheSocketIsWritableAgain) {
    auto client = ConnectPlainClient();
    std::string expected = FillUntilHeldBack(*accepted);
    const std::uint64_t sends = accepted->GetSendCount();
    const int writes = 1000;
    for (int i = 0; i < writes; ++i) {
        const std::string text = std::to_string(i) + ";";
        EXPECT_FALSE(accepted->Write(text));
        expected += text;
    }
    EXPECT_EQ(accepted->GetSendCount(), sends);  // none while held back
    std::string got;
    std::thread reader([&] { got = client->Receive(expected.size()); });
    ASSERT_TRUE(PumpUntil(*accepted, [&] { return accepted->GetPendingOutputSize() == 0; }));
    reader.join();
    EXPECT_TRUE(got == expected);
    // Each FD_WRITE offers all that waits, not one write at a time.
    EXPECT_LT(accepted->GetSendCount() - sends, static_cast<std::uint64_t>(writes / 10));
}

TEST_F(TCPSocketTest, OneWakeTakesAllThatWaitsInOneDelivery) {
    auto client = ConnectPlainClient();
    accepted->SetChunkSize(1024);  // the arrival fills it several times
    const std::string sent(10000, 'r');
    client->Send(sent);
    ASSERT_TRUE(quortest::WaitForInput(accepted->GetSocket(), sent.size()));
    ASSERT_TRUE(PumpUntil(*accepted, [&] { return !peer.received.empty(); }));
    EXPECT_EQ(peer.received.size(), sent.size());
    EXPECT_TRUE(peer.received == sent);
    EXPECT_EQ(peer.Count(CTCPSocketInt::kDataReceived), 1);
}

}  // namespace
