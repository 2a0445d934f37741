#pragma once

// The far end of a file transfer, written from the wire alone: one plain
// blocking Winsock connection over 127.0.0.1 that either waits for the
// peer to connect or connects to a listening peer, then moves raw bytes.

#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <stdexcept>
#include <thread>

#include "tests/support/NetTestSupport.h"
#include "tests/support/TestSupport.h"

namespace quortest {

class RemoteParty {
public:
    RemoteParty(const RemoteParty&) = delete;
    RemoteParty& operator=(const RemoteParty&) = delete;
    ~RemoteParty() {
        Close();
        if (listener_ != INVALID_SOCKET) closesocket(listener_);
    }

    // Listens on a free port for an active peer; Accept takes its connection.
    static std::unique_ptr<RemoteParty> Listening() { return OnFreePort(true); }

    // Holds a free port without listening on it: a connection to it is
    // refused, and no other program can take the port meanwhile.
    static std::unique_ptr<RemoteParty> Refusing() { return OnFreePort(false); }

    // Connects to a passive peer on port, trying again while it starts.
    static std::unique_ptr<RemoteParty> ConnectingTo(std::uint16_t port) {
        static WinsockForTests winsock;
        std::unique_ptr<RemoteParty> party(new RemoteParty());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            party->socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            const sockaddr_in address = Loopback4(port);
            if (connect(party->socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                return party;
            party->Close();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return party;
    }

    std::uint16_t Port() const { return port_; }
    bool Connected() const { return socket_ != INVALID_SOCKET; }

    // The peer's connection, waited for up to 10 seconds.
    bool Accept() {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener_, &readable);
        timeval timeout{10, 0};
        if (select(0, &readable, nullptr, nullptr, &timeout) != 1) return false;
        socket_ = accept(listener_, nullptr, nullptr);
        return socket_ != INVALID_SOCKET;
    }

    bool Send(const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const int n = send(socket_, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Until length bytes came, the peer closed, or nothing came for waitMs.
    std::string Receive(std::size_t length, DWORD waitMs = 10000) {
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs), sizeof waitMs);
        std::string bytes;
        std::string buffer(1 << 20, '\0');
        while (bytes.size() < length) {
            const int want = static_cast<int>(std::min(buffer.size(), length - bytes.size()));
            const int n = recv(socket_, buffer.data(), want, 0);
            if (n <= 0) break;
            bytes.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return bytes;
    }

    // The number of bytes that come until end, the bytes themselves dropped;
    // less when the peer closes first.
    std::uint64_t CountUntil(std::chrono::steady_clock::time_point end) {
        std::uint64_t count = 0;
        std::string buffer(1 << 20, '\0');
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
            const long long left = std::chrono::duration_cast<std::chrono::microseconds>(end - now).count();
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(socket_, &readable);
            timeval timeout{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
            if (select(0, &readable, nullptr, nullptr, &timeout) != 1) continue;
            const int n = recv(socket_, buffer.data(), static_cast<int>(buffer.size()), 0);
            if (n <= 0) break;
            count += static_cast<std::uint64_t>(n);
        }
        return count;
    }

    // True when the peer's orderly close comes within 10 seconds.
    bool SeesClose() {
        DWORD timeout = 10000;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        char byte;
        return recv(socket_, &byte, 1, 0) == 0;
    }

    // True when neither bytes nor a close nor a reset come for waitMs.
    bool StaysOpen(DWORD waitMs) {
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs), sizeof waitMs);
        char byte;
        return recv(socket_, &byte, 1, 0) == SOCKET_ERROR && WSAGetLastError() == WSAETIMEDOUT;
    }

    void Close() {
        if (socket_ == INVALID_SOCKET) return;
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
    // A reset instead of an orderly close.
    void Abort() {
        linger option{1, 0};
        setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
        Close();
    }

private:
    RemoteParty() = default;

    static std::unique_ptr<RemoteParty> OnFreePort(bool listening) {
        static WinsockForTests winsock;
        std::unique_ptr<RemoteParty> party(new RemoteParty());
        party->listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Port 0: the system's pick stays ours from the bind on, so no
        // other program's connection can reach this listener by chance.
        sockaddr_in address = Loopback4(0);
        int length = sizeof address;
        if (bind(party->listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            (listening && listen(party->listener_, 4) != 0) ||
            getsockname(party->listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("can't take a port on 127.0.0.1");
        party->port_ = ntohs(address.sin_port);
        return party;
    }

    static sockaddr_in Loopback4(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    SOCKET listener_ = INVALID_SOCKET;
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
};

// Bytes that show a misplaced or repeated block: no 256-byte period.
inline std::string PatternBytes(std::size_t size, std::uint32_t seed = 1) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace quortest
