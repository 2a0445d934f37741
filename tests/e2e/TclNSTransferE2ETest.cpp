#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/ns/transfer/RemoteParty.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using quortest::Loopback;
using quortest::PatternBytes;
using quortest::ReadFileBytes;
using quortest::RemoteParty;
using quortest::ServerProcess;
using quortest::WaitUntil;

// The account "scripter" with the given attributes of its own.
std::string Account(const std::string& attributes) {
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<account>\n\t<password method=\"anonymous\" value=\"\">"
           "</password>\n\t<privileges></privileges>\n\t<attributes" +
           attributes + "></attributes>\n</account>\n";
}

// The server with the base folder's tree: "Files" holding "data.bin" and
// "Uploads\done.bin", and the account "scripter".
class TransferServer {
public:
    explicit TransferServer(const std::string& data, const std::string& accountAttributes = std::string())
        : server_("<accounts base-directory=\"accounts\"/>\n" + quortest::ScriptPollElement()) {
        for (const char* folder : {"Files", "Files\\Uploads", "accounts", "accounts\\scripter"})
            CreateDirectoryA(Path(folder).c_str(), nullptr);
        quortest::WriteFileBytes(Path("Files\\data.bin"), data);
        quortest::WriteFileBytes(Path("Files\\Uploads\\done.bin"), "done");
        quortest::WriteFileBytes(Path("accounts\\scripter\\UserData.xml"), Account(accountAttributes));
        server_.Start();
    }
    ~TransferServer() {
        Do("after 100 ::vek::die");
        server_.WaitForExit(30000);
    }

    std::string Path(const std::string& relative) const { return server_.Folder().Join(relative); }
    // What the log window showed, then the log file, for a failure's report.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines = server_.WindowLines();
        for (const std::string& line : server_.LogLines()) lines.push_back(line);
        return lines;
    }

    // The result of a script run in the server's kernel interpreter.
    std::string Do(const std::string& script) { return quortest::RunInServer(server_, script); }
    std::string Answer() const { return quortest::AnswerInServer(server_); }
    bool WaitUntilStarted() const {
        return server_.WaitForLogLine("Reload complete, switching over", ServerProcess::kStartMilliseconds);
    }

    // A script's own slot as a user of the account "scripter"; its slot ID.
    std::string MakeScriptUser() {
        return Do("set ::bot [::vek::createslot cli- {list}]\n"
                  "::vek::makeslotclient $::bot {name=Bot login=scripter account-class=} {}\n"
                  "set ::bot");
    }

    // A counter of the script's user, as the account's last write left it;
    // -1 while it has none. Asked of the server: a test that held the
    // account's file open would make the server's writes of it fail.
    long long UserCounter(const std::string& name) {
        const std::string value = Do("::vek::userattr $::bot " + name);
        return value.empty() ? -1 : std::atoll(value.c_str());
    }

private:
    ServerProcess server_;
};

// A script file that another process still holds, as a rename into place
// under Wine does for a moment, can't be opened by the server yet: the
// script is run once it is let go, and the next one after it.
TEST(TclNSTransferE2ETest, AScriptTheServerCannotOpenYetIsRunOnceItIsLetGo) {
    TransferServer server("data");
    // Past the start's reload, whose pause would hold the poll back.
    ASSERT_TRUE(server.WaitUntilStarted());
    const HANDLE held = CreateFileA(server.Path("do.tcl").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string text = "expr {6 * 7}";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(held, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    // Several of the poll's rounds find the file and can't open it.
    Sleep(500);
    CloseHandle(held);
    EXPECT_EQ(server.Answer(), "42");
    EXPECT_EQ(server.Do("expr {6 * 8}"), "48");
}

// A script's own slot becomes a user of the account "scripter", lists and
// changes the tree and reads a file as that user, and moves files: a download to a listener of the test's, an upload
// by way of its partial file, and an upload refused over a complete file.
TEST(TclNSTransferE2ETest, AScriptsUserWorksOnTheTreeAndMovesFilesThroughTheServersTransfers) {
    quortest::WinsockForTests winsock;
    const std::string data = PatternBytes((2 << 20) + 13, 5);
    TransferServer server(data);
    const std::string bot = server.MakeScriptUser();
    ASSERT_TRUE(!bot.empty() && bot.find_first_not_of("0123456789") == std::string::npos)
        << bot << "\n" << ::testing::PrintToString(server.LogLines());

    // The tree as the user sees it, changed through the namespace only.
    EXPECT_EQ(server.Do("lsort [::vek::ns::ls $::bot]"), "Uploads data.bin");
    EXPECT_EQ(server.Do("lrange [::vek::ns::getinfo $::bot data.bin] 0 2"), "data.bin \\\\ file");
    EXPECT_EQ(server.Do("lindex [::vek::ns::getinfo $::bot data.bin] 14"), std::to_string(data.size()));
    EXPECT_EQ(server.Do("::vek::ns::mkdir $::bot {} Made; ::vek::ns::rename $::bot Made Kept; "
                        "lsort [::vek::ns::ls $::bot]"),
              "Kept Uploads data.bin");
    EXPECT_TRUE(quortest::PathExists(server.Path("Files\\Kept")));
    EXPECT_EQ(server.Do("::vek::ns::ls $::bot {Uploads\\..\\..}"), "No subitems with that name found");
    EXPECT_EQ(server.Do("set c [::vek::ns::readdatafork $::bot data.bin]; fconfigure $c -translation binary; "
                        "set d [read $c]; close $c; string length $d"),
              std::to_string(data.size()));

    const std::unique_ptr<RemoteParty> receiver = RemoteParty::Listening();
    EXPECT_EQ(server.Do("::vek::ns::transferfile $::bot 0 {} data.bin 0 " + Loopback(receiver->Port())), "");
    ASSERT_TRUE(receiver->Accept());
    EXPECT_TRUE(receiver->Receive(data.size()) == data);
    receiver->Close();
    // The download was charged to the account.
    EXPECT_TRUE(WaitUntil([&] {
        return ReadFileBytes(server.Path("accounts\\scripter\\UserData.xml"))
                   .find("bytes-downloaded=\"" + std::to_string(data.size()) + "\"") != std::string::npos;
    }));

    const std::uint16_t port = quortest::FreeTcpPort();
    const std::string half = data.substr(0, data.size() / 2);
    EXPECT_EQ(server.Do("::vek::ns::transferfile $::bot 1 Uploads new.bin 1 " + Loopback(port) + " " +
                        std::to_string(data.size())),
              "");
    const std::unique_ptr<RemoteParty> sender = RemoteParty::ConnectingTo(port);
    ASSERT_TRUE(sender->Connected());
    ASSERT_TRUE(sender->Send(half));
    EXPECT_TRUE(WaitUntil(
        [&] { return ReadFileBytes(server.Path("Files\\Uploads\\new.bin.ilc")).size() == half.size(); }));
    EXPECT_FALSE(quortest::PathExists(server.Path("Files\\Uploads\\new.bin")));
    ASSERT_TRUE(sender->Send(data.substr(half.size())));
    EXPECT_TRUE(WaitUntil([&] { return quortest::PathExists(server.Path("Files\\Uploads\\new.bin")); }));
    sender->Close();
    EXPECT_TRUE(WaitUntil([&] { return !quortest::PathExists(server.Path("Files\\Uploads\\new.bin.ilc")); }));
    EXPECT_TRUE(ReadFileBytes(server.Path("Files\\Uploads\\new.bin")) == data);

    EXPECT_EQ(server.Do("::vek::ns::transferfile $::bot 1 Uploads done.bin 1 " + Loopback(quortest::FreeTcpPort()) +
                        " 4"),
              "Item already fully exists");
    EXPECT_FALSE(quortest::PathExists(server.Path("Files\\Uploads\\done.bin.ilc")));
    EXPECT_EQ(ReadFileBytes(server.Path("Files\\Uploads\\done.bin")), "done");
}

// A name the code page lacks a character of is listed with '?' in its
// place, and the entry opens under that name; a '?' stands for nothing else.
TEST(TclNSTransferE2ETest, AnEntryListedWithAQuestionMarkOpensUnderItsListedName) {
    TransferServer server("data");
    const std::wstring files = quortest::WideText(server.Path("Files"));
    ASSERT_TRUE(CreateDirectoryW((files + L"\\Sun \u65e5").c_str(), nullptr));
    quortest::WriteFileBytes(files + L"\\Sun \u65e5\\inside.txt", "inside");
    quortest::WriteFileBytes(files + L"\\\u65e5.txt", "sun");
    const std::string bot = server.MakeScriptUser();
    ASSERT_TRUE(!bot.empty() && bot.find_first_not_of("0123456789") == std::string::npos)
        << bot << "\n" << ::testing::PrintToString(server.LogLines());

    EXPECT_EQ(server.Do("lsort [::vek::ns::ls $::bot]"), "?.txt {Sun ?} Uploads data.bin");
    EXPECT_EQ(server.Do("::vek::ns::ls $::bot {Sun ?}"), "inside.txt");
    EXPECT_EQ(server.Do("file tail [::vek::ns::getfspath $::bot ?.txt]"), "?.txt");
    EXPECT_EQ(server.Do("::vek::ns::ls $::bot {Su? ?}"), "No subitems with that name found");
    EXPECT_EQ(server.Do("::vek::ns::getfspath $::bot d?ta.bin"), "No subitems with that name found");
}

// The account's credits with quotas on: a download that they do not cover
// sends nothing and charges nothing; an upload earns credits; a download
// cut short is charged whole when it starts and the unsent rest refunded.
TEST(TclNSTransferE2ETest, TheAccountsCreditsMoveWithItsTransfers) {
    quortest::WinsockForTests winsock;
    constexpr long long kBig = 48ll << 20;
    TransferServer server(PatternBytes(1000, 7), " use-quotas=\"1\" bytes-ratio=\"100\" bytes-uploaded=\"0\"");
    quortest::WriteFileBytes(server.Path("Files\\big.bin"), std::string(kBig, 'b'));
    const std::string bot = server.MakeScriptUser();
    ASSERT_TRUE(!bot.empty() && bot.find_first_not_of("0123456789") == std::string::npos)
        << bot << "\n" << ::testing::PrintToString(server.LogLines());

    const std::unique_ptr<RemoteParty> refused = RemoteParty::Listening();
    EXPECT_EQ(server.Do("::vek::ns::transferfile $::bot 0 {} big.bin 0 " + Loopback(refused->Port())), "");
    ASSERT_TRUE(refused->Accept());
    EXPECT_EQ(refused->Receive(1, 1000), "");
    refused->Close();
    EXPECT_LE(server.UserCounter("bytes-downloaded"), 0);

    const std::uint16_t port = quortest::FreeTcpPort();
    EXPECT_EQ(server.Do("::vek::ns::transferfile $::bot 1 Uploads credit.bin 1 " + Loopback(port) + " " +
                        std::to_string(1 << 20)),
              "");
    const std::unique_ptr<RemoteParty> sender = RemoteParty::ConnectingTo(port);
    ASSERT_TRUE(sender->Connected());
    ASSERT_TRUE(sender->Send(PatternBytes(1 << 20, 8)));
    EXPECT_TRUE(WaitUntil([&] { return server.UserCounter("bytes-uploaded") == (1 << 20); }));
    sender->Close();

    const std::unique_ptr<RemoteParty> receiver = RemoteParty::Listening();
    EXPECT_EQ(server.Do("::vek::ns::transferfile $::bot 0 {} big.bin 0 " + Loopback(receiver->Port())), "");
    ASSERT_TRUE(receiver->Accept());
    ASSERT_EQ(receiver->Receive(1 << 20).size(), 1u << 20);
    receiver->Abort();
    EXPECT_TRUE(WaitUntil([&] {
        const long long downloaded = server.UserCounter("bytes-downloaded");
        return downloaded >= (1 << 20) && downloaded < kBig;
    })) << server.UserCounter("bytes-downloaded") << "\n" << ::testing::PrintToString(server.LogLines());
}

// A script's refunds and ratios: a negative refund raises the account's
// total, one past it stops at 0, and what names no user or no account
// fails by that name.
TEST(TclNSTransferE2ETest, AScriptsRefundsAndRatios) {
    TransferServer server("data", " bytes-downloaded=\"1000\"");
    const std::string bot = server.MakeScriptUser();
    ASSERT_TRUE(!bot.empty() && bot.find_first_not_of("0123456789") == std::string::npos)
        << bot << "\n" << ::testing::PrintToString(server.LogLines());

    EXPECT_EQ(server.Do("::vek::refundslotid $::bot -500"), "");
    EXPECT_EQ(server.UserCounter("bytes-downloaded"), 1500);
    EXPECT_EQ(server.Do("::vek::refundslotid $::bot 4000"), "");
    EXPECT_EQ(server.UserCounter("bytes-downloaded"), 0);
    EXPECT_EQ(server.Do("::vek::refundaccount {} scripter -250\n"
                        "dict get [::vek::getaccountattr {} scripter] bytes-downloaded"),
              "250");
    EXPECT_EQ(server.Do("::vek::setratio 4294967290 2"), "Can't merge user attributes: no such slot ID");
    EXPECT_EQ(server.Do("::vek::refundaccount nope scripter 1"), "No such account: scripter");
    EXPECT_EQ(server.Do("::vek::refundaccount {} nobody 1"), "No such account: nobody");
}

}  // namespace
