// Mutated client traffic against every listener of "Quor Server.exe" under
// Wine: the Hotline port, its data port, the telnet chat, the Tcl shell's
// login and a scripted service. After each batch the process must live,
// answer a well-formed login on every port at once, keep its memory within
// bounds and keep answering two users logged in from the start.
//
// QUOR_FUZZ_INPUTS (or --fuzz-inputs=N) sets the inputs per port,
// QUOR_FUZZ_SEED (--fuzz-seed=S) the run's seed, QUOR_FUZZ_FIRST
// (--fuzz-first=K) the number of the first input, to replay a batch alone.

#include <winsock2.h>

#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/fuzz/FuzzProbes.h"
#include "tests/e2e/fuzz/FuzzSeeds.h"
#include "tests/e2e/fuzz/Mutator.h"
#include "tests/e2e/hotline/HotlineServerFixture.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace quortest::fuzz;
using quortest::ServerProcess;

const quortest::WinsockForTests winsock;

constexpr std::uint64_t kDefaultInputsPerPort = 400;
constexpr std::uint64_t kDefaultBatch = 200;
// Above the first batch's figure, its threads apart: what a run of any length may add.
constexpr std::size_t kMemoryMargin = 96u << 20;
constexpr std::size_t kOpenConnections = 32;
// Wine commits a thread's whole stack, the image's 1 MiB.
constexpr std::size_t kThreadCommit = 1u << 20;
// The server keeps up to 512 ended connections' threads for the next ones a
// while; a burst's connections still ending hold a few more.
constexpr std::size_t kThreadsAtMost = 512 + kOpenConnections + 128;

// The echo service: each line comes back with a LF.
constexpr char kScript[] = R"TCL(<script>
proc ::hook {slot event code value data} {
    if {$event eq "data"} { return "$data\n" }
    return {}
}
</script>
)TCL";

const char* const kFuzzPrivileges =
    "read-chat send-chat send-private send-broadcast read-news post-news get-user-info create-chat "
    "download-files download-folders upload-files upload-folders upload-anywhere delete-files delete-folders "
    "create-folders comment-files comment-folders rename-files rename-folders move-files move-folders make-aliases "
    "view-drop-boxes read-users create-users";

std::string SeedFileBytes() {
    std::string bytes;
    for (int n = 0; n < 3000; ++n) bytes += static_cast<char>(n * 7 % 251);
    return bytes;
}

std::uint64_t Setting(const char* variable, const char* flag, std::uint64_t fallback) {
    const std::string line = GetCommandLineA();
    const std::size_t at = line.find(flag);
    if (at != std::string::npos) return std::stoull(line.substr(at + std::char_traits<char>::length(flag)));
    char value[64];
    const DWORD length = GetEnvironmentVariableA(variable, value, sizeof value);
    return length > 0 && length < sizeof value ? std::stoull(value) : fallback;
}

struct Memory {
    std::size_t workingSet = 0, privateBytes = 0, threads = 0;
    // What is left once the threads' stacks are taken out: the heap and the rest.
    std::size_t Unthreaded() const { return privateBytes - std::min(privateBytes, threads * kThreadCommit); }
};

std::string MiB(std::size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
    return text;
}

// One server process's handle, for its state and its memory.
class ProcessWatch {
public:
    explicit ProcessWatch(std::uint32_t id)
        : handle_(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id)) {}
    ~ProcessWatch() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    bool Alive() const { return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
    Memory Figures() const {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (!GetProcessMemoryInfo(handle_, &counters, sizeof counters))
            return {};
        // Wine leaves PrivateUsage at 0; the commit charge is the same figure.
        // Each thread's stack is committed under Wine: the threads tell much of it.
        return {counters.WorkingSetSize, counters.PagefileUsage, quortest::ThreadCountOf(GetProcessId(handle_))};
    }

private:
    HANDLE handle_;
};

enum Port { kHotline, kData, kChat, kShell, kServ, kPortCount };
static_assert(kData == TransferFeeder::kDataPortNumber);
const char* const kPortNames[] = {"hotline", "hotline data", "telnet chat", "tcl shell", "tclserv"};

class FuzzE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (auto& port : ports_) port = quortest::FreeTcpPort();
        const char* const protocols[] = {"hotline", "hotlinedata", "telnetchat", "tclsh", "tclserv"};
        std::string elements = "<accounts base-directory=\"accounts\"/>\n";
        for (int port = 0; port < kPortCount; ++port)
            elements += std::string("<server protocol=\"") + protocols[port] + "\" bind-to-ip=\"127.0.0.1\" port=\"" +
                        std::to_string(ports_[port]) + "\"" + (port == kServ ? " hook=\"::hook\"" : "") + "/>\n";
        server_ = new ServerProcess(elements + kScript);
        const quortest::TempFolder& base = server_->Folder();
        using quortest::hotlinee2e::UserData;
        using quortest::hotlinee2e::WriteAccount;
        WriteAccount(base, kFuzzLogin, UserData(Plain(kFuzzPassword), kFuzzPrivileges));
        WriteAccount(base, kWatchLogin, UserData(Plain(kWatchPassword), "read-chat send-chat cannot-be-kicked"));
        WriteAccount(base, kProbeLogin, UserData(Plain(kProbePassword), "read-chat send-chat download-files"));
        WriteAccount(base, kAdminLogin, UserData(Plain(kAdminPassword), "tcl-shell"));
        CreateDirectoryA(base.Join("Files").c_str(), nullptr);
        CreateDirectoryA(base.Join("Files\\folder").c_str(), nullptr);
        quortest::WriteFileBytes(base.Join("Files\\folder\\a.txt"), "first");
        quortest::WriteFileBytes(base.Join("Files\\folder\\b.txt"), "second");
        RestoreSeedFile();
        server_->Start();
        bool listening = false;
        for (int tries = 0; tries < 600 && !listening; ++tries) {
            listening = quortest::CountOf(quortest::Messages(server_->LogLines()), "Waiting for requests") >= kPortCount;
            if (!listening) Sleep(100);
        }
        ASSERT_TRUE(listening) << ::testing::PrintToString(server_->LogLines());
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // The server's last log lines, for the report of a failure.
    static std::string LogTail() {
        const std::vector<std::string> lines = server_->LogLines();
        std::string tail;
        for (std::size_t n = lines.size() > 60 ? lines.size() - 60 : 0; n < lines.size(); ++n) tail += lines[n] + "\n";
        return tail;
    }
    static std::string Plain(const std::string& password) { return "method=\"plain\" value=\"" + password + "\""; }
    // A fuzzed user may move or delete it: the check's download needs it.
    // A fuzzed download may still be reading it, and Windows refuses to
    // write a file another handle has open: it is written once that ends.
    static void RestoreSeedFile() {
        const std::string path = server_->Folder().Join("Files\\seed.bin");
        const bool written = quortest::WaitUntil([&] {
            try {
                quortest::WriteFileBytes(path, SeedFileBytes());
                return true;
            } catch (const std::exception&) {
                return false;
            }
        });
        if (!written) quortest::WriteFileBytes(path, SeedFileBytes());
    }

    // The failures of well-formed sessions on every port at once. A round
    // that fails is tried again for half a minute: after a burst of
    // connections the listeners' accept queues hold hundreds, which the
    // server takes seconds to work through (and a loaded machine more); a
    // hang lasts.
    static std::string FreshLoginsFail(std::size_t& stalls) {
        std::string failures = OneRoundFails();
        for (int round = 0; round < 6 && !failures.empty(); ++round) {
            std::printf("fuzz: stalled: %s\n", failures.c_str());
            ++stalls;
            Sleep(5000);
            failures = OneRoundFails();
        }
        return failures;
    }
    static std::string OneRoundFails() {
        const std::vector<std::function<std::string()>> probes = {
            [] { return HotlineLoginFails(ports_[kHotline], kProbeLogin, kProbePassword); },
            [] { return DownloadFails(ports_[kHotline], ports_[kData], SeedFileBytes()); },
            [] { return ChatLoginFails(ports_[kChat]); },
            [] { return ShellFails(ports_[kShell]); },
            [] { return EchoFails(ports_[kServ]); },
        };
        std::vector<std::future<std::string>> running;
        for (const auto& probe : probes) running.push_back(std::async(std::launch::async, probe));
        std::string failures;
        for (std::size_t n = 0; n < running.size(); ++n) {
            if (running[n].wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                failures += std::string(kPortNames[n]) + ": no answer within 30 s (hang); ";
                continue;
            }
            const std::string failure = running[n].get();
            if (!failure.empty()) failures += std::string(kPortNames[n]) + ": " + failure + "; ";
        }
        return failures;
    }

    static ServerProcess* server_;
    static std::uint16_t ports_[kPortCount];
};

ServerProcess* FuzzE2ETest::server_ = nullptr;
std::uint16_t FuzzE2ETest::ports_[kPortCount] = {};

// Sends one input and ends its connection as the input says; connections
// left open stay in a bounded pool, the oldest closing as new ones come.
class Sender {
public:
    void Deliver(std::uint16_t port, const Input& input, Mutator& random) {
        auto connection = std::make_unique<RawConnection>(port);
        if (!connection->Connected()) {
            ++refused_;
            return;
        }
        // Now and then in pieces, as a slow client's bytes come.
        if (random.OneIn(8) && input.bytes.size() > 1) {
            const std::size_t cut = 1 + random.Below(input.bytes.size() - 1);
            connection->Send(input.bytes.substr(0, cut));
            Sleep(1);
            connection->Send(input.bytes.substr(cut));
        } else {
            connection->Send(input.bytes);
        }
        connection->End(input.ending);
        if (input.ending != Ending::kHalfClosed && input.ending != Ending::kLeftOpen) return;
        open_.push_back(std::move(connection));
        if (open_.size() <= kOpenConnections) return;
        open_.front()->End(random.OneIn(2) ? Ending::kClose : Ending::kReset);
        open_.pop_front();
    }
    std::size_t Refused() const { return refused_; }

private:
    std::deque<std::unique_ptr<RawConnection>> open_;
    std::size_t refused_ = 0;
};

struct FuzzRun {
    std::uint64_t seed = 0, first = 0, inputsPerPort = 0;
    std::uint64_t sent[kPortCount] = {};
    double seconds[kPortCount] = {};
    std::size_t stalls = 0;
    std::vector<std::string> batchRecipes;
};

TEST_F(FuzzE2ETest, MutatedTrafficOnEveryPortLeavesTheServerServing) {
    FuzzRun run;
    run.seed = Setting("QUOR_FUZZ_SEED", "--fuzz-seed=", static_cast<std::uint64_t>(GetTickCount64()) * 2654435761u);
    run.first = Setting("QUOR_FUZZ_FIRST", "--fuzz-first=", 0);
    run.inputsPerPort = Setting("QUOR_FUZZ_INPUTS", "--fuzz-inputs=", kDefaultInputsPerPort);
    const std::uint64_t batch = std::max<std::uint64_t>(1, Setting("QUOR_FUZZ_BATCH", "--fuzz-batch=", kDefaultBatch));
    std::printf("fuzz: seed %llu, inputs %llu per port from %llu; replay: QUOR_FUZZ_SEED=%llu\n",
                static_cast<unsigned long long>(run.seed), static_cast<unsigned long long>(run.inputsPerPort),
                static_cast<unsigned long long>(run.first), static_cast<unsigned long long>(run.seed));

    const ProcessWatch process(server_->ProcessID());
    Observers observers(ports_[kHotline], ports_[kChat]);
    ASSERT_EQ(observers.Fails(), "");
    const std::vector<Seed> seeds[kPortCount] = {HotlineSeeds(), {}, ChatSeeds(), ShellSeeds(), ServSeeds()};
    Sender sender;
    const auto start = std::chrono::steady_clock::now();
    const Memory before = process.Figures();
    Memory baseline;
    std::printf("fuzz: memory before: working set %s, private %s, threads %zu\n", MiB(before.workingSet).c_str(),
                MiB(before.privateBytes).c_str(), before.threads);

    for (std::uint64_t batchStart = run.first; batchStart < run.first + run.inputsPerPort; batchStart += batch) {
        const std::uint64_t batchEnd = std::min(batchStart + batch, run.first + run.inputsPerPort);
        run.batchRecipes.clear();
        {
            TransferFeeder feeder(ports_[kHotline], run.seed, batchStart, batchEnd);
            for (std::uint64_t index = batchStart; index < batchEnd; ++index) {
                for (unsigned port = 0; port < kPortCount; ++port) {
                    const auto inputStart = std::chrono::steady_clock::now();
                    Mutator own(run.seed, port, index);
                    Mutator& random = port == kData ? feeder.RandomOf(index) : own;
                    const Seed seed = port == kData ? feeder.SeedOf(index) : seeds[port][random.Below(seeds[port].size())];
                    const Input input = random.Mutate(seed);
                    run.batchRecipes.push_back(std::string(kPortNames[port]) + " #" + std::to_string(index) + ": " +
                                               input.recipe);
                    sender.Deliver(ports_[port], input, random);
                    ++run.sent[port];
                    run.seconds[port] += std::chrono::duration<double>(std::chrono::steady_clock::now() - inputStart).count();
                }
            }
        }
        RestoreSeedFile();
        std::string batchReport;
        for (const std::string& recipe : run.batchRecipes) batchReport += recipe + "\n";
        const std::string where = "batch from input " + std::to_string(batchStart) + " of seed " + std::to_string(run.seed);
        ASSERT_TRUE(process.Alive()) << where << "\n" << batchReport;
        const std::string logins = FuzzE2ETest::FreshLoginsFail(run.stalls);
        ASSERT_EQ(logins, "") << where << "\n" << batchReport << LogTail();
        ASSERT_EQ(observers.Fails(), "") << where << "\n" << batchReport;
        const Memory now = process.Figures();
        if (baseline.privateBytes == 0) baseline = now;
        std::printf("fuzz: %llu inputs per port, working set %s, private %s, threads %zu\n",
                    static_cast<unsigned long long>(batchEnd - run.first), MiB(now.workingSet).c_str(),
                    MiB(now.privateBytes).c_str(), now.threads);
        std::fflush(stdout);
        EXPECT_LE(now.Unthreaded(), baseline.Unthreaded() + kMemoryMargin) << where;
        EXPECT_LE(now.threads, before.threads + kThreadsAtMost) << where;
    }

    const Memory after = process.Figures();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fuzz: done in %.1f s; per port:", seconds);
    for (unsigned port = 0; port < kPortCount; ++port)
        std::printf(" %s %llu (%.1f s)", kPortNames[port], static_cast<unsigned long long>(run.sent[port]),
                    run.seconds[port]);
    std::printf("; connections refused %zu, stalled probe rounds %zu\nfuzz: memory after: working set %s, private %s, threads %zu\n",
                sender.Refused(), run.stalls, MiB(after.workingSet).c_str(), MiB(after.privateBytes).c_str(), after.threads);
    EXPECT_EQ(sender.Refused(), 0u);
}

}  // namespace
