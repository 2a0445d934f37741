// A reload of every part of "Quor Server.exe" under Wine while Hotline
// and telnet chat users chat and transfer files: no one is disconnected,
// every user reads every line once and in order, and no transfer breaks.
// QUOR_LOAD_RELOAD_USERS sizes the run (scripts/soak.sh).

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/load/LoadClients.h"
#include "tests/e2e/load/LoadServer.h"

namespace {

using namespace quortest::loade2e;

const quortest::WinsockForTests winsock;

constexpr int kLines = 40;

// Each sender's line numbers, in the order they arrived.
using Arrivals = std::map<int, std::vector<int>>;

Arrivals ArrivalsIn(const std::vector<std::string>& lines) {
    static const std::regex token(R"(reload-line (\d+)-(\d+)$)");
    Arrivals arrivals;
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_search(line, match, token)) arrivals[std::stoi(match[1])].push_back(std::stoi(match[2]));
    }
    return arrivals;
}

// What lies on disk for an upload that differs, and what the log says of it.
std::string UploadOnDisk(LoadServer& server, const std::string& name) {
    std::string told;
    // Both names are reported, for example "reload0-10.bin: 150000 bytes" and "reload0-10.bin.ilc:
    // missing".
    for (const std::string suffix : {"", ".ilc"}) {
        const std::string path = server.InRoot(std::string(kUploadFolder) + "\\" + name + suffix);
        const DWORD attributes = GetFileAttributesA(path.c_str());
        told += name + suffix + ": " +
                (attributes == INVALID_FILE_ATTRIBUTES ? std::string("missing")
                                                       : std::to_string(quortest::ReadFileBytes(path).size()) + " bytes") +
                "\n";
    }
    // "rror" matches "Error" and "error" alike. Lines that match are kept even when they don't
    // name this upload.
    static const std::regex failure(R"(CHotlineDataPeer|UNSWin32|resume|Couldn't|failed|rror|No such ID|Wrong IP|User left)");
    for (const std::string& line : server.Process().LogLines())
        if (line.find(name) != std::string::npos || std::regex_search(line, failure)) told += line + "\n";
    return told;
}

// Duplicates count too, so a total alone does not prove that each line came once.
std::size_t Count(const Arrivals& arrivals) {
    std::size_t count = 0;
    for (const auto& sender : arrivals) count += sender.second.size();
    return count;
}

// One user of either kind, its faults in words.
struct Member {
    // Exactly one of the two pointers is set before use; the methods below take telnet for granted
    // when hotline is null.
    std::unique_ptr<HotlineUser> hotline;
    std::unique_ptr<TelnetUser> telnet;
    std::vector<std::string> faults;
    // Only uploads that reported success, name to content, for the comparison with the disk at the
    // end.
    std::map<std::string, std::string> uploaded;

    bool Say(const std::string& line) { return hotline ? hotline->Chat(line) : telnet->Say(line); }
    bool Drain(int milliseconds) { return hotline ? hotline->Drain(milliseconds) : telnet->Drain(milliseconds); }
    const std::vector<std::string>& Lines() const { return hotline ? hotline->ChatLines() : telnet->Lines(); }
};

// Lines numbered, a pause between; every fourth user, a Hotline one, moves
// a file each way after every tenth line.
void Talk(Member& member, int index) {
    for (int line = 0; line < kLines; ++line) {
        if (!member.Say("reload-line " + std::to_string(index) + "-" + std::to_string(line)))
            member.faults.push_back("a line could not be sent");
        // Waits up to 50 ms but returns sooner when bytes arrive. Once the connection is closed,
        // every further line adds this fault again.
        if (!member.Drain(50)) member.faults.push_back("disconnected");
        if (!member.hotline || index % 4 != 0 || line % 10 != 0) continue;
        const std::string downloaded = member.hotline->Download(false);
        if (downloaded != DownloadContent())
            member.faults.push_back("line " + std::to_string(line) + ": a download broke: " + member.hotline->Failure());
        const std::string name = "reload" + std::to_string(index) + "-" + std::to_string(line) + ".bin";
        // The line number is the seed, so users share content for the same line; the index in the
        // name keeps their files apart.
        const std::string bytes = quortest::loade2e::Noise(150000, static_cast<std::uint32_t>(line));
        if (member.hotline->Upload(name, bytes, false))
            member.uploaded[name] = bytes;
        else
            member.faults.push_back("an upload broke: " + name + ": " + member.hotline->Failure());
    }
}

TEST(ReloadE2ETest, AReloadOfEverythingWhileUsersChatAndTransferDisturbsNoOne) {
    const int users = static_cast<int>(Setting("QUOR_LOAD_RELOAD_USERS", 10));
    LoadServer server;
    ASSERT_TRUE(server.Ready()) << ::testing::PrintToString(server.Process().LogLines());
    const Ports ports = server.GetPorts();

    // Sized once and not resized afterwards, since the talkers hold references to its elements.
    std::vector<Member> members(static_cast<std::size_t>(users));
    for (int i = 0; i < users; ++i) {
        Member& member = members[static_cast<std::size_t>(i)];
        // Even indexes are Hotline users, which is why every multiple of four in Talk can
        // transfer.
        if (i % 2 == 0) {
            member.hotline = std::make_unique<HotlineUser>(ports);
            ASSERT_TRUE(member.hotline->LogIn("r" + std::to_string(i))) << i;
        } else {
            member.telnet = std::make_unique<TelnetUser>(ports);
            ASSERT_TRUE(member.telnet->LogIn()) << i;
        }
    }
    for (Member& member : members) member.Drain(200);
    // The extra user is the administrator's shell.
    ASSERT_EQ(server.UserCount(), users + 1);

    std::vector<std::thread> talkers;
    // The index is captured by value because the loop goes on changing it. Each thread touches its
    // own member only, so no lock is needed.
    for (int i = 0; i < users; ++i)
        talkers.emplace_back([&, i] { Talk(members[static_cast<std::size_t>(i)], i); });
    Sleep(700);
    const std::string reloaded = server.Eval("::vek::reload *");
    Sleep(700);
    const std::string again = server.Eval("::vek::reload *");
    // The members are read again only after this join, as the threads fill them unlocked.
    for (std::thread& talker : talkers) talker.join();
    EXPECT_EQ(reloaded, "");
    EXPECT_EQ(again, "");

    // Every line reaches every user, the speaker included.
    const std::size_t expected = static_cast<std::size_t>(users) * kLines;
    // Waits at least a minute for stragglers. With 10 users each member needs 10 * 40 = 400 lines;
    // running out of time fails nothing here, the comparisons below do.
    for (int waited = 0; waited < 600; ++waited) {
        bool all = true;
        for (Member& member : members) {
            member.Drain(0);
            all = all && Count(ArrivalsIn(member.Lines())) >= expected;
        }
        if (all) break;
        Sleep(100);
    }
    std::vector<int> numbers;
    for (int line = 0; line < kLines; ++line) numbers.push_back(line);
    int refused = 0;
    int reset = 0;
    for (int i = 0; i < users; ++i) {
        Member& member = members[static_cast<std::size_t>(i)];
        SCOPED_TRACE(::testing::Message() << "user " << i << (member.hotline ? " (Hotline)" : " (telnet)"));
        EXPECT_TRUE(member.faults.empty()) << ::testing::PrintToString(member.faults);
        const Arrivals arrivals = ArrivalsIn(member.Lines());
        for (int sender = 0; sender < users; ++sender) {
            const auto found = arrivals.find(sender);
            // Equality with 0 to 39 catches a lost, repeated or reordered line, and a sender never
            // heard from compares as an empty list.
            EXPECT_EQ(found == arrivals.end() ? std::vector<int>{} : found->second, numbers) << "from " << sender;
        }
        if (member.hotline) {
            EXPECT_TRUE(member.hotline->KeepAlive());
            // Refusals and resets are only reported: the client tried again, and a transfer that
            // still failed is among the faults.
            refused += member.hotline->RefusedConnections();
            reset += member.hotline->ResetConnections();
        }
        // Compared as a plain truth value, so a mismatch prints the report from UploadOnDisk
        // instead of 150000 raw bytes.
        for (const auto& [name, bytes] : member.uploaded)
            EXPECT_TRUE(quortest::ReadFileBytes(server.InRoot(std::string(kUploadFolder) + "\\" + name)) == bytes)
                << UploadOnDisk(server, name);
        // A quiet connection still counts as open; only a closed or broken one gives false.
        EXPECT_TRUE(member.Drain(100));
    }
    EXPECT_EQ(server.UserCount(), users + 1);
    std::printf("reload: %d users, %d lines each, two reloads of everything: data connections refused meanwhile: %d, "
                "reset unread in a closing listener's queue and tried again: %d\n",
                users, kLines, refused, reset);
}

}  // namespace
