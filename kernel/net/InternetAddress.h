#pragma once

#include <cstdint>
#include <string>

#include "kernel/net/InternetAddressInt.h"

// An IPv4 endpoint known by host name, by IP or by both, plus a port. Names
// are looked up lazily: the NoBlock forms never call the resolver.
class CInternetAddress : public CInternetAddressInt {
public:
    CInternetAddress() = default;
    // An address of known numbers (an accepted or connected peer): ip in
    // network order, port in host order.
    CInternetAddress(std::uint32_t ip, std::uint16_t port);
    // "host", "host:port" or "host:service"; "0" as host is this machine;
    // defaultPort (host order) serves when no port is given.
    CInternetAddress(const std::string& text, std::uint16_t defaultPort);

    virtual std::uint32_t GetIP();
    virtual std::string GetIPStringNoBlock() const;
    virtual std::string GetIPString();
    virtual std::uint32_t GetIPNoBlock() const;
    virtual std::string GetHostName();
    // The name if known, else the dotted IP; ":port" when a port other than
    // defaultPort (host order) is set.
    virtual std::string ToString(std::uint16_t defaultPort) const;

    static std::string GetLocalHostName();
};
