/*
 * Sends IPv4 datagrams through one Winsock socket that is created on demand. A send checks the
 * length, opens the socket if none is held, then makes a single sendto call. The handle doubles as
 * the state: INVALID_SOCKET means closed, and Open and Close each raise when called in the wrong
 * state.
 */
#include "platform/win32/UDPSocket.h"

#include <limits>
#include <stdexcept>

#include "kernel/log/Check.h"
#include "platform/win32/Winsock.h"

CUDPSocket::~CUDPSocket() {
    if (socket_ == INVALID_SOCKET) return;
    // Close raises when closesocket fails, and an exception leaving a destructor would end the
    // process.
    try {
        Close();
    } catch (...) {
    }
}

void CUDPSocket::Open() {
    Check<std::runtime_error>(CheckLevel(socket_ != INVALID_SOCKET), QUOR_WHERE,
                              "Cannot open an already open socket");
    const SOCKET made = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    Check<std::runtime_error>(CheckLevel(made == INVALID_SOCKET), QUOR_WHERE,
                              std::to_string(WSAGetLastError()));
    socket_ = made;
}

void CUDPSocket::Close() {
    Check<std::runtime_error>(CheckLevel(socket_ == INVALID_SOCKET), QUOR_WHERE,
                              "Cannot close an already closed socket");
    const bool failed = closesocket(socket_) == SOCKET_ERROR;
    Check<std::runtime_error>(CheckLevel(failed), QUOR_WHERE,
                              failed ? std::to_string(WSAGetLastError()) : std::string());
    // Reached only once closesocket has succeeded, so after a failed close the object still counts
    // as open.
    socket_ = INVALID_SOCKET;
}

std::int32_t CUDPSocket::DatagramLength(std::size_t length) {
    const bool tooLong = length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    Check<std::runtime_error>(CheckLevel(tooLong), QUOR_WHERE,
                              tooLong ? "Datagram too long: " + std::to_string(length) + " bytes" : std::string());
    return static_cast<std::int32_t>(length);
}

std::int32_t CUDPSocket::SendTo(const CInternetAddress& to, const std::string& data) {
    // The full size is checked before the cast: 4294967297 bytes would otherwise narrow to 1 and
    // pass the other overload's check.
    return SendTo(to, data.data(), static_cast<std::uint32_t>(DatagramLength(data.size())));
}

std::int32_t CUDPSocket::SendTo(const CInternetAddress& to, const char* data, std::uint32_t length) {
    // Checked before Open, so a refused length, such as 3000000000, leaves a closed socket closed.
    const int checkedLength = DatagramLength(length);
    if (socket_ == INVALID_SOCKET) Open();
    CInternetAddress peer = to;
    const sockaddr_in address = MakeSocketAddress(peer.GetIP(), peer.GetPort(0));
    const int sent = sendto(socket_, data, checkedLength, 0, reinterpret_cast<const sockaddr*>(&address),
                            sizeof address);
    Check<std::runtime_error>(CheckLevel(sent == SOCKET_ERROR), QUOR_WHERE,
                              sent == SOCKET_ERROR ? std::to_string(WSAGetLastError()) : std::string());
    return sent;
}
