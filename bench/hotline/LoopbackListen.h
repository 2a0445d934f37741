#pragma once

// The probes' listening socket: 127.0.0.1 on a port the system picks,
// written to address.

#include <winsock2.h>

inline SOCKET Listen(sockaddr_in& address) {
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(listener, SOMAXCONN) != 0)
        return INVALID_SOCKET;
    return listener;
}
