// hotline_load: Hotline clients over 127.0.0.1 against a running server,
// for scripts/bench.sh. A native Linux program: clients in the server's
// Wine would share its wineserver and slow it down. Written from the
// protocol. Prints one line a figure.
//   hotline_load PORT SERVER_PID [clients lines logins idle]
// ("logins" logins one after another, as many 20 at once, then as many at
// once, every one asked before any is answered, twice: the second burst
// comes as the first has left)
//   hotline_load --transfers PORT DATA_PORT SERVER_PID FOLDER [MiB files]
//   hotline_load --idle PORT SERVER_PID COUNT
//   hotline_load --arenas PID
// The idle form logs COUNT idle users in on a server nothing came to
// before: what each costs when the heap has not grown yet.
// The third prints the kilobytes of PID's memory in the C library's
// malloc arenas, which only Wine's own Unix side allocates from.
// The second form moves files through the data port: a download and an
// upload of MiB mebibytes and a folder download of that many small files,
// in FOLDER, the native path of the file root's folder "bench", which it
// fills itself and checks afterwards byte for byte.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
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

// strace counting the server's calls into the output file until stopped;
// 0 when not asked for (no output file).
pid_t StartCountingCalls(int serverPid, const char* output) {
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

// Clock ticks of CPU the process has used, all its threads, user and system.
long long ProcessTicks(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
        const std::size_t end = text.find(' ', at);
        fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (fields.size() < 13) return 0;
    return std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str());
}

// The server's wait and wake counters (platform/win32/WaitCounts.h), read
// from the file it keeps them in; empty when it keeps none.
using WaitCounts = std::vector<std::uint64_t>;
const char* const kWaitCountNames[] = {"lock waits", "condition waits", "condition wakes",
                                       "event sets", "event waits", "sends", "allocations",
                                       "exceptions"};
// The kinds from sends on are not waits or wakes.
constexpr std::size_t kWaitAndWakeKinds = 5;
constexpr std::size_t kWaitCountKinds = sizeof kWaitCountNames / sizeof kWaitCountNames[0];
constexpr std::size_t kWaitCountStride = 64;

WaitCounts ReadWaitCounts() {
    const char* const path = std::getenv("HOTLINE_LOAD_WAIT_COUNTS");
    if (path == nullptr) return {};
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < kWaitCountKinds * kWaitCountStride) return {};
    WaitCounts counts(kWaitCountKinds);
    for (std::size_t i = 0; i < kWaitCountKinds; ++i) std::memcpy(&counts[i], &bytes[i * kWaitCountStride], 8);
    return counts;
}

// What the server spent on a run of deliveries: its CPU and, when it
// counts them, its waits and wakes.
class ServerCost {
public:
    explicit ServerCost(int pid)
        : pid_(pid), ticks_(ProcessTicks(pid)), wineserverTicks_(WineserverTicks()), counts_(ReadWaitCounts()) {}

    // "server CPU x us a delivery; a delivery: ... waits and wakes y"
    std::string PerDelivery(std::size_t deliveries) const { return Per(deliveries, "delivery"); }

    // The same for another unit of work: "server CPU x us a login; a login: ..."
    std::string Per(std::size_t count, const char* unit) const {
        const double seconds = double(ProcessTicks(pid_) - ticks_) / double(sysconf(_SC_CLK_TCK));
        char text[512];
        std::snprintf(text, sizeof text, "server CPU %.1f us a %s", seconds * 1e6 / double(count), unit);
        std::string out = text;
        if (wineserverTicks_ >= 0) {
            const double wineserver = double(WineserverTicks() - wineserverTicks_) / double(sysconf(_SC_CLK_TCK));
            std::snprintf(text, sizeof text, ", wineserver %.1f us", wineserver * 1e6 / double(count));
            out += text;
        }
        const WaitCounts now = ReadWaitCounts();
        if (!counts_.empty() && !now.empty()) {
            out += std::string("; a ") + unit + ":";
            double total = 0;
            for (std::size_t i = 0; i < kWaitCountKinds; ++i) {
                const double each = double(now[i] - counts_[i]) / double(count);
                if (i < kWaitAndWakeKinds) total += each;
                std::snprintf(text, sizeof text, " %s %.3f,", kWaitCountNames[i], each);
                out += text;
            }
            std::snprintf(text, sizeof text, " waits and wakes %.3f", total);
            out += text;
        }
        return out;
    }

private:
    // The wineserver of the server's prefix, which every Win32 wait, event
    // and socket call goes through, one request at a time; -1 when not named.
    static long long WineserverTicks() {
        const char* const pid = std::getenv("HOTLINE_LOAD_WINESERVER_PID");
        return pid == nullptr || *pid == '\0' ? -1 : ProcessTicks(std::atoi(pid));
    }

    int pid_;
    long long ticks_;
    long long wineserverTicks_;
    WaitCounts counts_;
};

bool AllHave(const std::vector<Client>& clients, std::size_t lines) {
    for (const Client& client : clients)
        if (client.chatLines < lines) return false;
    return true;
}

// Reads until every client has that many chat lines.
void PumpUntil(Pump& pump, const std::vector<Client>& clients, std::size_t lines, Clock::time_point start) {
    const auto deadline = start + std::chrono::seconds(300);
    while (!AllHave(clients, lines)) {
        if (Clock::now() > deadline) throw std::runtime_error("fan-out did not complete");
        pump.Once(100);
    }
}

std::string ChatLine(std::uint32_t id, const std::string& text) { return Transaction(105, id, {{101, text}}); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Every client's chat lines counted from 0 again.
void ResetLines(std::vector<Client>& clients) {
    for (Client& client : clients) client.chatLines = 0;
}

// One line to every client, a speaker after another: the time from its
// send until the last client has it.
void OneLine(std::vector<Client>& clients, Pump& pump, int serverPid, std::size_t rounds) {
    ResetLines(clients);
    std::vector<double> times;
    const ServerCost cost(serverPid);
    for (std::size_t round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        SendAll(clients[round % clients.size()].fd, ChatLine(2, "one line " + std::to_string(round)));
        PumpUntil(pump, clients, round + 1, start);
        times.push_back(SecondsSince(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("one line to %zu users: median %.1f ms, best %.1f ms of %zu (%s)\n", clients.size(),
                Median(times) * 1e3, *std::min_element(times.begin(), times.end()) * 1e3, rounds,
                cost.PerDelivery(rounds * clients.size()).c_str());
}

// Every client says one line at once: the time until every client has
// all of them.
void LinesAtOnce(std::vector<Client>& clients, Pump& pump, int serverPid, std::size_t rounds) {
    ResetLines(clients);
    std::vector<double> times;
    const ServerCost cost(serverPid);
    for (std::size_t round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < clients.size(); ++i)
            SendAll(clients[i].fd, ChatLine(3, "at once " + std::to_string(round) + " of fan" + std::to_string(i)));
        PumpUntil(pump, clients, (round + 1) * clients.size(), start);
        times.push_back(SecondsSince(start));
        pump.UntilQuiet(50);
    }
    const std::size_t deliveries = clients.size() * clients.size();
    std::printf("%zu lines at once: %zu deliveries, median %.3f s, best %.3f s of %zu (%s)\n", clients.size(),
                deliveries, Median(times), *std::min_element(times.begin(), times.end()), rounds,
                cost.PerDelivery(rounds * deliveries).c_str());
}

// Every client says lines, line by line as people type: one write a line.
void ManyLines(std::vector<Client>& clients, Pump& pump, int serverPid, std::size_t lines) {
    ResetLines(clients);
    const std::size_t count = clients.size();
    const std::size_t expected = count * lines;
    const pid_t tracer = StartCountingCalls(serverPid, std::getenv("HOTLINE_LOAD_STRACE"));
    const ServerCost cost(serverPid);
    const auto start = Clock::now();
    for (std::size_t line = 0; line < lines; ++line)
        for (std::size_t i = 0; i < count; ++i)
            SendAll(clients[i].fd, ChatLine(static_cast<std::uint32_t>(line + 4),
                                            "line " + std::to_string(line) + " of fan" + std::to_string(i)));
    const double sent = SecondsSince(start);
    PumpUntil(pump, clients, expected, start);
    const double seconds = SecondsSince(start);
    const std::string perDelivery = cost.PerDelivery(count * expected);
    StopCountingCalls(tracer);
    std::printf("fanout: %zu clients x %zu lines = %zu deliveries in %.3f s (%.0f deliveries/s; lines sent in %.3f s; %s)\n",
                count, lines, count * expected, seconds, count * expected / seconds, sent, perDelivery.c_str());
}

void FanOut(std::uint16_t port, int serverPid, std::size_t count, std::size_t lines) {
    std::vector<Client> clients = LogInMany(port, count, "fan");
    Pump pump(clients);
    if (!std::getenv("HOTLINE_LOAD_STRACE")) {
        OneLine(clients, pump, serverPid, 30);
        LinesAtOnce(clients, pump, serverPid, 10);
    }
    ManyLines(clients, pump, serverPid, lines);
    CloseAll(clients);
}

void SequentialLogins(std::uint16_t port, int serverPid, std::size_t count) {
    const ServerCost cost(serverPid);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        Client client = LogIn(port, "seq" + std::to_string(i));
        close(client.fd);
    }
    const double seconds = SecondsSince(start);
    std::printf("logins, one after another: %zu in %.3f s = %.0f logins/s (%s)\n", count, seconds, count / seconds,
                cost.Per(count, "login").c_str());
}

void ParallelLogins(std::uint16_t port, int serverPid, std::size_t count, std::size_t parallel) {
    const ServerCost cost(serverPid);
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
    std::printf("logins, %zu at once: %zu in %.3f s = %.0f logins/s (%s)\n", parallel, count, seconds, count / seconds,
                cost.Per(count, "login").c_str());
}

// Every client connects and asks to log in before any is answered: the
// time from the first connect to each login's answer; then until the
// notices of the arrivals have all come (nothing more for 300 ms), with
// what the server spent on the burst.
void BurstLogins(std::uint16_t port, int serverPid, std::size_t count, const char* label) {
    std::vector<Client> clients(count);
    const ServerCost cost(serverPid);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        clients[i].fd = Connect(port);
        SendAll(clients[i].fd, LoginRequest("burst" + std::to_string(i)));
    }
    const double sent = SecondsSince(start);
    Pump pump(clients);
    std::vector<double> answered;
    std::vector<bool> counted(count, false);
    const auto deadline = start + std::chrono::seconds(120);
    while (answered.size() < count) {
        if (Clock::now() > deadline) throw std::runtime_error("the burst of logins did not complete");
        pump.Once(100);
        for (std::size_t i = 0; i < count; ++i)
            if (!counted[i] && clients[i].LoggedIn()) {
                counted[i] = true;
                answered.push_back(SecondsSince(start));
            }
    }
    std::sort(answered.begin(), answered.end());
    std::printf("logins, %zu at once%s (connected and asked in %.3f s): answered in %.3f s at most, "
                "%.3f s median, %.3f s at least\n",
                count, label, sent, answered.back(), answered[count / 2], answered.front());
    auto lastCame = Clock::now();
    while (pump.Once(300)) lastCame = Clock::now();
    std::size_t transactions = 0;
    for (const Client& client : clients) transactions += client.transactions;
    std::printf("  the burst's notices all came in %.3f s, %zu transactions to its clients (%s)\n",
                std::chrono::duration<double>(lastCame - start).count(), transactions,
                cost.Per(count, "login").c_str());
    CloseAll(clients);
}

// Kilobytes of a line of /proc/PID/status ("VmRSS", "RssAnon").
long StatusKilobytes(int pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// Resident anonymous kilobytes in glibc's malloc: the heap after the
// program's break, and each arena, a 64 MiB reservation on a 64 MiB
// boundary with its used start read-write. Wine's Unix side makes one
// for each thread that calls it (up to eight a core): every socket call
// allocates its request there.
long MallocArenaKilobytes(int pid) {
    constexpr unsigned long long kArena = 64ull << 20;
    struct Mapping {
        unsigned long long start = 0, end = 0;
        std::string permissions, name;
        long anonymous = 0;
    };
    std::vector<Mapping> mappings;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    for (std::string line; std::getline(smaps, line);) {
        if (line.compare(0, 10, "Anonymous:") == 0 && !mappings.empty()) {
            mappings.back().anonymous = std::atol(line.c_str() + 10);
            continue;
        }
        Mapping mapping;
        char range[64] = {}, permissions[8] = {}, name[256] = {};
        if (std::sscanf(line.c_str(), "%63s %7s %*s %*s %*s %255[^\n]", range, permissions, name) < 2 ||
            std::sscanf(range, "%llx-%llx", &mapping.start, &mapping.end) != 2)
            continue;
        mapping.permissions = permissions;
        mapping.name = name;
        mappings.push_back(mapping);
    }
    long kilobytes = 0;
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        const Mapping& used = mappings[i];
        const bool arena = used.permissions == "rw-p" && used.name.empty() && used.start % kArena == 0 &&
                           i + 1 < mappings.size() && mappings[i + 1].start == used.end &&
                           mappings[i + 1].permissions == "---p" && mappings[i + 1].end - used.start == kArena;
        if (arena || used.name == "[heap]") kilobytes += used.anonymous;
    }
    return kilobytes;
}

// The logins before leave their threads parked for 15 s; the figure starts
// once they are gone, or it would count the new users' threads as free.
// They also leave the heap grown, so that the idle users fit partly into
// pages already counted: a server just started shows the whole cost.
void IdleMemory(std::uint16_t port, int pid, std::size_t count, bool afterTheLoad) {
    if (afterTheLoad) std::this_thread::sleep_for(std::chrono::seconds(20));
    const long rssBefore = StatusKilobytes(pid, "VmRSS");
    const long anonBefore = StatusKilobytes(pid, "RssAnon");
    const long arenasBefore = MallocArenaKilobytes(pid);
    const auto start = Clock::now();
    std::vector<Client> clients = LogInMany(port, count, "idle");
    const double seconds = SecondsSince(start);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long rssAfter = StatusKilobytes(pid, "VmRSS");
    const long anonAfter = StatusKilobytes(pid, "RssAnon");
    const long arenas = MallocArenaKilobytes(pid) - arenasBefore;
    std::printf("idle, %s: %zu logged-in connections (logged in in %.1f s): working set %.1f -> %.1f MiB (+%.1f), "
                "private %.1f -> %.1f MiB (+%.1f), %.1f KiB each (%.1f of them in the malloc arenas of Wine's "
                "Unix side, %.1f in the rest)\n",
                afterTheLoad ? "after the load above" : "on a server just started", count, seconds,
                rssBefore / 1024.0, rssAfter / 1024.0, (rssAfter - rssBefore) / 1024.0,
                anonBefore / 1024.0, anonAfter / 1024.0, (anonAfter - anonBefore) / 1024.0,
                double(anonAfter - anonBefore) / count, double(arenas) / count,
                double(anonAfter - anonBefore - arenas) / count);
    CloseAll(clients);
}

// File transfers through the data port: the registration on the client
// connection, then the bytes on a connection of their own.

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kSmallFileSize = 4096;
const char kBigFile[] = "big.bin";
const char kUploadFolder[] = "upload";
const char kUploadName[] = "up.bin";
const char kManyFolder[] = "many";

using Reply = std::map<std::uint16_t, std::string>;

// Field 202: the folders from the file root down.
std::string PathField(const std::vector<std::string>& names) {
    std::string bytes = Word16(static_cast<std::uint16_t>(names.size()));
    for (const std::string& name : names) bytes += Word16(0) + static_cast<char>(name.size()) + name;
    return bytes;
}

// The fields of the reply to id, waited for over the notifications that
// come before it; an error reply throws its text.
Reply TakeReply(Client& client, std::uint32_t id) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        while (client.input.size() >= 20) {
            const std::uint32_t size = Read32(client.input, 16);
            if (client.input.size() - 20 < size) break;
            const std::string transaction = client.input.substr(0, 20 + size);
            client.input.erase(0, 20 + size);
            if (Read16(transaction, 2) != 0 || Read32(transaction, 4) != id) continue;
            Reply fields;
            for (std::size_t at = 22, n = Read16(transaction, 20); n > 0 && at + 4 <= transaction.size(); --n) {
                const std::uint32_t length = Read16(transaction, at + 2);
                fields[static_cast<std::uint16_t>(Read16(transaction, at))] = transaction.substr(at + 4, length);
                at += 4 + length;
            }
            if (Read32(transaction, 8) != 0) throw std::runtime_error("refused: " + fields[100]);
            return fields;
        }
        if (Clock::now() > deadline) throw std::runtime_error("no reply to transaction " + std::to_string(id));
        pollfd wait{client.fd, POLLIN, 0};
        poll(&wait, 1, 100);
        char buffer[65536];
        const ssize_t n = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) throw std::runtime_error("the server closed the client connection");
        if (n > 0) client.input.append(buffer, static_cast<std::size_t>(n));
    }
}

Reply Ask(Client& client, std::uint16_t type, const Fields& fields) {
    static std::uint32_t id = 1000;
    SendAll(client.fd, Transaction(type, ++id, fields));
    return TakeReply(client, id);
}

std::uint32_t Number(const std::string& field) {
    std::uint32_t value = 0;
    for (const char c : field) value = value << 8 | static_cast<unsigned char>(c);
    return value;
}

// The file-transfer hello: magic, reference, the size the client sends, 4 reserved bytes.
std::string TransferHello(std::uint32_t reference, std::uint32_t size) {
    return "HTXF" + Word32(reference) + Word32(size) + Word32(0);
}

// A data connection; a server that stops sending fails the figure instead of hanging it.
int ConnectData(std::uint16_t port) {
    const int fd = Connect(port);
    const timeval limit{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

void ReceiveExactly(int fd, char* into, std::size_t length) {
    for (std::size_t at = 0; at < length;) {
        const ssize_t n = recv(fd, into + at, length - at, 0);
        if (n <= 0) throw std::runtime_error("the data connection ended early");
        at += static_cast<std::size_t>(n);
    }
}

std::string ReceiveBytes(int fd, std::size_t length) {
    std::string bytes(length, '\0');
    ReceiveExactly(fd, bytes.data(), length);
    return bytes;
}

std::uint32_t Receive32(int fd) { return Read32(ReceiveBytes(fd, 4), 0); }

// True once the server has closed its side, after no byte more.
bool SeesClose(int fd) {
    char byte;
    return recv(fd, &byte, 1, 0) <= 0;
}

std::string ForkHeader(const std::string& type, std::uint32_t size) { return type + Word32(0) + Word32(0) + Word32(size); }

// 'FILP' with INFO and the DATA fork's header; the data and an empty MACR follow it.
std::string FlattenedHead(const std::string& name, std::uint32_t dataSize) {
    const std::string info = "AMAC????????" + Word32(0) + Word32(0x100) + std::string(32, '\0') +
                             std::string(16, '\0') + Word16(0) + Word16(static_cast<std::uint16_t>(name.size())) +
                             name + Word16(0);
    return "FILP" + Word16(1) + std::string(16, '\0') + Word16(3) +
           ForkHeader("INFO", static_cast<std::uint32_t>(info.size())) + info + ForkHeader("DATA", dataSize);
}

// Fast noise: the contents of the files moved.
std::string Noise(std::size_t length, std::uint64_t seed) {
    std::string bytes(length, '\0');
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t at = 0; at < length; at += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&bytes[at], &state, std::min<std::size_t>(8, length - at));
    }
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double MiBPerSecond(std::size_t bytes, double seconds) { return bytes / double(kMiB) / seconds; }

// The server's calls during one transfer, counted when asked for: one
// output file a transfer, the environment's HOTLINE_LOAD_STRACE followed by
// a dot and the transfer's name.
class CallCount {
public:
    CallCount(int serverPid, const char* what) {
        const char* output = std::getenv("HOTLINE_LOAD_STRACE");
        if (output == nullptr) return;
        tracer_ = StartCountingCalls(serverPid, (std::string(output) + "." + what).c_str());
    }
    ~CallCount() { StopCountingCalls(tracer_); }
    CallCount(const CallCount&) = delete;
    CallCount& operator=(const CallCount&) = delete;

private:
    pid_t tracer_ = 0;
};

class Transfers {
public:
    Transfers(std::uint16_t port, std::uint16_t dataPort, int serverPid, std::string folder, std::size_t mebibytes,
              std::size_t files)
        : port_(port),
          dataPort_(dataPort),
          serverPid_(serverPid),
          folder_(std::move(folder)),
          size_(mebibytes * kMiB),
          files_(files) {}

    void Prepare() {
        mkdir((folder_ + "/" + kUploadFolder).c_str(), 0755);
        mkdir((folder_ + "/" + kManyFolder).c_str(), 0755);
        content_ = Noise(size_, 1);
        WriteFile(folder_ + "/" + kBigFile, content_);
        for (std::size_t i = 0; i < files_; ++i)
            WriteFile(folder_ + "/" + kManyFolder + "/" + SmallName(i), Noise(kSmallFileSize, i + 2));
        client_ = LogIn(port_, "transfers");
    }

    void Download() {
        std::string data(size_, '\0');
        double seconds;
        {
            CallCount counting(serverPid_, "download");
            const auto start = Clock::now();
            const Reply reply = Ask(client_, 202, {{202, PathField({"bench"})}, {201, kBigFile}});
            const int fd = ConnectData(dataPort_);
            SendAll(fd, TransferHello(Number(reply.at(107)), 0));
            const std::string head = ReceiveBytes(fd, 24 + 16);
            const std::string info = ReceiveBytes(fd, Read32(head, 36));
            const std::uint32_t dataSize = Read32(ReceiveBytes(fd, 16), 12);
            if (dataSize != size_) throw std::runtime_error("the download's data fork has another size");
            ReceiveExactly(fd, data.data(), dataSize);
            const std::uint32_t resourceSize = Read32(ReceiveBytes(fd, 16), 12);
            ReceiveBytes(fd, resourceSize);
            seconds = SecondsSince(start);
            // The server lingers until the client, which has all it asked for, closes.
            close(fd);
        }
        if (data != content_) throw std::runtime_error("the download differs from the file");
        std::printf("download: %zu MiB through the data port in %.3f s = %.0f MiB/s\n", size_ / kMiB, seconds,
                    MiBPerSecond(size_, seconds));
    }

    void Upload() {
        const std::string head = FlattenedHead(kUploadName, static_cast<std::uint32_t>(size_));
        const std::string tail = ForkHeader("MACR", 0);
        const auto total = static_cast<std::uint32_t>(head.size() + size_ + tail.size());
        const std::string target = folder_ + "/" + kUploadFolder + "/" + kUploadName;
        std::remove(target.c_str());
        double seconds;
        {
            CallCount counting(serverPid_, "upload");
            const auto start = Clock::now();
            const Reply reply = Ask(client_, 203, {{202, PathField({"bench", kUploadFolder})}, {201, kUploadName},
                                                   {108, Word32(total)}});
            const int fd = ConnectData(dataPort_);
            SendAll(fd, TransferHello(Number(reply.at(107)), total) + head);
            SendAll(fd, content_);
            SendAll(fd, tail);
            // The server closes its side once the file has its final name.
            if (!SeesClose(fd)) throw std::runtime_error("the server sent something after the upload");
            seconds = SecondsSince(start);
            close(fd);
        }
        if (ReadFile(target) != content_) throw std::runtime_error("the upload differs from what was sent");
        std::printf("upload: %zu MiB through the data port in %.3f s = %.0f MiB/s\n", size_ / kMiB, seconds,
                    MiBPerSecond(size_, seconds));
    }

    // Every file asked for whole, as a client that has none of them does.
    void DownloadFolder() {
        std::map<std::string, std::string> received;
        double seconds;
        {
            CallCount counting(serverPid_, "folder");
            const auto start = Clock::now();
            const Reply reply = Ask(client_, 210, {{202, PathField({"bench"})}, {201, kManyFolder}});
            const std::uint32_t count = Number(reply.at(220));
            if (count != files_) throw std::runtime_error("the folder's item count is not the number of its files");
            const int fd = ConnectData(dataPort_);
            SendAll(fd, TransferHello(Number(reply.at(107)), 0));
            for (std::uint32_t item = 0; item < count; ++item) {
                const std::string header = ReceiveBytes(fd, Read16(ReceiveBytes(fd, 2), 0));
                if (Read16(header, 0) != 0) throw std::runtime_error("the folder holds a folder");
                const std::string name = header.substr(7, Read16(header, 5));
                SendAll(fd, Word16(1));
                const std::string file = ReceiveBytes(fd, Receive32(fd));
                SendAll(fd, Word16(0));
                received[name] = DataForkOf(file);
            }
            seconds = SecondsSince(start);
            close(fd);
        }
        for (std::size_t i = 0; i < files_; ++i)
            if (received[SmallName(i)] != Noise(kSmallFileSize, i + 2))
                throw std::runtime_error("a file of the folder arrived changed: " + SmallName(i));
        std::printf("folder download: %zu files of %zu bytes in %.3f s = %.0f files/s (%.2f ms a file)\n", files_,
                    kSmallFileSize, seconds, files_ / seconds, seconds * 1000 / files_);
    }

    void Close() { close(client_.fd); }

private:
    static std::string SmallName(std::size_t i) { return "file" + std::to_string(i) + ".txt"; }

    // The DATA fork of a flattened file.
    static std::string DataForkOf(const std::string& file) {
        std::size_t at = 24;
        for (std::uint32_t fork = Read16(file, 22); fork > 0 && at + 16 <= file.size(); --fork) {
            const std::uint32_t size = Read32(file, at + 12);
            if (file.compare(at, 4, "DATA") == 0) return file.substr(at + 16, size);
            at += 16 + size;
        }
        return std::string();
    }

    std::uint16_t port_;
    std::uint16_t dataPort_;
    int serverPid_;
    std::string folder_;
    std::size_t size_;
    std::size_t files_;
    std::string content_;
    Client client_;
};

int RunTransfers(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: hotline_load --transfers PORT DATA_PORT SERVER_PID FOLDER [MiB files]\n");
        return 2;
    }
    auto count = [&](int i, std::size_t otherwise) { return argc > i ? std::strtoul(argv[i], nullptr, 10) : otherwise; };
    Transfers transfers(static_cast<std::uint16_t>(std::atoi(argv[2])), static_cast<std::uint16_t>(std::atoi(argv[3])),
                        std::atoi(argv[4]), argv[5], count(6, 256), count(7, 1000));
    transfers.Prepare();
    transfers.Download();
    transfers.Upload();
    transfers.DownloadFolder();
    transfers.Close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 2 && std::string(argv[1]) == "--arenas") {
        std::printf("%ld\n", MallocArenaKilobytes(std::atoi(argv[2])));
        return 0;
    }
    if (argc > 4 && std::string(argv[1]) == "--idle") {
        try {
            IdleMemory(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]),
                       std::strtoul(argv[4], nullptr, 10), false);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "hotline_load: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--transfers") {
        try {
            return RunTransfers(argc, argv);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "hotline_load: %s\n", error.what());
            return 1;
        }
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: hotline_load PORT SERVER_PID [clients lines logins idle]\n");
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const int pid = std::atoi(argv[2]);
    auto count = [&](int i, std::size_t otherwise) { return argc > i ? std::strtoul(argv[i], nullptr, 10) : otherwise; };
    try {
        FanOut(port, pid, count(3, 100), count(4, 50));
        if (count(5, 200) > 0) {
            SequentialLogins(port, pid, count(5, 200));
            ParallelLogins(port, pid, count(5, 200), 20);
            BurstLogins(port, pid, count(5, 200), "");
            BurstLogins(port, pid, count(5, 200), ", again at once");
        }
        if (count(6, 1000) > 0) IdleMemory(port, pid, count(6, 1000), true);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hotline_load: %s\n", error.what());
        return 1;
    }
    return 0;
}
