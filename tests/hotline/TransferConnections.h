#pragma once

// File-transfer connections for the tests of the flattened-file and folder
// streams: one in memory (what the client sent lies in the receive buffer,
// what the server wrote is collected; running out of input is the client
// closing), and one over a real socket accepted on 127.0.0.1, whose far
// end is a plain blocking client.

#include <winsock2.h>
#undef SendMessage

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hotline/HotlineTransfer.h"
#include "kernel/net/InternetAddress.h"
#include "kernel/object/Broadcaster.h"
#include "platform/win32/TCPSocket.h"
#include "tests/support/NetTestSupport.h"

namespace hltest {

inline const quortest::WinsockForTests transferWinsock;

// The transfer's record and what the connection saw of the streams.
class TestConnectionBase : public UHotline::CTransferConnection {
public:
    TestConnectionBase() {
        transfer.userSlot = 7401;
        transfer.accountClass = "vek-accounts";
        transfer.login = "bob";
    }

    const UHotline::CPendingTransfer& Transfer() const override { return transfer; }
    std::string& ReceiveBuffer() override { return received; }
    // 0: whatever is wanted.
    std::uint64_t WaitForAllowance(std::uint64_t wanted) override {
        allowances.push_back(wanted);
        return allowance != 0 ? std::min(wanted, allowance) : wanted;
    }
    void AddProgress(std::uint64_t bytes) override { progress += bytes; }
    std::vector<char>& TransferBuffer() override { return buffer; }
    void ReleaseTransferBuffer() override {
        std::vector<char>().swap(buffer);
        ++releases;
    }

    UHotline::CPendingTransfer transfer;
    std::string received;
    std::uint64_t allowance = 0;
    std::vector<std::uint64_t> allowances;
    std::uint64_t progress = 0;
    std::vector<char> buffer;
    int releases = 0;
};

class MemoryConnection : public TestConnectionBase {
public:
    class client_gone : public std::runtime_error {
    public:
        client_gone() : std::runtime_error("the client closed the connection") {}
    };

    void WaitForBytes(std::uint32_t n) override {
        waits.push_back(n);
        if (received.size() < n) throw client_gone();
    }
    bool Write(const std::string& bytes) override { return Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())); }
    bool Write(const void* data, std::uint32_t length) override {
        if (writes.size() == failWrite) throw client_gone();
        writes.push_back(length);
        sent.append(static_cast<const char*>(data), length);
        return true;
    }
    void WaitUntilWritable() override {}

    std::string sent;
    std::vector<std::uint32_t> writes;  // the size of each
    std::size_t failWrite = SIZE_MAX;   // the index of a write that fails
    std::vector<std::uint32_t> waits;   // the bytes each wait asked for
};

// Both ends of a connection over 127.0.0.1: a plain blocking client and
// the socket accepted for it.
struct LoopbackPair {
    std::unique_ptr<quortest::PlainClient> client;
    std::unique_ptr<CTCPSocketInt> server;
};

inline LoopbackPair AcceptLoopback() {
    CTCPSocket listener;
    quortest::SocketRecorder acceptor;
    LoopbackPair pair;
    acceptor.onMessage = [&](int message) {
        if (message == CTCPSocketInt::kConnectionPending) pair.server.reset(listener.Accept());
    };
    listener.AddListener(&acceptor);
    listener.Open();
    const std::uint16_t port = quortest::FreeTcpPort();
    listener.Listen(CInternetAddress(quortest::Loopback(port), 0), SOMAXCONN, true);
    pair.client = std::make_unique<quortest::PlainClient>(port);
    if (!pair.client->Connected() || !quortest::PumpUntil(listener, [&] { return pair.server != nullptr; }))
        throw std::runtime_error("no loopback connection");
    listener.RemoveListener(&acceptor);
    return pair;
}

// The server end of a loopback connection; the client end is Client().
class SocketConnection : public TestConnectionBase, public CListener {
public:
    SocketConnection() {
        LoopbackPair pair = AcceptLoopback();
        client_ = std::move(pair.client);
        socket_ = std::move(pair.server);
        socket_->SetChunkSize(256u << 10);
        socket_->AddListener(this);
    }
    ~SocketConnection() override {
        socket_.reset();
    }

    quortest::PlainClient& Client() { return *client_; }
    CTCPSocketInt& Socket() { return *socket_; }

    void ListenToMessage(int message, void* parameter) override {
        if (message == CTCPSocketInt::kDataReceived) {
            std::string& input = *static_cast<std::string*>(parameter);
            received += input;
            input.clear();
        } else if (message == CTCPSocketInt::kReadyToWrite) {
            writable_ = true;
        }
    }
    // A wait that lasts is a failed test, not a hang.
    void WaitForBytes(std::uint32_t n) override {
        if (n == 0) {
            socket_->CheckStatus(0);
            return;
        }
        while (received.size() < n) socket_->CheckStatus(kWaitMilliseconds);
    }
    bool Write(const std::string& bytes) override { return socket_->Write(bytes); }
    bool Write(const void* data, std::uint32_t length) override { return socket_->Write(data, length); }
    void WaitUntilWritable() override {
        writable_ = false;
        while (!writable_) socket_->CheckStatus(kWaitMilliseconds);
    }

private:
    static constexpr std::uint32_t kWaitMilliseconds = 10000;

    std::unique_ptr<quortest::PlainClient> client_;
    std::unique_ptr<CTCPSocketInt> socket_;
    bool writable_ = false;
};

// The client's side of a socket test, joined however the test ends.
class ClientThread {
public:
    template <class Work>
    explicit ClientThread(Work work) : thread_(work) {}
    ~ClientThread() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

}  // namespace hltest
