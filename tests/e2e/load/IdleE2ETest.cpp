// Idle users held by "Quor Server.exe" under Wine: logged-in Hotline and
// telnet chat users that only keep their connections alive. Keep-alives
// are answered, idle detection marks the users away and present again,
// and the server's memory stays flat while it holds them.
// QUOR_LOAD_IDLE_USERS, QUOR_LOAD_IDLE_SECONDS and
// QUOR_LOAD_KEEPALIVE_SECONDS size the run (scripts/soak.sh).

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

constexpr int kAwayDelay = 2;

class IdleUsers {
public:
    IdleUsers(const Ports& ports, int count) {
        for (int i = 0; i < count; ++i) {
            if (i % 3 == 2) {
                telnet_.push_back(std::make_unique<TelnetUser>(ports));
                EXPECT_TRUE(telnet_.back()->LogIn()) << i;
            } else {
                hotline_.push_back(std::make_unique<HotlineUser>(ports));
                EXPECT_TRUE(hotline_.back()->LogIn("idle" + std::to_string(i))) << i;
            }
            // What the arrival told the others is read now and then.
            if (i % 50 == 49) Drain();
        }
    }

    // One keep-alive each: Hotline's answered request, telnet's no-operation;
    // the number that went unanswered or found the connection gone.
    int KeepAlive() {
        int lost = 0;
        for (auto& user : hotline_) lost += !user->KeepAlive();
        for (auto& user : telnet_) lost += !(user->Nudge() && user->Drain(0));
        return lost;
    }
    void Drain() {
        for (auto& user : hotline_) user->Drain(0);
        for (auto& user : telnet_) user->Drain(0);
    }
    // Hotline users that were told of a user gone away.
    std::size_t ToldOfAway() const {
        return static_cast<std::size_t>(std::count_if(hotline_.begin(), hotline_.end(),
                                                      [](const auto& user) { return user->AwayNotices() > 0; }));
    }
    std::size_t HotlineCount() const { return hotline_.size(); }

private:
    std::vector<std::unique_ptr<HotlineUser>> hotline_;
    std::vector<std::unique_ptr<TelnetUser>> telnet_;
};

long AwayCount(LoadServer& server) {
    return std::strtol(server
                           .Eval("set n 0; foreach u [::vek::userids] { if {![catch {::vek::userattr $u away-state} s]"
                                 " && $s eq 1} { incr n } }; set n")
                           .c_str(),
                       nullptr, 10);
}

TEST(IdleE2ETest, IdleUsersAreKeptAliveMarkedAwayAndCostNoMoreMemoryOverTime) {
    const int count = static_cast<int>(Setting("QUOR_LOAD_IDLE_USERS", 20));
    const int seconds = static_cast<int>(Setting("QUOR_LOAD_IDLE_SECONDS", 8));
    const int keepAliveSeconds = static_cast<int>(Setting("QUOR_LOAD_KEEPALIVE_SECONDS", 3));
    LoadServer server("<options away-delay=\"" + std::to_string(kAwayDelay) + "\"/>\n");
    ASSERT_TRUE(server.Ready()) << ::testing::PrintToString(server.Process().LogLines());

    const auto loginStart = Clock::now();
    IdleUsers users(server.GetPorts(), count);
    std::printf("idle: %d users logged in in %.1f s\n", count,
                std::chrono::duration<double>(Clock::now() - loginStart).count());
    ASSERT_EQ(server.UserCount(), count + 1);
    // The first activity after the login starts each user's idle time.
    EXPECT_EQ(users.KeepAlive(), 0);
    Sleep(2000);
    users.Drain();
    const ProcessFigures start = server.Figures();

    ProcessFigures most = start;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    int rounds = 0;
    while (Clock::now() < end) {
        for (int step = 0; step < keepAliveSeconds * 10 && Clock::now() < end; ++step) {
            users.Drain();
            Sleep(100);
        }
        EXPECT_EQ(users.KeepAlive(), 0) << "round " << rounds;
        ++rounds;
        const ProcessFigures now = server.Figures();
        most.privateMiB = std::max(most.privateMiB, now.privateMiB);
        most.handles = std::max(most.handles, now.handles);
    }
    std::printf("idle: %d users for %d s, %d keep-alive rounds: at the start %s; the most %.1f MiB private, "
                "%lu handles\n",
                count, seconds, rounds, Describe(start).c_str(), most.privateMiB, most.handles);
    EXPECT_LE(most.privateMiB, start.privateMiB * 1.05 + 4);
    EXPECT_LE(most.handles, start.handles + 10);

    // Quiet past the delay, then the check that a reload of the options
    // makes at once (the idle thread's own comes each minute).
    for (int step = 0; step < (kAwayDelay + 2) * 10; ++step) {
        users.Drain();
        Sleep(100);
    }
    EXPECT_EQ(server.Eval("::vek::reload options"), "");
    EXPECT_EQ(AwayCount(server), count);
    for (int step = 0; step < 100 && users.ToldOfAway() < users.HotlineCount(); ++step) {
        users.Drain();
        Sleep(100);
    }
    EXPECT_EQ(users.ToldOfAway(), users.HotlineCount());

    // What the server itself sends them is not their activity, even when
    // it fills their connections for a while.
    EXPECT_EQ(server.Eval("set text [string repeat {away but told } 1000]; foreach u [::vek::userids] {"
                          " if {[::vek::userattr $u away-state] eq 1} { for {set i 0} {$i < 300} {incr i}"
                          " { ::vek::sendmsg $u bcst 0 $text } } }"),
              "");
    Sleep(1500);
    for (int step = 0; step < 20; ++step) {
        users.Drain();
        Sleep(100);
    }
    EXPECT_EQ(server.Eval("::vek::reload options"), "");
    EXPECT_EQ(server.UserCount(), count + 1);
    EXPECT_EQ(AwayCount(server), count);

    // Activity makes them present again.
    EXPECT_EQ(users.KeepAlive(), 0);
    long away = count;
    for (int step = 0; step < 50 && away != 0; ++step) {
        users.Drain();
        Sleep(100);
        away = AwayCount(server);
    }
    EXPECT_EQ(away, 0);
}

}  // namespace
