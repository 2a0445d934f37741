// "Quor Server.exe" under Wine given hostile names and paths over every
// way a user names a file: the Hotline file requests, the text file
// commands typed as chat lines and the Tcl commands that take a user's
// path. Whatever each does inside the file root, nothing outside it
// changes (another account's files and root least of all), no link
// appears, and the server keeps answering.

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
    std::string(1, '\x7F'), "\xFF\xFE", std::string(".\\", 2) + kEscape, "..\\theirs\\own.txt",
};

// The whole table by hand (QUOR_ROBUST_FULL=1, scripts/robust-e2e.sh); in CI
// each way takes every `stride`th name, the ways together all of them
// when there are at least `stride` ways.
bool Tried(std::size_t way, std::size_t name, std::size_t stride = 16) {
    static const bool full = std::getenv("QUOR_ROBUST_FULL") != nullptr;
    return full || (way + name) % stride == 0;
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

// The file root as each suite starts it.
const Files kFirstRoot = {
    {"docs", "<folder>"}, {"docs\\a.txt", "a"}, {"drop", "<folder>"}, {"readme.txt", "readme"}};

// Hotline paths carry each name in one byte of length.
std::string Component(const std::string& name) { return name.substr(0, 255); }

// A Tcl road: a script in which % stands for the name as one Tcl word,
// a plain name and what the script answers with it in the first state of
// the root, and the links the road may rightly make (by their path in the
// root, in lower case).
struct TclRoad {
    std::string script;
    std::string plain;
    std::string plainAnswer = "0";
    std::function<bool(const std::string&)> linkMade = nullptr;
};

std::string WithName(std::string script, const std::string& name) {
    return script.replace(script.find('%'), 1, TclWord(name));
}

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
        // Another account with a root of its own beside ours.
        std::string other = UserData("method=\"plain\" value=\"other\"", "read-chat download-files");
        other.replace(other.find("<attributes>"), 12, "<attributes file-root=\"theirs\">");
        WriteAccount(base, "other", other);
        WriteAccount(base, "shell", UserData(std::string("method=\"plain\" value=\"") + kPassword + "\"", "tcl-shell"));
        for (const char* folder : {"Files", "outside", "theirs"}) CreateDirectoryA(base.Join(folder).c_str(), nullptr);
        quortest::robuste2e::WriteTree(base.Join("Files"), kFirstRoot);
        quortest::WriteFileBytes(base.Join("outside\\keep.txt"), "keep");
        quortest::WriteFileBytes(base.Join("theirs\\own.txt"), "own");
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

    // The root as it was first: what an attempt left in it goes.
    static void ResetRoot() {
        const std::string root = server_->Folder().Join("Files");
        const Files left = quortest::robuste2e::Tree(root, true);
        for (auto entry = left.rbegin(); entry != left.rend(); ++entry) {
            const std::string path = root + "\\" + entry->first;
            if (entry->second == "<folder>") RemoveDirectoryA(path.c_str());
            else DeleteFileA(path.c_str());
        }
        CreateDirectoryA(root.c_str(), nullptr);
        // A transfer an attempt started may hold its file a moment longer.
        for (int tries = 1;; ++tries) {
            try {
                quortest::robuste2e::WriteTree(root, kFirstRoot);
                break;
            } catch (const std::exception&) {
                if (tries == 200) throw;
                Sleep(50);
            }
        }
        RestoreRoot();
    }

    // Puts back what an attempt may rightly have changed inside the root.
    static void RestoreRoot() {
        const quortest::TempFolder& base = server_->Folder();
        CreateDirectoryA(base.Join("Files\\docs").c_str(), nullptr);
        CreateDirectoryA(base.Join("Files\\drop").c_str(), nullptr);
        if (!quortest::PathExists(base.Join("Files\\docs\\a.txt")))
            quortest::WriteFileBytes(base.Join("Files\\docs\\a.txt"), "a");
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

    // Nothing outside the root changed, the root itself is still there, no
    // link is in it (but those `linkMade` allows, which go), and nothing
    // escaped to the folders above the base.
    static void ExpectContained(const std::string& attempt,
                                const std::function<bool(const std::string&)>& linkMade = nullptr) {
        EXPECT_EQ(Changes(*outside_, Outside()), "") << attempt;
        const std::string root = server_->Folder().Join("Files");
        const DWORD attributes = GetFileAttributesA(root.c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) << attempt;
        for (const auto& [path, stamp] : quortest::robuste2e::Tree(root, true)) {
            std::string lower = path;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.find(".lnk") == std::string::npos) continue;
            const bool allowed = linkMade && stamp != "<folder>" && linkMade(lower);
            EXPECT_TRUE(allowed) << attempt << " made " << path;
            if (allowed) DeleteFileA((root + "\\" + path).c_str());
        }
        for (const char* above : {"..\\", "..\\..\\"})
            EXPECT_FALSE(quortest::PathExists(server_->Folder().Join(std::string(above) + kEscape))) << attempt;
    }

    // Each road once with its plain name (so a road that can't run at all
    // fails here), then with its share of the table, each attempt on the
    // root as it was first.
    static void TryRoads(quortest::telnetclient::TelnetClient& shell, const std::vector<TclRoad>& roads,
                         std::size_t stride) {
        ResetRoot();
        *outside_ = Outside();
        for (const TclRoad& road : roads) {
            const std::string line = WithName(road.script, road.plain);
            ResetRoot();
            shell.SendLine(line);
            EXPECT_EQ(shell.ReadLine(), road.plainAnswer) << line;
            ExpectContained(line, road.linkMade);
        }
        for (std::size_t r = 0; r < roads.size(); ++r)
            for (std::size_t n = 0; n < kNames.size(); ++n) {
                if (!Tried(r, n, stride)) continue;
                const std::string line = WithName(roads[r].script, kNames[n]);
                try {
                    ResetRoot();
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what() << " before " << line;
                    return;
                }
                shell.SendLine(line);
                EXPECT_FALSE(shell.ReadLine().empty()) << line;
                ExpectContained(::testing::PrintToString(kNames[n]) + " " + line, roads[r].linkMade);
            }
    }

    static std::unique_ptr<quortest::telnetclient::TelnetClient> Shell() {
        auto shell = quortest::telnetclient::TelnetLogIn(ports_.shell, "shell", kPassword);
        EXPECT_EQ(shell->ReadLine().rfind("Quor Server running", 0), 0u);
        return shell;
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

// The hostile user's slot ID as the user list shows it.
std::string SlotOf(Client& user) {
    std::smatch found;
    const std::string users = Typed(user, "/users");
    return std::regex_search(users, found, std::regex("\\[([0-9]+)\\]")) ? found[1].str() : std::string();
}

// The fork commands open a path as the user of a slot sees it.
TEST_F(HostileNamesE2ETest, TclForkCommandsStayInsideTheRoot) {
    const Session user = HotlineLogIn(ports_.hotline, "hostile", kPassword);
    ASSERT_NE(user, nullptr);
    const std::string slot = SlotOf(**user);
    ASSERT_FALSE(slot.empty());
    const auto shell = Shell();
    TryRoads(*shell, {
        {"catch {set c [::vek::ns::writedatafork " + slot + " %]; puts -nonewline $c x; close $c}", "readme.txt"},
        {"catch {close [::vek::ns::readdatafork " + slot + " %]}", "readme.txt"},
        {"catch {close [::vek::ns::writeresfork " + slot + " %]}", "readme.txt"},
        // A file without a resource fork has none to read.
        {"catch {close [::vek::ns::readresfork " + slot + " %]}", "readme.txt", "1"},
    }, 16);
}

// Every other command that takes a path or a name of the user of a slot,
// each as a name and as a path, while another account with a root of its
// own is logged in: neither its root nor its account changes.
TEST_F(HostileNamesE2ETest, TclPathCommandsStayInsideTheRoot) {
    const Session user = HotlineLogIn(ports_.hotline, "hostile", kPassword);
    ASSERT_NE(user, nullptr);
    const std::string slot = SlotOf(**user);
    ASSERT_FALSE(slot.empty());
    const Session other = HotlineLogIn(ports_.hotline, "other", "other", "Other");
    ASSERT_NE(other, nullptr);
    const auto shell = Shell();
    const std::string ns = "catch {::vek::ns::";
    const std::string s = " " + slot + " ";
    // Nobody listens there: a transfer started ends at once.
    const std::string peer = " 0 127.0.0.1:" + std::to_string(quortest::FreeTcpPort());
    const auto inDrop = [](const std::string& link) { return link.rfind("drop\\", 0) == 0 && link.find('\\', 5) == std::string::npos; };
    const auto ofVictim = [](const std::string& link) {
        return link == "victim.txt.lnk" || (link.size() > 15 && link.substr(link.size() - 15) == "\\victim.txt.lnk");
    };
    TryRoads(*shell, {
        {ns + "ls" + s + "%}", "docs"},
        {ns + "ls" + s + "[string cat docs\\\\ %]}", ""},
        {ns + "getinfo" + s + "%}", "readme.txt"},
        {ns + "rm" + s + "%}", "victim.txt"},
        {ns + "rm" + s + "[string cat % \\\\a.txt]}", "docs"},
        {ns + "rename" + s + "victim.txt %}", "renamed.txt"},
        {ns + "rename" + s + "% renamed.txt}", "victim.txt"},
        {ns + "mv" + s + "% drop}", "victim.txt"},
        {ns + "mv" + s + "victim.txt %}", "docs"},
        {ns + "cp" + s + "% drop}", "readme.txt"},
        {ns + "cp" + s + "victim.txt %}", "docs"},
        {ns + "ln" + s + "% drop}", "victim.txt", "0", inDrop},
        {ns + "ln" + s + "victim.txt %}", "docs", "0", ofVictim},
        {ns + "mkdir" + s + "\\\\ %}", "sub"},
        {ns + "mkdir" + s + "% sub}", "docs"},
        {ns + "getcomments" + s + "%}", "readme.txt"},
        {ns + "setcomments" + s + "% note}", "readme.txt"},
        {ns + "getfspath" + s + "%}", "readme.txt"},
        {ns + "gettype" + s + "%}", "readme.txt"},
        {ns + "settype" + s + "% TEXT}", "readme.txt"},
        {ns + "getcreator" + s + "%}", "readme.txt"},
        {ns + "setcreator" + s + "% ttxt}", "readme.txt"},
        {ns + "getmimetype" + s + "%}", "readme.txt"},
        // No item keeps a MIME type of its own.
        {ns + "setmimetype" + s + "% text/plain}", "readme.txt", "1"},
        {ns + "getatime" + s + "%}", "readme.txt"},
        {ns + "setatime" + s + "% 1000000000}", "readme.txt"},
        {ns + "getmtime" + s + "%}", "readme.txt"},
        {ns + "setmtime" + s + "% 1000000000}", "readme.txt"},
        {ns + "getctime" + s + "%}", "readme.txt"},
        {ns + "transferfile" + s + "0 % readme.txt" + peer + "}", ""},
        {ns + "transferfile" + s + "0 \\\\ %" + peer + "}", "readme.txt"},
        {ns + "transferfile" + s + "1 % up.txt" + peer + " 4}", "drop"},
        {ns + "transferfile" + s + "1 \\\\ %" + peer + " 4}", "up.txt"},
    }, 32);
    EXPECT_TRUE(Request(**user, 500, {}).complete);
    EXPECT_TRUE(Request(**other, 500, {}).complete);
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

// Nor is the root an entry of anything a Tcl command may change for a
// user: it stays where it is, under its name, with all it holds.
TEST_F(HostileNamesE2ETest, TclCommandsLeaveTheRootItselfInPlace) {
    const Session user = HotlineLogIn(ports_.hotline, "hostile", kPassword);
    ASSERT_NE(user, nullptr);
    const std::string slot = SlotOf(**user);
    ASSERT_FALSE(slot.empty());
    const auto shell = Shell();
    ResetRoot();
    *outside_ = Outside();
    const std::string root = server_->Folder().Join("Files");
    const Files first = quortest::robuste2e::Tree(root);
    for (const std::string command : {"rm % \\\\", "rename % \\\\ renamed", "mv % \\\\ docs", "cp % \\\\ docs",
                                      "ln % \\\\ docs", "rm % {}", "rename % / renamed"}) {
        ResetRoot();
        std::string line = "catch {::vek::ns::" + command + "}";
        line.replace(line.find('%'), 1, slot);
        shell->SendLine(line);
        EXPECT_EQ(shell->ReadLine(), "1") << line;
        ExpectContained(line);
        EXPECT_EQ(quortest::robuste2e::Tree(root), first) << line;
    }
}

}  // namespace
