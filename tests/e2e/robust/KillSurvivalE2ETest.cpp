// "Quor Server.exe" under Wine killed (TerminateProcess) at a random
// moment while clients make it rewrite an account file, the news file and
// the statistics file: each file is found whole afterwards, with its old
// or its new contents, and the next start reads it. QUOR_KILL_ROUNDS sets
// the number of rounds (scripts/robust-e2e.sh runs many).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/text/MD5.h"
#include "tests/e2e/robust/RobustServer.h"

namespace {

using namespace quortest::robuste2e;
using quortest::ServerProcess;
using Files = std::map<std::string, std::string>;

const quortest::WinsockForTests winsock;

constexpr char kAdminPassword[] = "kill-admin-secret";
constexpr char kTargetPassword[] = "kill-target-secret";
constexpr char kOldNews[] = "Old news";
const char* const kTargetFile = "accounts\\target\\UserData.xml";

int Rounds() {
    const char* rounds = std::getenv("QUOR_KILL_ROUNDS");
    return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 2;
}

// What a round carries to the next: the accounts, the news and the
// statistics, as the killed server left them.
Files StartingState() {
    Files state;
    state["accounts"] = "<folder>";
    for (const char* login : {"admin", "target", "guest"}) state[std::string("accounts\\") + login] = "<folder>";
    state["accounts\\admin\\UserData.xml"] =
        UserData(std::string("method=\"plain\" value=\"") + kAdminPassword + "\"",
                 "read-users modify-users read-news post-news read-chat send-chat");
    state[kTargetFile] =
        UserData("method=\"md5\" value=\"" + UMD5::GetDigest(kTargetPassword) + "\"", "read-chat read-news");
    state["accounts\\guest\\UserData.xml"] = UserData("method=\"anonymous\" value=\"\"", "read-chat");
    state["News.txt"] = std::string(kOldNews) + "\r\n";
    return state;
}

// Clients that keep the server rewriting the three files until it is gone.
class Load {
public:
    Load(std::uint16_t port, int round) : port_(port), round_(round) {
        threads_.emplace_back([this] { RenameTarget(); });
        threads_.emplace_back([this] { PostNews(); });
        threads_.emplace_back([this] { LogInAndOut(); });
    }
    ~Load() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
    }
    int Changes() const { return changes_; }

private:
    std::string Marker(int n) const { return "r" + std::to_string(round_) + "n" + std::to_string(n) + "x"; }

    // Each change names the account anew, the password kept (a password
    // field of one byte 0x00).
    void RenameTarget() {
        const Session admin = HotlineLogIn(port_, "admin", kAdminPassword);
        for (int n = 0; admin != nullptr && !stop_; ++n) {
            const Received reply = Request(**admin, 353, {{105, Xor("target")}, {106, std::string(1, '\0')},
                                                          {102, "name " + Marker(n)}});
            if (!reply.complete) return;
            ++changes_;
        }
    }
    void PostNews() {
        const Session admin = HotlineLogIn(port_, "admin", kAdminPassword);
        for (int n = 0; admin != nullptr && !stop_; ++n) {
            if (!Request(**admin, 103, {{101, "post " + Marker(n)}}).complete) return;
            ++changes_;
        }
    }
    // Every login saves the statistics.
    void LogInAndOut() {
        while (!stop_) {
            if (HotlineLogIn(port_, "guest", "") == nullptr) return;
            ++changes_;
        }
    }

    const std::uint16_t port_;
    const int round_;
    std::atomic<bool> stop_{false};
    std::atomic<int> changes_{0};
    std::vector<std::thread> threads_;
};

void Kill(const ServerProcess& server) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, server.ProcessID());
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 9);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The account file whole: its password kept, its name the first one or
// one the load gave.
void ExpectWholeAccount(const std::string& bytes) {
    EXPECT_EQ(bytes.rfind("<?xml", 0), 0u) << bytes;
    EXPECT_TRUE(EndsWith(bytes, "</account>\n") || EndsWith(bytes, "</account>\r\n")) << bytes;
    EXPECT_NE(bytes.find(UMD5::GetDigest(kTargetPassword)), std::string::npos) << bytes;
    const bool named = std::regex_search(bytes, std::regex("account-name=\"name r[0-9]+n[0-9]+x\""));
    EXPECT_TRUE(named || bytes.find("account-name") == std::string::npos) << bytes;
}

// The news whole: the old news last, and of each round's posts the first
// ones without a gap.
void ExpectWholeNews(const std::string& bytes, int rounds) {
    EXPECT_TRUE(EndsWith(bytes, std::string(kOldNews) + "\r\n")) << bytes.size() << " bytes";
    for (int round = 0; round < rounds; ++round) {
        const auto has = [&](int n) {
            return bytes.find("post r" + std::to_string(round) + "n" + std::to_string(n) + "x") != std::string::npos;
        };
        int first = 0;
        while (has(first)) ++first;
        for (int n = first + 1; n < first + 50; ++n) EXPECT_FALSE(has(n)) << "round " << round << " post " << n;
    }
}

void ExpectWholeStatistics(const Files& files) {
    const auto statistics = files.find("Statistics.xml");
    if (statistics == files.end()) return;
    EXPECT_TRUE(EndsWith(statistics->second, "</vek>\n") || EndsWith(statistics->second, "</vek>\r\n"))
        << statistics->second;
}

// The files a round hands on; temporary files stay behind.
Files CarriedOver(const Files& files) {
    Files state;
    for (const auto& [path, bytes] : files)
        if ((path.rfind("accounts", 0) == 0 || path == "News.txt" || path == "Statistics.xml") &&
            !EndsWith(path, ".tmp"))
            state[path] = bytes;
    return state;
}

TEST(KillSurvivalE2ETest, AccountsNewsAndStatisticsStayWholeThroughKillsDuringTheirRewrite) {
    std::mt19937 random(static_cast<unsigned>(GetTickCount()));
    std::uniform_int_distribution<int> delay(100, 1500);
    Files state = StartingState();
    const int rounds = Rounds();
    int changes = 0;
    for (int round = 0; round < rounds; ++round) {
        const Ports ports = Ports::Free();
        ServerProcess server(HotlineServerElements(ports.hotline));
        WriteTree(server.Folder().Path(), state);
        server.Start();
        ASSERT_TRUE(WaitForListeners(server)) << ::testing::PrintToString(server.WindowLines())
                                              << quortest::ReadFileBytes(server.Folder().Join("output.log"));
        // What the last round left is read: the account's password works.
        ASSERT_NE(HotlineLogIn(ports.hotline, "target", kTargetPassword), nullptr) << "round " << round;
        {
            Load load(ports.hotline, round);
            Sleep(static_cast<DWORD>(delay(random)));
            Kill(server);
            changes += load.Changes();
        }
        const Files files = quortest::robuste2e::Tree(server.Folder().Path());
        ASSERT_EQ(files.count(kTargetFile), 1u) << "round " << round;
        ExpectWholeAccount(files.at(kTargetFile));
        ASSERT_EQ(files.count("News.txt"), 1u) << "round " << round;
        ExpectWholeNews(files.at("News.txt"), round + 1);
        ExpectWholeStatistics(files);
        state = CarriedOver(files);
        if (::testing::Test::HasFailure()) break;
    }
    std::printf("kill rounds: %d, changes made before the kills: %d\n", rounds, changes);
}

}  // namespace
