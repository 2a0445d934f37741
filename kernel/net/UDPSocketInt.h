/*
 * Sends datagrams through an abstract socket with explicit opening and closing, the payload passed
 * as a string or pointer and length.
 */
#pragma once

#include <cstdint>
#include <string>

class CInternetAddress;

// A send-only IPv4 datagram socket.
class CUDPSocketInt {
public:
    virtual std::int32_t SendTo(const CInternetAddress& to, const std::string& data) = 0;
    virtual std::int32_t SendTo(const CInternetAddress& to, const char* data, std::uint32_t length) = 0;
    virtual ~CUDPSocketInt() = default;
    virtual void Open() = 0;
    virtual void Close() = 0;
};
