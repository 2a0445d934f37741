#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>

// Protocol clients for the end-to-end tests live in this folder, written
// from the protocols themselves, never from the server's code.
namespace quortest {

// A connection to the port on 127.0.0.1; INVALID_SOCKET when refused.
inline SOCKET ConnectToGreeter(std::uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return s;
    closesocket(s);
    return INVALID_SOCKET;
}

// What the connection gets, then closed: "welcome\r\n" when admitted, ""
// when refused or closed at once.
inline std::string ReadGreeting(SOCKET s) {
    std::string got;
    if (s == INVALID_SOCKET) return got;
    DWORD timeout = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    char buffer[64];
    while (got.size() < 9) {
        const int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    closesocket(s);
    return got;
}

// What a client on 127.0.0.1 gets from the port.
inline std::string Greeting(std::uint16_t port) { return ReadGreeting(ConnectToGreeter(port)); }

}  // namespace quortest
