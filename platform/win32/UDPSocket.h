#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/net/InternetAddress.h"
#include "kernel/net/UDPSocketInt.h"
#include "platform/win32/NativeSocket.h"

// Opens itself on the first send; the system picks the local port.
class CUDPSocket : public CUDPSocketInt {
public:
    CUDPSocket() = default;
    ~CUDPSocket() override;
    CUDPSocket(const CUDPSocket&) = delete;
    CUDPSocket& operator=(const CUDPSocket&) = delete;

    std::int32_t SendTo(const CInternetAddress& to, const std::string& data) override;
    std::int32_t SendTo(const CInternetAddress& to, const char* data, std::uint32_t length) override;
    void Open() override;
    void Close() override;

    // The length of a datagram as Winsock counts it (an int). A datagram
    // longer than that is refused: it cannot be sent in pieces, and cut
    // short it would arrive as another datagram.
    static std::int32_t DatagramLength(std::size_t length);

private:
    NativeSocket socket_ = kInvalidNativeSocket;
};
