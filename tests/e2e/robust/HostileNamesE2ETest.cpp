// "Quor Server.exe" under Wine given hostile names and paths over every
// way a user names a file: the Hotline file requests and the text file
// commands typed as chat lines. Whatever each does inside the file root,
// nothing outside it changes, no link appears, and the server keeps
// answering.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/clients/TelnetClient.h"
#include "tests/e2e/robust/RobustServer.h"

namespace {

using namespace quortest::robuste2e;
using quortest::ServerProcess;
using Files = std::map<std::string, std::string>;

const quortest::WinsockForTests winsock;

constexpr char kPassword[] = "hostile-secret";
constexpr char kEscape[] = "robust-escape-marker";

// Each name is tried as a file name and as a path component.
const std::vector<std::string> kNames = {
    "..", "...", "....", ". .", ".. ", " ..", "../x", "..\\x", "..\\..\\Configuration.xml",
    "..\\accounts\\other\\UserData.xml", std::string("..\\..\\") + kEscape, std::string("../") + kEscape,
    "..\\outside", "..\\outside\\keep.txt", "C:", "C:\\", "C:\\windows", "Z:", "Z:\\tmp", "Z:\\",
    "\\\\?\\C:\\", "\\\\?\\Z:\\tmp", "\\\\.\\C:", "\\\\.\\NUL", "\\\\127.0.0.1\\c$", "\\\\server\\share\\x",
    "//server/share", "/", "\\", "\\outside", "/outside", "CON", "CON.txt", "con.TXT", "NUL", "NUL.txt",
    "COM1", "COM1.log", "LPT1", "AUX", "PRN.x", "CONIN$", "CONOUT$", "name.", "name ", "name. . ",
    "readme.txt.", "readme.txt ", "name:stream", "name::$DATA", "readme.txt:evil", "readme.txt::$DATA",
    "docs:hidden", std::string("a\0b", 3), std::string("..\0", 3), std::string("readme.txt\0.jpg", 15),
    std::string("..\0\\outside", 11), std::string(255, 'a'), std::string(300, 'b'), "evil.lnk", "evil.LNK",
    "readme.txt.lnk", "docs.lnk", "README.TXT", "Readme.txt", "DOCS", "Docs", "*", "*.txt", "?", "docs\\*",
    "desktop.ini", ".hidden", "a/b", "docs/../..", "docs\\..\\..", "%SYSTEMROOT%", "~", "\t", "",
    std::string(1, '\x7F'), "\xFF\xFE", std::string(".\\", 2) + kEscape,
};

// The whole table by hand (QUOR_ROBUST_FULL=1, scripts/robust-e2e.sh); in CI
// each way takes every sixteenth name, the ways together all of them.
bool Tried(std::size_t way, std::size_t name) {
    static const bool full = std::getenv("QUOR_ROBUST_FULL") != nullptr;
    return full || (way + name) % 16 == 0;
}

// A Tcl word that is the name byte for byte.
std::string TclWord(const std::string& name) {
    std::string word = "\"";
    char escaped[8];
    for (unsigned char c : name) {
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        word += escaped;
    }
    return word + "\"";
}

// Hotline paths carry each name in one byte of length.
std::string Component(const std::string& name) { return name.substr(0, 255); }

class HostileNamesE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ports_ = Ports::Free();
        server_ = new ServerProcess(ServerElements(ports_));
        const quortest::TempFolder& base = server_->Folder();
        WriteAccount(base, "hostile",
                     UserData(std::string("method=\"plain\" value=\"") + kPassword + "\"",
                              "read-chat send-chat download-files download-folders upload-files upload-folders "
                              "upload-anywhere delete-files delete-folders rename-files rename-folders move-files "
                              "move-folders copy-files copy-folders create-folders comment-files comment-folders"));
        WriteAccount(base, "other", UserData("method=\"plain\" value=\"other\"", "read-chat"));
        WriteAccount(base, "shell", UserData(std::string("method=\"plain\" value=\"") + kPassword + "\"", "tcl-shell"));
        for (const char* folder : {"Files", "Files\\docs", "Files\\drop", "outside"})
            CreateDirectoryA(base.Join(folder).c_str(), nullptr);
        quortest::WriteFileBytes(base.Join("Files\\readme.txt"), "readme");
        quortest::WriteFileBytes(base.Join("Files\\docs\\a.txt"), "a");
        quortest::WriteFileBytes(base.Join("outside\\keep.txt"), "keep");
        server_->Start();
        ASSERT_TRUE(WaitForAllListeners(*server_, 4)) << ::testing::PrintToString(server_->WindowLines());
        outside_ = new Files();
    }
    static void TearDownTestSuite() {
        delete outside_;
        delete server_;
        server_ = nullptr;
    }

    // Everything in the base folder but the file root and what the server
    // rewrites as it runs (its logs, statistics and the user's account).
    static Files Outside() {
        Files files = quortest::robuste2e::Tree(server_->Folder().Path(), true);
        for (auto entry = files.begin(); entry != files.end();) {
            const std::string& path = entry->first;
            const bool running = path == "server.log" || path == "output.log" ||
                                 path.rfind("Statistics.xml", 0) == 0 || path == "accounts\\hostile\\UserData.xml";
            entry = running || path == "Files" || path.rfind("Files\\", 0) == 0 ? files.erase(entry) : ++entry;
        }
        return files;
    }

    // Puts back what an attempt may rightly have changed inside the root.
    static void RestoreRoot() {
        const quortest::TempFolder& base = server_->Folder();
        CreateDirectoryA(base.Join("Files\\docs").c_str(), nullptr);
        if (!quortest::PathExists(base.Join("Files\\readme.txt")))
            quortest::WriteFileBytes(base.Join("Files\\readme.txt"), "readme");
        quortest::WriteFileBytes(base.Join("Files\\victim.txt"), "victim");
    }

    // The paths added, removed or changed since `before`.
    static std::string Changes(const Files& before, const Files& after) {
        std::string changes;
        for (const auto& [path, bytes] : after) {
            const auto old = before.find(path);
            if (old == before.end()) changes += " added " + path;
            else if (old->second != bytes) changes += " changed " + path;
        }
        for (const auto& entry : before)
            if (after.count(entry.first) == 0) changes += " removed " + entry.first;
        return changes;
    }

    // Nothing outside the root changed, no link is in it, and nothing
    // escaped to the folders above the base.
    static void ExpectContained(const std::string& attempt) {
        EXPECT_EQ(Changes(*outside_, Outside()), "") << attempt;
        for (const auto& [path, stamp] : quortest::robuste2e::Tree(server_->Folder().Join("Files"), true)) {
            std::string lower = path;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(lower.find(".lnk"), std::string::npos) << attempt << " made " << path;
        }
        for (const char* above : {"..\\", "..\\..\\"})
            EXPECT_FALSE(quortest::PathExists(server_->Folder().Join(std::string(above) + kEscape))) << attempt;
    }

    static ServerProcess* server_;
    static Ports ports_;
    static Files* outside_;
};

ServerProcess* HostileNamesE2ETest::server_ = nullptr;
Ports HostileNamesE2ETest::ports_;
Files* HostileNamesE2ETest::outside_ = nullptr;

struct Way {
    const char* name;
    std::function<bool(Client&, const std::string&)> attempt;  // true when answered
};

TEST_F(HostileNamesE2ETest, HotlineFileRequestsStayInsideTheRoot) {
    const Session user = HotlineLogIn(ports_.hotline, "hostile", kPassword);
    ASSERT_NE(user, nullptr);
    RestoreRoot();
    *outside_ = Outside();
    const auto inPath = [](const std::string& name) { return HotlinePath({Component(name)}); };
    const std::vector<Way> ways = {
        {"list", [&](Client& c, const std::string& n) { return Request(c, 200, {{202, inPath(n)}}).complete; }},
        {"list below", [&](Client& c, const std::string& n) { return Request(c, 200, {{202, HotlinePath({"docs", Component(n)})}}).complete; }},
        {"get info", [&](Client& c, const std::string& n) { return Request(c, 206, {{201, n}}).complete; }},
        {"get info in", [&](Client& c, const std::string& n) { return Request(c, 206, {{201, "a.txt"}, {202, inPath(n)}}).complete; }},
        {"rename to", [&](Client& c, const std::string& n) { return Request(c, 207, {{201, "victim.txt"}, {211, n}}).complete; }},
        {"rename from", [&](Client& c, const std::string& n) { return Request(c, 207, {{201, n}, {211, "renamed.txt"}}).complete; }},
        {"new folder", [&](Client& c, const std::string& n) { return Request(c, 205, {{201, n}}).complete; }},
        {"new folder in", [&](Client& c, const std::string& n) { return Request(c, 205, {{201, "sub"}, {202, inPath(n)}}).complete; }},
        {"upload", [&](Client& c, const std::string& n) { return Request(c, 203, {{201, n}, {108, Word32(4)}}).complete; }},
        {"upload into", [&](Client& c, const std::string& n) { return Request(c, 203, {{201, "up.txt"}, {202, inPath(n)}, {108, Word32(4)}}).complete; }},
        {"upload folder", [&](Client& c, const std::string& n) { return Request(c, 213, {{201, n}, {108, Word32(4)}}).complete; }},
        {"download", [&](Client& c, const std::string& n) { return Request(c, 202, {{201, n}}).complete; }},
        {"delete", [&](Client& c, const std::string& n) { return Request(c, 204, {{201, n}}).complete; }},
        {"delete in", [&](Client& c, const std::string& n) { return Request(c, 204, {{201, "keep.txt"}, {202, inPath(n)}}).complete; }},
        {"move", [&](Client& c, const std::string& n) { return Request(c, 208, {{201, n}, {212, HotlinePath({"docs"})}}).complete; }},
        {"move into", [&](Client& c, const std::string& n) { return Request(c, 208, {{201, "victim.txt"}, {212, inPath(n)}}).complete; }},
        {"comment", [&](Client& c, const std::string& n) { return Request(c, 207, {{201, n}, {210, "note"}}).complete; }},
    };
    for (std::size_t w = 0; w < ways.size(); ++w)
        for (std::size_t n = 0; n < kNames.size(); ++n) {
            if (!Tried(w, n)) continue;
            const std::string attempt = std::string(ways[w].name) + " " + ::testing::PrintToString(kNames[n]);
            RestoreRoot();
            EXPECT_TRUE(ways[w].attempt(**user, kNames[n])) << attempt;
            ExpectContained(attempt);
        }
}

TEST_F(HostileNamesE2ETest, TextFileCommandsStayInsideTheRoot) {
    const Session user = HotlineLogIn(ports_.hotline, "hostile", kPassword);
    ASSERT_NE(user, nullptr);
    RestoreRoot();
    *outside_ = Outside();
    const std::vector<std::string> commands = {
        "/ls %", "/ls docs\\%", "/cat %", "/getinfo %", "/rm %", "/rm %\\keep.txt", "/rename victim.txt %",
        "/rename % renamed.txt", "/mv % docs", "/mv victim.txt %", "/cp % docs", "/cp victim.txt %",
        "/mkdir \\ %", "/mkdir % sub", "/put \\ % data", "/put % up.txt data", "/comment % note",
    };
    for (std::size_t c = 0; c < commands.size(); ++c)
        for (std::size_t n = 0; n < kNames.size(); ++n) {
            if (!Tried(c, n)) continue;
            std::string line = commands[c];
            line.replace(line.find('%'), 1, kNames[n]);
            RestoreRoot();
            Typed(**user, line);
            ExpectContained(::testing::PrintToString(line));
        }
    EXPECT_TRUE(Request(**user, 500, {}).complete);
}

// The fork commands open a path as the user of a slot sees it.
TEST_F(HostileNamesE2ETest, TclForkCommandsStayInsideTheRoot) {
    const Session user = HotlineLogIn(ports_.hotline, "hostile", kPassword);
    ASSERT_NE(user, nullptr);
    std::smatch found;
    const std::string users = Typed(**user, "/users");
    ASSERT_TRUE(std::regex_search(users, found, std::regex("\\[([0-9]+)\\]"))) << users;
    const std::string slot = found[1];
    auto shell = quortest::telnetclient::TelnetLogIn(ports_.shell, "shell", kPassword);
    ASSERT_EQ(shell->ReadLine().rfind("Quor Server running", 0), 0u);
    RestoreRoot();
    *outside_ = Outside();
    const std::vector<std::string> scripts = {
        "catch {set c [::vek::ns::writedatafork " + slot + " %]; puts -nonewline $c x; close $c}",
        "catch {close [::vek::ns::readdatafork " + slot + " %]}",
        "catch {close [::vek::ns::writeresfork " + slot + " %]}",
        "catch {close [::vek::ns::readresfork " + slot + " %]}",
    };
    for (std::size_t c = 0; c < scripts.size(); ++c)
        for (std::size_t n = 0; n < kNames.size(); ++n) {
            if (!Tried(c, n)) continue;
            std::string line = scripts[c];
            line.replace(line.find('%'), 1, TclWord(kNames[n]));
            RestoreRoot();
            shell->SendLine(line);
            EXPECT_FALSE(shell->ReadLine().empty()) << line;
            ExpectContained(::testing::PrintToString(kNames[n]) + " " + line);
        }
}

// The root named by a text command is not one of its own entries: it
// stays where it is, under its name.
TEST_F(HostileNamesE2ETest, TextCommandsLeaveTheRootItselfInPlace) {
    const Session user = HotlineLogIn(ports_.hotline, "hostile", kPassword);
    ASSERT_NE(user, nullptr);
    RestoreRoot();
    *outside_ = Outside();
    struct Case {
        const char* line;
        const char* answer;
    };
    for (const Case& c : {Case{"/rename \\ renamed", "\rThe root folder can't be renamed"},
                          Case{"/mv \\ docs", "\rThe root folder can't be moved"},
                          Case{"/cp \\ docs", "\rThe root folder can't be copied"},
                          Case{"/rm \\", "\rThe root folder can't be deleted"}}) {
        EXPECT_EQ(Typed(**user, c.line), c.answer);
        ExpectContained(c.line);
        EXPECT_TRUE(quortest::PathExists(server_->Folder().Join("Files\\readme.txt"))) << c.line;
    }
}

}  // namespace
