#pragma once

#include <cstdint>
#include <string>

// The value part of an IPv4 endpoint; name resolution belongs to the
// platform's CInternetAddress. A value type: copied freely, no virtual
// destructor.
class CInternetAddressInt {
public:
    CInternetAddressInt() = default;
    // ip and port already in network byte order.
    CInternetAddressInt(bool ipKnown, bool nameKnown, std::uint32_t ip, std::uint16_t port)
        : ipKnown_(ipKnown), nameKnown_(nameKnown), ip_(ip), port_(port) {}

    virtual bool IsIPKnown() const { return ipKnown_; }
    virtual bool IsNameKnown() const { return nameKnown_; }
    // The stored port, or defaultPort when none was given (both network order).
    virtual std::uint16_t GetPort(std::uint16_t defaultPort) const {
        return port_ != 0 ? port_ : defaultPort;
    }
    // Knowing the IP alone: any name held before no longer belongs to it.
    virtual void SetIP(std::uint32_t ip);
    virtual void SetPort(std::uint16_t port) { port_ = port; }

    // Four numbers 0..255 joined by dots, as "%d.%d.%d.%d" reads them; what
    // follows the fourth number is not looked at.
    static bool IsDottedQuad(const std::string& text);
    static bool IsHostName(const std::string& text);

protected:
    bool ipKnown_ = false;
    bool nameKnown_ = false;
    std::uint32_t ip_ = 0;
    std::uint16_t port_ = 0;
    std::string hostName_;
};
