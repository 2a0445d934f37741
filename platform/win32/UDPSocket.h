#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>

#include "kernel/net/UDPSocketInt.h"
#include "kernel/net/InternetAddress.h"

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

private:
    SOCKET socket_ = INVALID_SOCKET;
};
