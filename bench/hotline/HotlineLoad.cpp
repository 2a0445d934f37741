// hotline_load: Hotline clients over 127.0.0.1 against a running server,
// for scripts/bench.sh. A native Linux program: clients in the server's
// Wine would share its wineserver and slow it down. Written from the
// protocol. Prints one line a figure.
//   hotline_load PORT SERVER_PID [clients lines logins idle]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Word16(std::uint16_t value) { return {char(value >> 8), char(value & 0xFF)}; }
std::string Word32(std::uint32_t value) { return Word16(value >> 16) + Word16(value & 0xFFFF); }
std::uint32_t Read32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
std::uint32_t Read16(const std::string& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]);
}
std::string Xor(std::string text) {
    for (char& c : text) c = static_cast<char>(~c);
    return text;
}

using Fields = std::vector<std::pair<std::uint16_t, std::string>>;
std::string Transaction(std::uint16_t type, std::uint32_t id, const Fields& fields) {
    std::string data = Word16(static_cast<std::uint16_t>(fields.size()));
    for (const auto& field : fields)
        data += Word16(field.first) + Word16(static_cast<std::uint16_t>(field.second.size())) + field.second;
    const auto size = static_cast<std::uint32_t>(data.size());
    return Word16(0) + Word16(type) + Word32(id) + Word32(0) + Word32(size) + Word32(size) + data;
}

const std::string kHello = std::string("TRTPHOTL") + Word32(0x00010002);

std::string LoginRequest(const std::string& name) {
    return kHello + Transaction(107, 1, {{105, Xor("guest")}, {106, Xor("")}, {102, name}, {104, Word16(128)}});
}

// One client connection: what it has read and not yet taken apart, and
// how far its login has come.
struct Client {
    int fd = -1;
    std::string input;
    bool helloAnswered = false;
    bool replied = false;
    bool agreed = false;
    std::size_t chatLines = 0;
    std::size_t transactions = 0;

    bool LoggedIn() const { return replied && agreed; }

    // Takes every whole transaction out of the input.
    void Parse() {
        std::size_t at = 0;
        if (!helloAnswered) {
            if (input.size() < 8) return;
            helloAnswered = true;
            at = 8;
        }
        while (input.size() - at >= 20) {
            const std::uint32_t size = Read32(input, at + 16);
            if (input.size() - at - 20 < size) break;
            const std::uint32_t type = Read16(input, at + 2);
            ++transactions;
            if (type == 0) replied = true;
            if (type == 109) agreed = true;
            if (type == 106) ++chatLines;
            at += 20 + size;
        }
        input.erase(0, at);
    }

    // Reads what is there; false when the server closed.
    bool ReadAvailable() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                input.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) return false;
            Parse();
            return true;
        }
    }
};

int Connect(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to the server");
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void SendAll(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        at += static_cast<std::size_t>(n);
    }
}

// Waits on one client until done() or the time runs out.
bool WaitFor(Client& client, bool (*done)(const Client&), int seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done(client)) {
        if (Clock::now() > deadline) return false;
        pollfd wait{client.fd, POLLIN, 0};
        poll(&wait, 1, 100);
        if (!client.ReadAvailable()) return done(client);
    }
    return true;
}

Client LogIn(std::uint16_t port, const std::string& name) {
    Client client;
    client.fd = Connect(port);
    SendAll(client.fd, LoginRequest(name));
    if (!WaitFor(client, [](const Client& c) { return c.LoggedIn(); }))
        throw std::runtime_error("login of " + name + " did not complete");
    return client;
}

// Many clients read at once through one epoll set.
class Pump {
public:
    explicit Pump(std::vector<Client>& clients) : clients_(clients), epoll_(epoll_create1(0)) {
        for (std::size_t i = 0; i < clients.size(); ++i) Add(i);
    }
    ~Pump() { close(epoll_); }
    void Add(std::size_t index) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = index;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, clients_[index].fd, &event);
    }
    // Reads whatever arrives within the time; false when nothing came.
    bool Once(int milliseconds) {
        epoll_event events[256];
        const int n = epoll_wait(epoll_, events, 256, milliseconds);
        for (int i = 0; i < n; ++i)
            if (!clients_[events[i].data.u64].ReadAvailable()) throw std::runtime_error("the server closed a client");
        return n > 0;
    }
    // Reads until nothing came for the time.
    void UntilQuiet(int milliseconds) {
        while (Once(milliseconds)) {
        }
    }

private:
    std::vector<Client>& clients_;
    int epoll_;
};

void CloseAll(std::vector<Client>& clients) {
    for (Client& client : clients) close(client.fd);
    clients.clear();
}

std::vector<Client> LogInMany(std::uint16_t port, std::size_t count, const std::string& prefix) {
    std::vector<Client> clients;
    clients.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        clients.push_back(LogIn(port, prefix + std::to_string(i)));
        // What the newcomer's arrival told the others is read now and then.
        if (i % 50 == 49) {
            Pump pump(clients);
            pump.UntilQuiet(20);
        }
    }
    Pump pump(clients);
    pump.UntilQuiet(300);
    return clients;
}

// strace counting the server's calls until stopped; 0 when not asked
// for (the environment's HOTLINE_LOAD_STRACE names the output file).
pid_t StartCountingCalls(int serverPid) {
    const char* output = std::getenv("HOTLINE_LOAD_STRACE");
    if (output == nullptr) return 0;
    const pid_t tracer = fork();
    if (tracer == 0) {
        const std::string pid = std::to_string(serverPid);
        execlp("strace", "strace", "-f", "-c", "-q", "-o", output, "-p", pid.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // attached to every thread
    return tracer;
}

void StopCountingCalls(pid_t tracer) {
    if (tracer == 0) return;
    kill(tracer, SIGINT);
    waitpid(tracer, nullptr, 0);
}

void FanOut(std::uint16_t port, int serverPid, std::size_t count, std::size_t lines) {
    std::vector<Client> clients = LogInMany(port, count, "fan");
    for (Client& client : clients) client.chatLines = 0;
    Pump pump(clients);
    const std::size_t expected = count * lines;
    const pid_t tracer = StartCountingCalls(serverPid);
    const auto start = Clock::now();
    // Line by line, as people type: one write a line.
    for (std::size_t line = 0; line < lines; ++line)
        for (std::size_t i = 0; i < count; ++i)
            SendAll(clients[i].fd, Transaction(105, static_cast<std::uint32_t>(line + 2),
                                               {{101, "line " + std::to_string(line) + " of fan" + std::to_string(i)}}));
    const double sent = SecondsSince(start);
    const auto deadline = start + std::chrono::seconds(300);
    for (;;) {
        bool all = true;
        for (const Client& client : clients) all = all && client.chatLines >= expected;
        if (all) break;
        if (Clock::now() > deadline) throw std::runtime_error("fan-out did not complete");
        pump.Once(100);
    }
    const double seconds = SecondsSince(start);
    StopCountingCalls(tracer);
    std::printf("fanout: %zu clients x %zu lines = %zu deliveries in %.3f s (%.0f deliveries/s; lines sent in %.3f s)\n",
                count, lines, count * expected, seconds, count * expected / seconds, sent);
    CloseAll(clients);
}

void SequentialLogins(std::uint16_t port, std::size_t count) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        Client client = LogIn(port, "seq" + std::to_string(i));
        close(client.fd);
    }
    const double seconds = SecondsSince(start);
    std::printf("logins, one after another: %zu in %.3f s = %.0f logins/s\n", count, seconds, count / seconds);
}

void ParallelLogins(std::uint16_t port, std::size_t count, std::size_t parallel) {
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (std::size_t t = 0; t < parallel; ++t)
        threads.emplace_back([port, count, parallel, t] {
            for (std::size_t i = t; i < count; i += parallel) {
                Client client = LogIn(port, "par" + std::to_string(i));
                close(client.fd);
            }
        });
    for (std::thread& thread : threads) thread.join();
    const double seconds = SecondsSince(start);
    std::printf("logins, %zu at once: %zu in %.3f s = %.0f logins/s\n", parallel, count, seconds, count / seconds);
}

// Kilobytes of a line of /proc/PID/status ("VmRSS", "RssAnon").
long StatusKilobytes(int pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

void IdleMemory(std::uint16_t port, int pid, std::size_t count) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long rssBefore = StatusKilobytes(pid, "VmRSS");
    const long anonBefore = StatusKilobytes(pid, "RssAnon");
    const auto start = Clock::now();
    std::vector<Client> clients = LogInMany(port, count, "idle");
    const double seconds = SecondsSince(start);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long rssAfter = StatusKilobytes(pid, "VmRSS");
    const long anonAfter = StatusKilobytes(pid, "RssAnon");
    std::printf("idle: %zu logged-in connections (logged in in %.1f s): working set %.1f -> %.1f MiB (+%.1f), "
                "private %.1f -> %.1f MiB (+%.1f), %.1f KiB each\n",
                count, seconds, rssBefore / 1024.0, rssAfter / 1024.0, (rssAfter - rssBefore) / 1024.0,
                anonBefore / 1024.0, anonAfter / 1024.0, (anonAfter - anonBefore) / 1024.0,
                double(anonAfter - anonBefore) / count);
    CloseAll(clients);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: hotline_load PORT SERVER_PID [clients lines logins idle]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const int pid = std::atoi(argv[2]);
    auto count = [&](int i, std::size_t otherwise) { return argc > i ? std::strtoul(argv[i], nullptr, 10) : otherwise; };
    try {
        FanOut(port, pid, count(3, 100), count(4, 50));
        if (count(5, 200) > 0) {
            SequentialLogins(port, count(5, 200));
            ParallelLogins(port, count(5, 200), 20);
        }
        if (count(6, 1000) > 0) IdleMemory(port, pid, count(6, 1000));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hotline_load: %s\n", error.what());
        return 1;
    }
    return 0;
}
