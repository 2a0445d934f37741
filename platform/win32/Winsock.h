#pragma once

// What the Winsock sockets of this folder share.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/win32/NativeSocket.h"
#include "platform/win32/Win32.h"

static_assert(std::is_same_v<SOCKET, NativeSocket>, "NativeSocket must be Winsock's SOCKET");
static_assert(INVALID_SOCKET == kInvalidNativeSocket, "kInvalidNativeSocket must be INVALID_SOCKET");

// The Winsock record of an IPv4 endpoint; ip and port in network order.
inline sockaddr_in MakeSocketAddress(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ip;
    address.sin_port = port;
    return address;
}
