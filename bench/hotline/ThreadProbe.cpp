// thread_probe: what bare threads cost under Wine, beside the server's
// figures in the same run. A Windows program driven through its standard
// streams by hotline-bench.sh, which reads the process's memory from outside
// (Wine's view of /proc/self is not this process): it says "ready", and on
// a line from its input starts COUNT threads that only wait, with the stack
// the server's threads get; once all run it says "started" with how long
// each took from CreateThread to its first instruction, and ends on the
// next line. With "sockets", each thread first does what every connection
// of the server must: on the end of a loopback connection that accept gave
// (the other end stays in this process), an event select, a receive of one
// byte and a send of one, then the read of a file, as a login reads its
// account's; then it waits on its socket's event and the gate. So the
// difference between the two shows what Wine spends on a thread that has
// used a socket and a file (its Unix side's allocations and stack among them).
//   thread_probe.exe [COUNT [sockets]]

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LoopbackListen.h"

namespace {

HANDLE gate = nullptr;
std::atomic<int> running{0};

struct Start {
    LARGE_INTEGER created{};
    LARGE_INTEGER first{};
    SOCKET accepted = INVALID_SOCKET;
};

DWORD WINAPI Wait(void* parameter) {
    QueryPerformanceCounter(&static_cast<Start*>(parameter)->first);
    ++running;
    WaitForSingleObject(gate, INFINITE);
    return 0;
}

// As a login reads its account's file: here the first bytes of this program.
bool ReadOwnFile() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length == sizeof path) return false;
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char bytes[512];
    DWORD read = 0;
    const bool done = ReadFile(file, bytes, sizeof bytes, &read, nullptr) && read > 0;
    CloseHandle(file);
    return done;
}

DWORD WINAPI Serve(void* parameter) {
    Start& start = *static_cast<Start*>(parameter);
    QueryPerformanceCounter(&start.first);
    const WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT || WSAEventSelect(start.accepted, event, FD_READ | FD_CLOSE) != 0) return 1;
    char byte = 0;
    while (recv(start.accepted, &byte, 1, 0) != 1) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return 1;
        WaitForSingleObject(event, INFINITE);
        WSAResetEvent(event);
    }
    if (send(start.accepted, &byte, 1, 0) != 1) return 1;
    if (!ReadOwnFile()) return 1;
    ++running;
    const HANDLE both[2] = {event, gate};
    while (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) WSAResetEvent(event);
    return 0;
}

// The connecting end, with one byte sent; the accepted end goes to the thread.
SOCKET Connect(SOCKET listener, const sockaddr_in& address, Start& start) {
    const SOCKET connected = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connected == INVALID_SOCKET ||
        connect(connected, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return INVALID_SOCKET;
    start.accepted = accept(listener, nullptr, nullptr);
    const char byte = 1;
    if (start.accepted == INVALID_SOCKET || send(connected, &byte, 1, 0) != 1) return INVALID_SOCKET;
    return connected;
}

bool ReadLine() {
    char line[64];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    const bool sockets = argc > 2 && std::strcmp(argv[2], "sockets") == 0;
    gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<Start> starts(static_cast<std::size_t>(count));
    WSADATA data;
    sockaddr_in address{};
    SOCKET listener = INVALID_SOCKET;
    if (sockets && (WSAStartup(MAKEWORD(2, 2), &data) != 0 || (listener = Listen(address)) == INVALID_SOCKET))
        return 1;
    std::vector<SOCKET> connected;
    std::printf("ready\n");
    std::fflush(stdout);
    if (!ReadLine()) return 1;
    for (Start& start : starts) {
        if (sockets) {
            connected.push_back(Connect(listener, address, start));
            if (connected.back() == INVALID_SOCKET) return 1;
        }
        QueryPerformanceCounter(&start.created);
        HANDLE thread = CreateThread(nullptr, 0, sockets ? &Serve : &Wait, &start, 0, nullptr);
        if (thread == nullptr) return 1;
        CloseHandle(thread);
    }
    while (running < count) Sleep(10);
    Sleep(1000);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> delays;
    for (const Start& start : starts)
        delays.push_back(1000.0 * double(start.first.QuadPart - start.created.QuadPart) / double(frequency.QuadPart));
    std::sort(delays.begin(), delays.end());
    std::printf("started: CreateThread to first instruction %.2f ms median, %.2f ms at most\n",
                delays[delays.size() / 2], delays.back());
    std::fflush(stdout);
    ReadLine();
    SetEvent(gate);
    return 0;
}
