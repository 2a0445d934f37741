#pragma once

// What the transfer fault suites share: "Quor Server.exe" with a Hotline
// listener and its data port, an account that moves files and a bystander,
// at most one download at a time per user (so a transfer that never ends
// keeps its user's next one waiting), the requests, the wait for a user's
// transfers to end, the ways a client goes mid-file, the layout of a
// flattened file cut anywhere, and the seed and count of the random cuts.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/clients/HotlineClient.h"
#include "tests/e2e/clients/HotlineTransferClient.h"
#include "tests/e2e/hotline/HotlineServerFixture.h"
#include "tests/support/ServerProcess.h"

namespace quortest::xferfaults {

using hotlineclient::Client;
using hotlineclient::Fields;
using hotlineclient::kHello;
using hotlineclient::kHelloAnswer;
using hotlineclient::LoginFields;
using hotlineclient::NextOfType;
using hotlineclient::Number;
using hotlineclient::Read16;
using hotlineclient::ReadTransaction;
using hotlineclient::Received;
using hotlineclient::Transaction;
using hotlineclient::Word16;
using hotlineclient::Word32;
using hotlinee2e::Ask;
using hotlinee2e::Connection;
using hotlinee2e::Done;
using hotlinee2e::Session;
using hotlinee2e::UserData;
using hotlinee2e::WriteAccount;
using namespace hotlinetransfer;

constexpr char kMoverPassword[] = "mover-password";
constexpr char kDiskFull[] = "Couldn't write file, disk may be full";

// Bytes no two files share, the same on every run.
inline std::string Noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

inline long long SizeOnDisk(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

inline std::uint32_t Offset(const ForkOffsets& forks, const std::string& type) {
    for (const auto& fork : forks)
        if (fork.first == type) return fork.second;
    return 0;
}

// True once no program holds the file open: this one may open it alone.
inline bool Released(const std::string& path) {
    for (int tries = 0; tries < 100; ++tries) {
        const HANDLE file =
            CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return true;
        }
        Sleep(50);
    }
    return false;
}

// How a client goes mid-file: an orderly close, or a reset that drops what
// either side still had queued.
enum class Kill { kClose, kReset };
inline const char* KillName(Kill kill) { return kill == Kill::kClose ? "close" : "reset"; }
inline void End(DataConnection& connection, Kill kill) {
    if (kill == Kill::kReset)
        connection.Reset();
    else
        connection.Close();
}

// A flattened file of a one-name INFO fork without comment: where its
// parts start, counted from its first byte.
struct Layout {
    std::size_t infoStart, dataHeader, dataStart, resourceHeader, resourceStart, total;
    Layout(const std::string& name, std::size_t data, std::size_t resource)
        : infoStart(24 + 16),
          dataHeader(infoStart + 74 + name.size()),
          dataStart(dataHeader + 16),
          resourceHeader(dataStart + data),
          resourceStart(resourceHeader + 16),
          total(resourceStart + resource) {}
};

// A cut: the bytes of the transfer hello (16 when whole) and of the
// flattened file that went before the client did.
struct Cut {
    std::string where;
    std::size_t bytes;
    std::size_t helloBytes = 16;
};

// The places of a flattened file where a cut shows a fault, and the random
// ones of the run.
inline std::vector<Cut> CutsOf(const Layout& layout, std::mt19937& random, int randomCuts) {
    std::vector<Cut> cuts{{"inside the transfer hello", 0, 7},
                          {"after the hello's first 14 bytes", 0, 14},
                          {"nothing yet", 0},
                          {"inside the FILP header", 10},
                          {"inside the INFO fork's header", layout.infoStart - 6},
                          {"inside the INFO fork", layout.infoStart + 30},
                          {"inside the DATA fork's header", layout.dataHeader + 8},
                          {"at the DATA fork's first byte", layout.dataStart + 1},
                          {"inside the DATA fork's first piece", layout.dataStart + 1000},
                          {"past the DATA fork's first piece", layout.dataStart + 300000},
                          {"at the end of the DATA fork", layout.resourceHeader},
                          {"inside the MACR fork's header", layout.resourceHeader + 8},
                          {"inside the MACR fork", layout.resourceStart + 1000},
                          {"a byte before the end", layout.total - 1},
                          {"at the end", layout.total}};
    std::uniform_int_distribution<std::size_t> anywhere(0, layout.total);
    for (int n = 0; n < randomCuts; ++n) {
        const std::size_t at = anywhere(random);
        cuts.push_back({"at random byte " + std::to_string(at), at});
    }
    return cuts;
}

// The forks of a flattened file as far as its bytes go.
struct ForksSoFar {
    std::string data, resource;
};
inline ForksSoFar ForksOf(const std::string& bytes) {
    ForksSoFar forks;
    if (bytes.size() < 24) return forks;
    std::size_t at = 24;
    for (std::uint32_t n = Read16(bytes, 22); n > 0 && at + 16 <= bytes.size(); --n) {
        const std::string type = bytes.substr(at, 4);
        const std::size_t size = hotlineclient::Read32(bytes, at + 12);
        const std::string taken = bytes.substr(at + 16, size);
        if (type == kDataFork) forks.data = taken;
        if (type == kResourceFork) forks.resource = taken;
        at += 16 + size;
    }
    return forks;
}

// The run's seed and count of random cuts: QUOR_XFERFAULTS_SEED repeats a
// run, QUOR_XFERFAULTS_RUNS makes a longer one by hand, which also cuts at
// every place both ways; a short run takes the two ways in turn.
struct RandomRun {
    unsigned seed;
    int cuts;
    bool everyKill;
    std::vector<Kill> KillsOf(std::size_t cut) const {
        if (everyKill) return {Kill::kClose, Kill::kReset};
        return {cut % 2 == 0 ? Kill::kClose : Kill::kReset};
    }
    static RandomRun FromEnvironment() {
        const char* seed = std::getenv("QUOR_XFERFAULTS_SEED");
        const char* runs = std::getenv("QUOR_XFERFAULTS_RUNS");
        RandomRun run{seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10))
                                      : static_cast<unsigned>(std::time(nullptr)),
                      runs != nullptr ? std::atoi(runs) : 2, runs != nullptr};
        std::cout << "xferfaults: seed " << run.seed << ", " << run.cuts << " random cuts a direction" << std::endl;
        return run;
    }
};

class TransferFaultsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        port_ = FreeTcpPort();
        dataPort_ = FreeTcpPort();
        server_ = new ServerProcess("<accounts base-directory=\"accounts\"/>\n"
                                    "<options max-simultaneous-transfers-per-user=\"1\"/>\n"
                                    "<server protocol=\"hotline\" bind-to-ip=\"127.0.0.1\" port=\"" +
                                    std::to_string(port_) +
                                    "\"/>\n"
                                    "<server protocol=\"hotlinedata\" bind-to-ip=\"127.0.0.1\" port=\"" +
                                    std::to_string(dataPort_) + "\"/>\n");
        const TempFolder& base = server_->Folder();
        WriteAccount(base, "mover",
                     UserData(std::string("method=\"plain\" value=\"") + kMoverPassword + "\"",
                              "download-files upload-files upload-anywhere delete-files create-folders use-any-name"));
        WriteAccount(base, "bystander", UserData("method=\"anonymous\" value=\"\"", "download-files use-any-name"));
        CreateDirectoryA(base.Join("Files").c_str(), nullptr);
        server_->Start();
        ASSERT_TRUE(hotlinee2e::WaitForListeners(*server_)) << ::testing::PrintToString(server_->LogLines());
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    static Session LogIn(const std::string& login, const std::string& password, const std::string& name) {
        return hotlinee2e::LoggedInAtOnce(port_, login, password, name);
    }
    static Session Mover() { return LogIn("mover", kMoverPassword, "mover"); }
    static Session Bystander() { return LogIn("bystander", "", "bystander"); }

    // The Hotline user ID of the user of that name.
    static std::uint16_t UserID(Client& client, const std::string& name) {
        const Received list = Done(client, 300, {});
        for (const auto& field : list.fieldList)
            if (field.first == 300 && field.second.size() >= 8 && field.second.substr(8, Read16(field.second, 6)) == name)
                return static_cast<std::uint16_t>(Read16(field.second, 0));
        ADD_FAILURE() << "no user " << name << " in " << ::testing::PrintToString(list.fieldList);
        return 0;
    }
    // True once the user's transfers are all gone from the user's info,
    // within 10 seconds.
    static bool TransfersEnd(Client& client, std::uint16_t user) {
        const std::string rule = "--------------------\r";
        const std::string none = "Downloads: \r" + rule + "\r\rUploads: \r" + rule;
        for (int tries = 0; tries < 500; ++tries) {
            const std::string info = Done(client, 303, {{103, Word16(user)}}).fields[101];
            if (info.size() >= none.size() && info.compare(info.size() - none.size(), none.size(), none) == 0)
                return true;
            Sleep(20);
        }
        return false;
    }

    // Once the server's data connection took the transfer of the reference,
    // or after 2 seconds: a reset may drop the hello before it was read.
    static void WaitForTaken(std::uint32_t reference) {
        const std::string taken = "Trying to grab id: " + std::to_string(reference);
        for (int tries = 0; tries < 100; ++tries) {
            if (CountOf(Messages(server_->LogLines()), taken) != 0) return;
            Sleep(20);
        }
    }

    static std::string InRoot(const std::string& relative) {
        return server_->Folder().Join(relative.empty() ? "Files" : "Files\\" + relative);
    }
    static std::unique_ptr<DataConnection> Connect(std::uint32_t reference, std::size_t helloBytes = 16) {
        auto connection = std::make_unique<DataConnection>(dataPort_);
        EXPECT_TRUE(connection->Connected());
        connection->Send(TransferHello(reference).substr(0, helloBytes));
        return connection;
    }
    // The server sends nothing more: it lets the client close first, then
    // closes too.
    static bool EndsHere(DataConnection& connection) {
        connection.ShutdownSend();
        return connection.SeesClose();
    }

    // A whole upload of the file into the folder path under its name; true
    // once the server closed after it.
    static bool Upload(Client& client, const std::string& path, const std::string& name, const FlatFile& file) {
        const Received reply = Done(client, 203, {{202, path}, {201, name}});
        auto connection = Connect(Reference(reply.fields.at(107)));
        connection->Send(Flatten(file));
        return EndsHere(*connection);
    }

    static FlatFile Original(const std::string& name, std::size_t data, unsigned seed) {
        FlatFile file;
        file.type = "TEXT";
        file.creator = "ttxt";
        file.name = name;
        file.data = Noise(data, seed);
        file.resource = Noise(5000, seed + 1);
        return file;
    }

    // An upload that was cut: whole, or a partial file that a resume from
    // the offsets the server gives completes. A resume while the cut
    // connection still holds the partial file is refused; a later one
    // completes it. Either way both forks end as sent.
    static void ExpectUploadCompletes(Client& client, std::uint16_t user, const std::string& folder,
                                      const FlatFile& original) {
        const std::string path = PathField({folder});
        const std::string final = InRoot(folder + "\\" + original.name);
        for (int tries = 0; tries < 5 && !PathExists(final); ++tries) {
            if (tries > 0) Sleep(200);
            Received reply = Done(client, 203, {{202, path}, {201, original.name}, {204, Word16(1)}});
            const ForkOffsets offsets = ParseResumeData(reply.fields[203]);
            FlatFile rest = original;
            rest.data = original.data.substr(Offset(offsets, kDataFork));
            rest.resource = original.resource.substr(Offset(offsets, kResourceFork));
            auto connection = Connect(Reference(reply.fields.at(107)));
            connection->Send(Flatten(rest));
            EXPECT_TRUE(EndsHere(*connection));
            EXPECT_TRUE(TransfersEnd(client, user));
            if (!PathExists(final))
                std::cout << "xferfaults: resume of " << original.name
                          << " refused: " << NextOfType(client, 104).fields[101] << std::endl;
        }
        EXPECT_FALSE(PathExists(final + ".ilc"));
        EXPECT_TRUE(ReadFileBytes(final) == original.data) << ReadFileBytes(final).size() << " bytes";
        auto connection = Connect(Reference(Done(client, 202, {{202, path}, {201, original.name}}).fields.at(107)));
        const ReceivedFile back = ReceiveFlattenedFile(*connection);
        ASSERT_TRUE(back.complete);
        EXPECT_TRUE(back.forks.at(kResourceFork) == original.resource) << back.forks.at(kResourceFork).size();
        EXPECT_EQ(back.type, original.type);
        EXPECT_TRUE(EndsHere(*connection));
    }

    static ServerProcess* server_;
    static std::uint16_t port_, dataPort_;
};

inline ServerProcess* TransferFaultsTest::server_ = nullptr;
inline std::uint16_t TransferFaultsTest::port_ = 0;
inline std::uint16_t TransferFaultsTest::dataPort_ = 0;

}  // namespace quortest::xferfaults
