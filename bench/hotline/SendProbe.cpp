// send_probe: what a bare send costs under Wine, on the end of a connection
// that accept gave (as every connection of the server) and on the end that
// connect gave, beside the server's fan-out figures in the same run. Wine
// keeps the Unix descriptor of a connected end in the process, but asks the
// wineserver for an accepted end's at every call, holding one lock of the
// process meanwhile: so many threads sending on accepted ends queue behind
// each other. 16-byte sends over 127.0.0.1, first on one thread, then on
// THREADS threads with a connection each.
//   send_probe.exe [THREADS] [SENDS]

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "LoopbackListen.h"

namespace {

struct Connection {
    SOCKET accepted = INVALID_SOCKET;
    SOCKET connected = INVALID_SOCKET;
};

struct Rate {
    double microsecondsEach;
    double sendsPerSecond;
};

bool Connect(SOCKET listener, const sockaddr_in& address, Connection& connection) {
    connection.connected = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connection.connected == INVALID_SOCKET ||
        connect(connection.connected, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    connection.accepted = accept(listener, nullptr, nullptr);
    return connection.accepted != INVALID_SOCKET;
}

// What the other end got, read away so that the next round finds room.
void Drain(SOCKET socket) {
    char sink[65536];
    u_long waiting = 0;
    while (ioctlsocket(socket, FIONREAD, &waiting) == 0 && waiting > 0)
        if (recv(socket, sink, sizeof sink, 0) <= 0) return;
}

Rate Measure(const std::vector<Connection>& connections, std::size_t threads, int sends, bool acceptedEnd) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < threads; ++i)
        senders.emplace_back([&, i] {
            const SOCKET socket = acceptedEnd ? connections[i].accepted : connections[i].connected;
            const char message[16] = {};
            for (int n = 0; n < sends; ++n) send(socket, message, sizeof message, 0);
        });
    for (std::thread& sender : senders) sender.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (std::size_t i = 0; i < threads; ++i) Drain(acceptedEnd ? connections[i].connected : connections[i].accepted);
    const double total = static_cast<double>(threads) * sends;
    return {seconds * 1e6 / total, total / seconds};
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 64;
    const int sends = argc > 2 ? std::atoi(argv[2]) : 2000;
    WSADATA data;
    if (threads < 1 || sends < 1 || WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
    sockaddr_in address;
    const SOCKET listener = Listen(address);
    if (listener == INVALID_SOCKET) return 1;
    std::vector<Connection> connections(static_cast<std::size_t>(threads));
    for (Connection& connection : connections)
        if (!Connect(listener, address, connection)) return 1;
    const Rate acceptedAlone = Measure(connections, 1, sends * 2, true);
    const Rate connectedAlone = Measure(connections, 1, sends * 2, false);
    const Rate acceptedMany = Measure(connections, connections.size(), sends, true);
    const Rate connectedMany = Measure(connections, connections.size(), sends, false);
    std::printf("bare sends of 16 bytes: on one thread %.1f us a send on an accepted end, %.1f us on a connected end; "
                "on %d threads with a connection each %.0f sends/s on accepted ends, %.0f sends/s on connected ends\n",
                acceptedAlone.microsecondsEach, connectedAlone.microsecondsEach, threads, acceptedMany.sendsPerSecond,
                connectedMany.sendsPerSecond);
    return 0;
}
