/*
 * Turns host texts and numeric addresses into an IP, a host name and a port, and looks up
 * whichever of IP and name is missing. Construction from text sorts the host into an IP or a name
 * without resolving the name; GetIP and GetHostName do the blocking lookup on first use and keep
 * the result behind ipKnown_ and nameKnown_. The const methods use only what is already known. IP
 * and port are held in network byte order.
 */
#include "kernel/net/InternetAddress.h"

#include "platform/win32/Win32.h"

#include <cctype>
#include <stdexcept>

#include "kernel/log/Check.h"

namespace {

std::string WinsockErrorText() { return std::to_string(WSAGetLastError()); }

// Takes the IP in network byte order. inet_ntoa answers from a buffer that later calls reuse, so
// the text is copied out at once.
std::string DottedQuad(std::uint32_t ip) {
    in_addr address;
    address.s_addr = ip;
    return inet_ntoa(address);
}

// The port of a service text: a known service name, else a decimal number
// (0 when it is none). A number beyond 16 bits is refused rather than cut
// down to some other port.
std::uint16_t ServicePort(const std::string& service) {
    // s_port is already in network byte order, so this path skips the htons that the numeric one
    // needs.
    if (const servent* entry = getservbyname(service.c_str(), nullptr))
        return static_cast<std::uint16_t>(entry->s_port);
    std::size_t at = 0;
    while (at < service.size() && std::isspace(static_cast<unsigned char>(service[at]))) ++at;
    unsigned long value = 0;
    bool tooLarge = false;
    for (; at < service.size() && std::isdigit(static_cast<unsigned char>(service[at])); ++at) {
        value = value * 10 + static_cast<unsigned long>(service[at] - '0');
        // The flag stays set once the value passes 65535, so further digits that overflow value
        // cannot hide it: "70000" trips it at the last digit.
        if (value > 0xFFFF) tooLarge = true;
    }
    Check<std::runtime_error>(CheckLevel(tooLarge), QUOR_WHERE, "Port number out of range: " + service);
    return htons(static_cast<std::uint16_t>(value));
}

}  // namespace

// The IP must come in network byte order, the port in host order.
CInternetAddress::CInternetAddress(std::uint32_t ip, std::uint16_t port)
    : CInternetAddressInt(true, false, ip, htons(port)) {}

CInternetAddress::CInternetAddress(const std::string& text, std::uint16_t defaultPort) {
    std::string host = text;
    const std::size_t colon = text.find(':');
    // Without a colon, or when the first one ends the text, the default port applies.
    if (colon == std::string::npos || colon + 1 == text.size()) {
        port_ = htons(defaultPort);
    } else {
        host = text.substr(0, colon);
        port_ = ServicePort(text.substr(colon + 1));
    }
    // "0" stands for this machine; its name then goes through the same tests as any other host.
    if (host == "0") host = GetLocalHostName();
    if (IsDottedQuad(host)) {
        const unsigned long ip = inet_addr(host.c_str());
        Check<std::runtime_error>(CheckLevel(ip == INADDR_NONE), QUOR_WHERE, "Couldn't resolve IP");
        ip_ = static_cast<std::uint32_t>(ip);
        ipKnown_ = true;
    } else if (IsHostName(host)) {
        hostName_ = host;
        nameKnown_ = true;
    }
}

std::uint32_t CInternetAddress::GetIP() {
    if (!ipKnown_ && nameKnown_) {
        const hostent* entry = gethostbyname(hostName_.c_str());
        const bool found = entry != nullptr && entry->h_addrtype == AF_INET &&
                           entry->h_addr_list != nullptr && entry->h_addr_list[0] != nullptr;
        Check<std::runtime_error>(CheckLevel(!found), QUOR_WHERE, WinsockErrorText());
        // Only the first address is used, copied because Winsock owns the entry.
        ip_ = reinterpret_cast<const in_addr*>(entry->h_addr_list[0])->s_addr;
        ipKnown_ = true;
    }
    Check<std::runtime_error>(CheckLevel(!ipKnown_), QUOR_WHERE, "Could not resolve IP");
    return ip_;
}

std::uint32_t CInternetAddress::GetIPNoBlock() const {
    Check<std::runtime_error>(CheckLevel(!ipKnown_), QUOR_WHERE,
                              "IP is not known and resolver is not given permission to block right now");
    return ip_;
}

std::string CInternetAddress::GetIPString() { return DottedQuad(GetIP()); }

std::string CInternetAddress::GetIPStringNoBlock() const { return DottedQuad(GetIPNoBlock()); }

std::string CInternetAddress::GetHostName() {
    if (!nameKnown_ && ipKnown_) {
        const std::uint32_t ip = ip_;
        const hostent* entry = gethostbyaddr(reinterpret_cast<const char*>(&ip), 4, AF_INET);
        Check<std::runtime_error>(CheckLevel(entry == nullptr || entry->h_name == nullptr), QUOR_WHERE,
                                  WinsockErrorText());
        hostName_ = entry->h_name;
        nameKnown_ = true;
    }
    Check<std::runtime_error>(CheckLevel(!nameKnown_), QUOR_WHERE, "Could not resolve domain name");
    return hostName_;
}

// Prefers the name, even one learned later by GetHostName. With default port 80, port 8080 gives
// "host:8080" and port 80 just "host"; port 0 is left out too.
std::string CInternetAddress::ToString(std::uint16_t defaultPort) const {
    std::string text;
    if (nameKnown_) {
        text = hostName_;
    } else {
        Check<std::runtime_error>(CheckLevel(!ipKnown_), QUOR_WHERE, "IP unknown");
        text = DottedQuad(ip_);
    }
    const std::uint16_t port = ntohs(port_);
    if (port != 0 && port != defaultPort) text += ":" + std::to_string(port);
    return text;
}

std::string CInternetAddress::GetLocalHostName() {
    char name[1024] = {};
    Check<std::runtime_error>(CheckLevel(gethostname(name, sizeof name) == SOCKET_ERROR), QUOR_WHERE,
                              WinsockErrorText());
    return name;
}
