// "Quor Server.exe" under Wine resuming uploads into partial files that
// cannot take the bytes: a data fork or a side file (the resource fork)
// held open by another program without sharing. The uploader is
// told that the file could not be written, nothing takes the final name,
// the partial file keeps what it held, the server goes on serving the
// other users, and once the file can be written again a resume completes
// it byte for byte.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/xferfaults/TransferFaultsServer.h"

namespace {

using namespace quortest::xferfaults;
using quortest::PathExists;
using quortest::ReadFileBytes;

const quortest::WinsockForTests winsock;

// What keeps a file from taking bytes, for as long as the object lives.
class Obstacle {
public:
    virtual ~Obstacle() = default;
};

// Open in this program with no sharing: the server's opening is refused.
class HeldOpen : public Obstacle {
public:
    explicit HeldOpen(const std::string& path) {
        handle_ = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << path;
    }
    ~HeldOpen() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

struct Case {
    const char* what;
    // Bytes of a first upload, cut there, and what its partial file then holds.
    std::size_t cut;
    long long kept;
    // The partial file's data fork or its side file, which holds the
    // resource fork.
    bool sideFile;
    std::unique_ptr<Obstacle> (*raise)(const std::string& file);
};

std::unique_ptr<Obstacle> HoldOpen(const std::string& file) { return std::make_unique<HeldOpen>(file); }

class FailedWritesE2ETest : public TransferFaultsTest {};

TEST_F(FailedWritesE2ETest, AFileThatCannotTakeTheBytesIsADiskFullFailureAndTheServerGoesOn) {
    CreateDirectoryA(InRoot("full").c_str(), nullptr);
    quortest::WriteFileBytes(InRoot("full\\served.txt"), "still served");
    Session mover = Mover();
    Session bystander = Bystander();
    const std::uint16_t me = UserID(**mover, "mover");
    const std::string full = PathField({"full"});

    const Layout layout("full0.bin", 600000, 5000);
    int n = 0;
    for (const Case& c : {Case{"held open by another program", layout.dataStart + 300000, 262144, false, HoldOpen},
                          Case{"its resource fork held open by another program", layout.resourceStart + 1000, 600000,
                               true, HoldOpen}}) {
        SCOPED_TRACE(c.what);
        const FlatFile original = Original("full" + std::to_string(n) + ".bin", 600000, 200 + n);
        ++n;
        const std::string partial = InRoot("full\\" + original.name + ".ilc");
        const std::string sideFile = InRoot("full\\.AppleDouble\\" + original.name + ".ilc");
        auto first = Connect(Reference(Done(**mover, 203, {{202, full}, {201, original.name}}).fields.at(107)));
        first->Send(Flatten(original).substr(0, c.cut));
        first->Close();
        const std::string obstructed = c.sideFile ? sideFile : partial;
        for (int tries = 0; tries < 100 && SizeOnDisk(partial) != c.kept; ++tries) Sleep(50);
        ASSERT_EQ(SizeOnDisk(partial), c.kept);
        ASSERT_TRUE(Released(obstructed));
        ASSERT_TRUE(TransfersEnd(**mover, me));
        const long long kept = c.kept;
        {
            const std::unique_ptr<Obstacle> obstacle = c.raise(obstructed);
            Received resume = Done(**mover, 203, {{202, full}, {201, original.name}, {204, Word16(1)}});
            const ForkOffsets offsets = ParseResumeData(resume.fields[203]);
            FlatFile rest = original;
            rest.data = original.data.substr(Offset(offsets, kDataFork));
            rest.resource = original.resource.substr(Offset(offsets, kResourceFork));
            auto second = Connect(Reference(resume.fields.at(107)));
            second->Send(Flatten(rest));
            EXPECT_EQ(NextOfType(**mover, 104).fields[101], kDiskFull);
            EXPECT_TRUE(EndsHere(*second));
            EXPECT_FALSE(PathExists(InRoot("full\\" + original.name)));
            EXPECT_EQ(SizeOnDisk(partial), kept);

            // The others are served meanwhile.
            EXPECT_EQ(FileEntries(Done(**bystander, 200, {{202, full}})).count("served.txt"), 1u);
            auto download =
                Connect(Reference(Done(**bystander, 202, {{202, full}, {201, "served.txt"}}).fields.at(107)));
            EXPECT_EQ(ReceiveFlattenedFile(*download).forks[kDataFork], "still served");
            EXPECT_TRUE(EndsHere(*download));
            LogIn("bystander", "", "newcomer");
            ASSERT_TRUE(TransfersEnd(**mover, me));
        }
        ExpectUploadCompletes(**mover, me, "full", original);
    }
}

}  // namespace
