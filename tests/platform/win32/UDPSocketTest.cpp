/*
 * Sends datagrams over loopback to a receiver and compares the bytes that arrive and the counts
 * returned. The other tests cover the socket's open and closed states, which SendTo changes by
 * opening a closed socket, and the lengths refused before sending. Refusals are checked by the
 * text of the std::runtime_error thrown.
 */
#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "tests/support/NetTestSupport.h"
#include "tests/support/TestSupport.h"
#include "platform/win32/UDPSocket.h"

namespace {

// At namespace scope it is constructed before the first test runs and lasts until the process
// exits.
const quortest::WinsockForTests winsock;

using quortest::DatagramReceiver;

std::string TextOf(const std::function<void()>& action) {
    return quortest::TextOf<std::runtime_error>(action);
}

TEST(UDPSocketTest, ADatagramReachesAPlainSocket) {
    DatagramReceiver receiver;
    CUDPSocket socket;
    // The explicit length keeps the zero byte and what follows: 3 + 1 + 9 = 13. Without it the
    // string would end at "reg".
    const std::string data("reg\0istration", 13);
    EXPECT_EQ(socket.SendTo(CInternetAddress(quortest::Loopback(receiver.port), 0), data), 13);
    EXPECT_EQ(receiver.Receive(), data);
    // Three in a row on one socket, the last to a name.
    EXPECT_EQ(socket.SendTo(CInternetAddress(quortest::Loopback(receiver.port), 0), "two", 3), 3);
    EXPECT_EQ(socket.SendTo(CInternetAddress("localhost:" + std::to_string(receiver.port), 0), "three", 5), 5);
    EXPECT_EQ(receiver.Receive(), "two");
    EXPECT_EQ(receiver.Receive(), "three");
}

TEST(UDPSocketTest, OpenAndCloseRefuseTheWrongState) {
    DatagramReceiver receiver;
    CUDPSocket socket;
    EXPECT_EQ(TextOf([&] { socket.Close(); }), "Cannot close an already closed socket");
    socket.SendTo(CInternetAddress(quortest::Loopback(receiver.port), 0), "x");
    // The send above has opened the socket, so an explicit Open is now refused.
    EXPECT_EQ(TextOf([&] { socket.Open(); }), "Cannot open an already open socket");
    socket.Close();
    // Sending after Close opens the socket anew, and "x", sent before it, still arrives first.
    EXPECT_EQ(socket.SendTo(CInternetAddress(quortest::Loopback(receiver.port), 0), "again"), 5);
    EXPECT_EQ(receiver.Receive(), "x");
    EXPECT_EQ(receiver.Receive(), "again");
}

TEST(UDPSocketTest, ADatagramTooLongForWinsockIsRefusedNotCut) {
    EXPECT_EQ(CUDPSocket::DatagramLength(0), 0);
    // The largest length a signed 32-bit int can hold, and the last one accepted.
    EXPECT_EQ(CUDPSocket::DatagramLength(0x7FFFFFFF), 0x7FFFFFFF);
    // Cut to 32 bits this would be a datagram of 5 bytes.
    EXPECT_EQ(TextOf([] { CUDPSocket::DatagramLength((std::size_t{1} << 32) + 5); }),
              "Datagram too long: 4294967301 bytes");
    DatagramReceiver receiver;
    CUDPSocket socket;
    const char bytes[1] = {'x'};  // never read: the length is refused first
    // One byte above that limit, 2147483647 + 1.
    EXPECT_EQ(TextOf([&] { socket.SendTo(CInternetAddress(quortest::Loopback(receiver.port), 0), bytes, 0x80000000u); }),
              "Datagram too long: 2147483648 bytes");
}

}  // namespace
