// A soak of "Quor Server.exe" under Wine: Hotline and telnet chat users
// log in, chat, list users and files, download and upload, and leave in
// any of three ways, again and again, from many threads at once. After
// it the server must take a new login at once, hold no user or slot of
// theirs, be back near its memory and handle count of before, and hold
// every upload that completed byte for byte.
// QUOR_LOAD_CLIENTS and QUOR_LOAD_SECONDS size the run (scripts/soak.sh),
// QUOR_LOAD_ROUNDS repeats it with the figures after each round, and
// QUOR_LOAD_REPEATS sizes the test of sessions one after another.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/load/LoadClients.h"
#include "tests/e2e/load/LoadServer.h"

namespace {

using namespace quortest::loade2e;

const quortest::WinsockForTests winsock;

// What the clients did, and every fault they met.
struct Tally {
    std::atomic<long> sessions{0}, chats{0}, lists{0}, downloads{0}, uploads{0}, drops{0};
    std::mutex lock;
    std::map<std::string, std::string> uploaded;  // name: bytes, once the server took them whole
    std::vector<std::string> faults;

    void Fault(const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        if (faults.size() < 50) faults.push_back(what);
    }
    void Uploaded(const std::string& name, const std::string& bytes) {
        std::lock_guard<std::mutex> guard(lock);
        uploaded[name] = bytes;
    }
};

Leaving AnyLeaving(std::mt19937& random) { return static_cast<Leaving>(random() % 3); }

// Waits a little as a person does, reading meanwhile; false when the
// server closed.
template <typename User>
bool Pause(User& user, std::mt19937& random) {
    return user.Drain(static_cast<int>(50 + random() % 300));
}

void HotlineSession(const Ports& ports, const std::string& tag, int client, int session, std::mt19937& random,
                    Tally& tally) {
    HotlineUser user(ports);
    const std::string name = "h" + std::to_string(client);
    if (!user.LogIn(name)) return tally.Fault(name + ": login unanswered or refused");
    ++tally.sessions;
    const int actions = 2 + static_cast<int>(random() % 6);
    for (int action = 0; action < actions; ++action) {
        if (!Pause(user, random)) return tally.Fault(name + ": closed by the server");
        const bool dropNow = action == actions - 1 && random() % 4 == 0;
        switch (random() % 5) {
        case 0:
            if (!user.Chat("soak " + name + " " + std::to_string(action))) return tally.Fault(name + ": chat refused");
            ++tally.chats;
            break;
        case 1:
            if (!user.ListUsers()) return tally.Fault(name + ": user list unanswered");
            ++tally.lists;
            break;
        case 2:
            if (!user.ListFiles()) return tally.Fault(name + ": file list unanswered");
            ++tally.lists;
            break;
        case 3: {
            const std::string bytes = user.Download(dropNow);
            if (dropNow) break;
            if (bytes != DownloadContent()) return tally.Fault(name + ": download: " + user.Failure());
            ++tally.downloads;
            break;
        }
        default: {
            const std::string file = tag + std::to_string(client) + "-" + std::to_string(session) + "-" +
                                     std::to_string(action) + ".bin";
            const std::string bytes = quortest::loade2e::Noise(1000 + random() % 200000, random());
            if (user.Upload(file, bytes, dropNow)) {
                tally.Uploaded(file, bytes);
                ++tally.uploads;
            } else if (!dropNow) {
                return tally.Fault(name + ": upload " + file + ": " + user.Failure());
            }
        }
        }
    }
    ++tally.drops;
    const Leaving how = AnyLeaving(random);
    user.Leave(how);
    if (how == Leaving::kHalfOpen) Sleep(500 + random() % 1000);
}

void TelnetSession(const Ports& ports, int client, std::mt19937& random, Tally& tally) {
    TelnetUser user(ports);
    const std::string name = "t" + std::to_string(client);
    if (!user.LogIn()) return tally.Fault(name + ": telnet login failed");
    ++tally.sessions;
    const int actions = 2 + static_cast<int>(random() % 6);
    for (int action = 0; action < actions; ++action) {
        if (!Pause(user, random)) return tally.Fault(name + ": closed by the server");
        static const char* const kLines[] = {"/users", "/ls", "/who"};
        const bool command = random() % 2 == 0;
        if (!user.Say(command ? kLines[random() % 3] : "soak " + name + " " + std::to_string(action)))
            return tally.Fault(name + ": line refused");
        ++(command ? tally.lists : tally.chats);
    }
    ++tally.drops;
    const Leaving how = AnyLeaving(random);
    user.Leave(how);
    if (how == Leaving::kHalfOpen) Sleep(500 + random() % 1000);
}

// Every client comes again and again until the time is up; every third a
// telnet chat user.
void Soak(const Ports& ports, const std::string& tag, int clients, int seconds, Tally& tally) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client)
        threads.emplace_back([&, client] {
            std::mt19937 random(static_cast<std::uint32_t>(client * 7919 + 1));
            for (int session = 0; Clock::now() < end; ++session) {
                if (client % 3 == 2)
                    TelnetSession(ports, client, random, tally);
                else
                    HotlineSession(ports, tag, client, session, random, tally);
            }
        });
    for (std::thread& thread : threads) thread.join();
}

TEST(SoakE2ETest, ManyUsersComingAndGoingLeaveNothingBehind) {
    const int clients = static_cast<int>(Setting("QUOR_LOAD_CLIENTS", 40));
    const int seconds = static_cast<int>(Setting("QUOR_LOAD_SECONDS", 20));
    LoadServer server;
    ASSERT_TRUE(server.Ready()) << ::testing::PrintToString(server.Process().LogLines());

    // A whole round first: the heap keeps what the busiest moment of a
    // round took (the transfers' buffers of every client at once), and
    // that belongs in the figures of before.
    const long users = server.UserCount();
    Tally warmUp;
    Soak(server.GetPorts(), "w", clients, seconds, warmUp);
    ASSERT_TRUE(server.UsersBackTo(users)) << server.UserCount();
    Sleep(2000);
    const std::string slots = server.SlotTypes();
    const ProcessFigures before = server.Figures();

    Tally tally;
    const int rounds = static_cast<int>(Setting("QUOR_LOAD_ROUNDS", 1));
    for (int round = 0; round < rounds; ++round) {
        Soak(server.GetPorts(), "u" + std::to_string(round) + "-", clients, seconds, tally);
        server.UsersBackTo(users);
        Sleep(2000);
        std::printf("soak: round %d: %ld sessions so far, %s\n", round, tally.sessions.load(),
                    Describe(server.Figures()).c_str());
    }
    std::printf("soak: %d clients for %d s: %ld sessions, %ld chat lines, %ld lists, %ld downloads, %ld uploads, "
                "%ld leavings\n",
                clients, seconds, tally.sessions.load(), tally.chats.load(), tally.lists.load(),
                tally.downloads.load(), tally.uploads.load(), tally.drops.load());
    EXPECT_TRUE(tally.faults.empty()) << ::testing::PrintToString(tally.faults);
    EXPECT_GT(tally.uploads.load(), 0);
    EXPECT_GT(tally.downloads.load(), 0);

    // A newcomer is served at once, while the last leavers go.
    const auto start = Clock::now();
    {
        HotlineUser newcomer(server.GetPorts());
        EXPECT_TRUE(newcomer.LogIn("newcomer"));
        EXPECT_TRUE(newcomer.ListUsers());
    }
    std::printf("soak: a new login and user list after the run in %.3f s\n",
                std::chrono::duration<double>(Clock::now() - start).count());

    EXPECT_TRUE(server.UsersBackTo(users)) << server.UserCount();
    EXPECT_EQ(server.SlotTypes(), slots);
    Sleep(2000);
    const ProcessFigures after = server.Figures();
    std::printf("soak: before %s; after %s\n", Describe(before).c_str(), Describe(after).c_str());
    EXPECT_LE(after.privateMiB, before.privateMiB * 1.1 + 4) << Describe(before) << " -> " << Describe(after);
    // A parked thread keeps its own handle and its wake event, and the park
    // may hold more threads after the run than before it.
    const unsigned long parked = after.threads > before.threads ? 2 * (after.threads - before.threads) : 0;
    EXPECT_LE(after.handles, before.handles + parked + before.handles / 20 + 20)
        << Describe(before) << " -> " << Describe(after);

    for (const auto& [name, bytes] : tally.uploaded)
        EXPECT_TRUE(quortest::ReadFileBytes(server.InRoot(std::string(kUploadFolder) + "\\" + name)) == bytes) << name;
}

}  // namespace

namespace {

// The growth of the private bytes over rounds of one kind of work, after
// a first round that lets the server make what it keeps for good.
double GrowthOver(LoadServer& server, int rounds, const std::function<void()>& work) {
    work();
    Sleep(1000);
    const double before = server.Figures().privateMiB;
    for (int round = 0; round < rounds; ++round) work();
    Sleep(1000);
    return server.Figures().privateMiB - before;
}

// One after another, sessions and transfers cost nothing that stays.
TEST(SoakE2ETest, RepeatedSessionsAndTransfersCostNoMemory) {
    const int rounds = static_cast<int>(Setting("QUOR_LOAD_REPEATS", 30));
    LoadServer server;
    ASSERT_TRUE(server.Ready()) << ::testing::PrintToString(server.Process().LogLines());
    const Ports ports = server.GetPorts();
    const double sessions = GrowthOver(server, rounds, [&] {
        HotlineUser user(ports);
        EXPECT_TRUE(user.LogIn("session"));
    });
    HotlineUser user(ports);
    ASSERT_TRUE(user.LogIn("transfers"));
    const double downloads = GrowthOver(server, rounds, [&] { EXPECT_EQ(user.Download(false).size(), 300000u); });
    int n = 0;
    const double uploads = GrowthOver(server, rounds, [&] {
        EXPECT_TRUE(user.Upload("growth" + std::to_string(n++) + ".bin", quortest::loade2e::Noise(300000, 1), false))
            << user.Failure();
    });
    std::printf("memory: +%.1f MiB over %d sessions, +%.1f MiB over %d downloads, +%.1f MiB over %d uploads\n",
                sessions, rounds, downloads, rounds, uploads, rounds);
    EXPECT_LT(sessions, 4.0);
    EXPECT_LT(downloads, 4.0);
    EXPECT_LT(uploads, 4.0);
}

}  // namespace
