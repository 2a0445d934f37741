#pragma once

#include <winsock2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/object/Broadcaster.h"
#include "tests/support/TestSupport.h"
#include "platform/win32/TCPSocket.h"
#include "kernel/net/InternetAddress.h"

namespace quortest {

// Winsock for the whole test program (the platform start-up does it in the
// server).
struct WinsockForTests {
    WinsockForTests() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};

inline std::string Loopback(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Records the messages of a socket; the bytes of message 1 are taken out.
class SocketRecorder : public CListener {
public:
    std::vector<int> messages;
    std::string received;
    bool consume = true;
    std::function<void(int)> onMessage;
    void ListenToMessage(int message, void* parameter) override {
        messages.push_back(message);
        if (message == CTCPSocketInt::kDataReceived && consume) {
            std::string& input = *static_cast<std::string*>(parameter);
            received += input;
            input.clear();
        }
        if (onMessage) onMessage(message);
    }
    int Count(int message) const {
        int n = 0;
        for (int m : messages) n += m == message;
        return n;
    }
};

// Waits in the socket in short steps until done() or about 5 seconds;
// returns done(). Time-outs are quiet; other exceptions pass.
inline bool PumpUntil(CTCPSocketInt& socket, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        try {
            socket.CheckStatus(50);
        } catch (const CTCPSocketInt::TimeoutException&) {
        }
    }
    return true;
}

// Waits up to about 5 seconds until Winsock holds at least length bytes
// for the socket to receive; true when it does.
inline bool WaitForInput(SOCKET socket, std::size_t length) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        u_long waiting = 0;
        if (ioctlsocket(socket, FIONREAD, &waiting) == 0 && waiting >= length) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Takes the socket's recorded network events from Winsock, as a socket's
// wait does, waiting up to about a second for the events of mask to be
// among them; the events taken.
inline long TakeNetworkEvents(SOCKET socket, long mask) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    long taken = 0;
    while ((taken & mask) != mask && std::chrono::steady_clock::now() < deadline) {
        WSANETWORKEVENTS record{};
        if (WSAEnumNetworkEvents(socket, nullptr, &record) == 0) taken |= record.lNetworkEvents;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return taken;
}

// A plain blocking Winsock socket, for the far side of a connection.
class PlainClient {
public:
    explicit PlainClient(std::uint16_t port) {
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~PlainClient() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
    }
    bool Connected() const { return connected_; }
    // The port this end of the connection has.
    std::uint16_t LocalPort() const {
        sockaddr_in address{};
        int length = sizeof address;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    void Send(const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const int n = send(socket_, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }
    // Reads until length bytes came, the peer closed, or 5 seconds passed.
    std::string Receive(std::size_t length) {
        DWORD timeout = 5000;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        std::string bytes;
        char buffer[65536];
        while (bytes.size() < length) {
            const int n = recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }
    // True when the peer's orderly close arrives within 5 seconds.
    bool SeesClose() {
        DWORD timeout = 5000;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        char byte;
        return recv(socket_, &byte, 1, 0) == 0;
    }
    void Shutdown() { shutdown(socket_, SD_SEND); }
    void Close() {
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
    // Closes with a reset instead of an orderly close.
    void Abort() {
        linger option{1, 0};
        setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
        Close();
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
    bool connected_ = false;
};

// A plain datagram socket bound to 127.0.0.1 on a port the system picks;
// a receive gives up after the time given.
class DatagramReceiver {
public:
    explicit DatagramReceiver(DWORD timeoutMilliseconds = 5000) {
        socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        DWORD timeout = timeoutMilliseconds;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    }
    ~DatagramReceiver() { closesocket(socket_); }
    DatagramReceiver(const DatagramReceiver&) = delete;
    DatagramReceiver& operator=(const DatagramReceiver&) = delete;
    // Empty when nothing came.
    std::string Receive() {
        char buffer[2048];
        const int n = recv(socket_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    std::uint16_t port = 0;

private:
    SOCKET socket_ = INVALID_SOCKET;
};

}  // namespace quortest
