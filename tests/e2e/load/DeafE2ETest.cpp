// Guests that log in and then never read, while others chat hard and come
// and go: what the server cannot send them must not pile up in its memory.
// They are dropped once they fall far enough behind; the others chat on
// and a newcomer is answered.

#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/load/LoadClients.h"
#include "tests/e2e/load/LoadServer.h"

namespace {

using namespace quortest::loade2e;

const quortest::WinsockForTests winsock;

// A guest that says hello and logs in with one write and never reads. Its
// receive buffer is small, so what the server sends it backs up there.
class DeafGuest {
public:
    explicit DeafGuest(std::uint16_t port) : socket_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        const int small = 4096;
        setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const std::string hello = quortest::hotlineclient::kHello + quortest::hotlineclient::Transaction(107, 1, {{102, "deaf"}});
        connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     send(socket_, hello.data(), static_cast<int>(hello.size()), 0) == static_cast<int>(hello.size());
    }
    ~DeafGuest() { closesocket(socket_); }
    DeafGuest(const DeafGuest&) = delete;
    DeafGuest& operator=(const DeafGuest&) = delete;
    bool Connected() const { return connected_; }

private:
    SOCKET socket_;
    bool connected_ = false;
};

// Drains every chatter until each has heard the lines said so far.
bool AllHeard(std::vector<std::unique_ptr<HotlineUser>>& chatters, std::size_t lines) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMilliseconds);
    for (;;) {
        bool all = true;
        for (auto& chatter : chatters) {
            if (!chatter->Drain(0)) return false;
            all = all && chatter->ChatLines().size() >= lines;
        }
        if (all) return true;
        if (Clock::now() > deadline) return false;
        Sleep(1);
    }
}

TEST(DeafE2ETest, GuestsThatNeverReadAreDroppedAndTheOthersChatOn) {
    const int deafCount = static_cast<int>(Setting("QUOR_LOAD_DEAF", 30));
    const int chatterCount = 3;
    // Enough for each deaf guest to pass what the system buffers for it and
    // the server's bound, but well short of the socket's last resort.
    const int rounds = 120;
    const std::string padding(30000, 'p');

    LoadServer server;
    ASSERT_TRUE(server.Ready()) << ::testing::PrintToString(server.Process().LogLines());
    const long users = server.UserCount();
    std::vector<std::unique_ptr<HotlineUser>> chatters;
    for (int n = 0; n < chatterCount; ++n) {
        chatters.push_back(std::make_unique<HotlineUser>(server.GetPorts()));
        ASSERT_TRUE(chatters.back()->LogIn("chatter" + std::to_string(n)));
    }
    std::vector<std::unique_ptr<DeafGuest>> deaf;
    for (int n = 0; n < deafCount; ++n) {
        deaf.push_back(std::make_unique<DeafGuest>(server.GetPorts().hotline));
        ASSERT_TRUE(deaf.back()->Connected()) << n;
    }
    ASSERT_TRUE(server.UsersBackTo(users + chatterCount + deafCount)) << server.UserCount();
    AllHeard(chatters, 0);
    const ProcessFigures before = server.Figures();

    double most = before.privateMiB;
    std::size_t said = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int n = 0; n < chatterCount; ++n)
            ASSERT_TRUE(chatters[n]->Chat(std::to_string(round) + " " + std::to_string(n) + " " + padding));
        said += chatterCount;
        ASSERT_TRUE(AllHeard(chatters, said)) << "round " << round;
        // Users come and go meanwhile: every arrival and departure is told
        // to everyone, the deaf too.
        if (round % 20 == 10) {
            HotlineUser comer(server.GetPorts());
            EXPECT_TRUE(comer.LogIn("comer" + std::to_string(round))) << round;
        }
        if (round % 10 == 9) most = std::max(most, server.Figures().privateMiB);
    }
    most = std::max(most, server.Figures().privateMiB);

    // The deaf are gone; the others were served throughout, a newcomer too.
    EXPECT_TRUE(server.UsersBackTo(users + chatterCount)) << server.UserCount();
    HotlineUser newcomer(server.GetPorts());
    EXPECT_TRUE(newcomer.LogIn("newcomer"));
    EXPECT_TRUE(newcomer.ListUsers());
    for (auto& chatter : chatters) EXPECT_TRUE(chatter->ListUsers());
    std::printf("deaf: %d deaf guests, %d chatters, %zu lines of %zu bytes: private memory %.1f MiB before, "
                "%.1f MiB at the most\n",
                deafCount, chatterCount, said, padding.size(), before.privateMiB, most);
    // Every deaf guest may cost a bounded backlog, nothing like what it
    // was sent (rounds * chatterCount * padding each).
    EXPECT_LT(most - before.privateMiB, 32.0 + deafCount * 1.0) << Describe(server.Figures());
}

}  // namespace
