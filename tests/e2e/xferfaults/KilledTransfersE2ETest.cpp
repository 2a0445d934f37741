// "Quor Server.exe" under Wine with file transfers cut short: the client
// gone mid-file by an orderly close or a reset, at every part of a
// flattened file and at random bytes, or stopped reading while the server
// still sends. No file is left corrupt: a download resumes to the same
// bytes, an upload ends byte for byte or stays a partial ".ilc" file whose
// bytes begin the file's, which a resume completes. Every cut transfer
// ends and gives its user's turn back.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/e2e/xferfaults/TransferFaultsServer.h"

namespace {

using namespace quortest::xferfaults;
using quortest::PathExists;
using quortest::ReadFileBytes;

const quortest::WinsockForTests winsock;

class KilledTransfersE2ETest : public TransferFaultsTest {
protected:
    static void SetUpTestSuite() {
        TransferFaultsTest::SetUpTestSuite();
        run_ = RandomRun::FromEnvironment();
    }

    // The rest of a download from what the client holds, by way of resume
    // data: the two together are the file.
    static void ExpectResumes(Client& client, const Fields& item, const ForksSoFar& have, const FlatFile& original) {
        Fields resumed = item;
        resumed.push_back({203, ResumeData({{kDataFork, static_cast<std::uint32_t>(have.data.size())},
                                            {kResourceFork, static_cast<std::uint32_t>(have.resource.size())}})});
        const Received reply = Done(client, 202, resumed);
        auto connection = Connect(Reference(reply.fields.at(107)));
        const ReceivedFile rest = ReceiveFlattenedFile(*connection);
        ASSERT_TRUE(rest.complete);
        EXPECT_TRUE(have.data + rest.forks.at(kDataFork) == original.data) << rest.forks.at(kDataFork).size();
        EXPECT_TRUE(have.resource + rest.forks.at(kResourceFork) == original.resource);
        EXPECT_TRUE(EndsHere(*connection));
    }

    static RandomRun run_;
};

RandomRun KilledTransfersE2ETest::run_{};

TEST_F(KilledTransfersE2ETest, ADownloadCutAnywhereResumesToTheSameBytes) {
    CreateDirectoryA(InRoot("down").c_str(), nullptr);
    Session mover = Mover();
    const std::uint16_t me = UserID(**mover, "mover");
    const FlatFile original = Original("orig.bin", 600000, 11);
    const std::string down = PathField({"down"});
    ASSERT_TRUE(Upload(**mover, down, original.name, original));
    ASSERT_TRUE(TransfersEnd(**mover, me));
    const Fields item{{202, down}, {201, original.name}};

    std::mt19937 random(run_.seed);
    const std::vector<Cut> cuts =
        CutsOf(Layout(original.name, original.data.size(), original.resource.size()), random, run_.cuts);
    for (std::size_t c = 0; c < cuts.size(); ++c)
        for (const Kill kill : run_.KillsOf(c)) {
            const Cut& cut = cuts[c];
            SCOPED_TRACE(cut.where + ", then a " + KillName(kill));
            auto connection = Connect(Reference(Done(**mover, 202, item).fields.at(107)), cut.helloBytes);
            const std::string got = connection->Receive(cut.bytes);
            ASSERT_EQ(got.size(), cut.bytes);
            End(*connection, kill);
            // With one download a user, the rest waits until the cut one ended.
            ExpectResumes(**mover, item, ForksOf(got), original);
        }
    EXPECT_TRUE(TransfersEnd(**mover, me));
    EXPECT_TRUE(ReadFileBytes(InRoot("down\\orig.bin")) == original.data);
}

// The server's writes fill what the network holds and wait; the reset
// ends the wait, and the user's next download runs.
TEST_F(KilledTransfersE2ETest, ADownloadWhoseClientStopsReadingEndsAtItsResetAndResumes) {
    CreateDirectoryA(InRoot("stall").c_str(), nullptr);
    FlatFile original;
    original.name = "big.bin";
    original.data = Noise(24u << 20, 21);
    quortest::WriteFileBytes(InRoot("stall\\big.bin"), original.data);
    Session mover = Mover();
    const std::uint16_t me = UserID(**mover, "mover");
    const Fields item{{202, PathField({"stall"})}, {201, original.name}};

    auto connection = Connect(Reference(Done(**mover, 202, item).fields.at(107)));
    const std::string got = connection->Receive(300000);
    ASSERT_EQ(got.size(), 300000u);
    Sleep(1000);
    const std::string info = Done(**mover, 303, {{103, Word16(me)}}).fields[101];
    EXPECT_NE(info.find(original.name), std::string::npos) << "the download is no longer under way: " << info;
    EXPECT_EQ(info.find("100%"), std::string::npos) << info;
    connection->Reset();
    EXPECT_TRUE(TransfersEnd(**mover, me));
    ExpectResumes(**mover, item, ForksOf(got), original);
}

TEST_F(KilledTransfersE2ETest, AnUploadCutAnywhereEndsWholeOrResumesFromItsPartial) {
    CreateDirectoryA(InRoot("up").c_str(), nullptr);
    Session mover = Mover();
    const std::uint16_t me = UserID(**mover, "mover");
    const std::string up = PathField({"up"});
    const Layout layout("up0.bin", 600000, 5000);

    std::mt19937 random(run_.seed + 1);
    const std::vector<Cut> cuts = CutsOf(layout, random, run_.cuts);
    int n = 0;
    for (std::size_t c = 0; c < cuts.size(); ++c)
        // The other way round from the downloads: each place is cut both ways.
        for (const Kill kill : run_.KillsOf(c + 1)) {
            const Cut& cut = cuts[c];
            SCOPED_TRACE(cut.where + ", then a " + KillName(kill));
            // Names of one length, so every file has the same layout.
            const FlatFile original = Original("up" + std::to_string(n % 10) + ".bin", 600000, 100 + n);
            ++n;
            Ask(**mover, 204, {{202, up}, {201, original.name}});
            const std::uint32_t reference = Reference(Done(**mover, 203, {{202, up}, {201, original.name}}).fields.at(107));
            auto connection = Connect(reference, cut.helloBytes);
            connection->Send(Flatten(original).substr(0, cut.bytes));
            End(*connection, kill);
            if (cut.helloBytes == 16) WaitForTaken(reference);
            ASSERT_TRUE(TransfersEnd(**mover, me));
            ExpectUploadCompletes(**mover, me, "up", original);
        }
}

// A client whose connection hung (never closed, nothing more sent) comes
// back on a new one and resumes while the first still holds the partial
// file; the first goes before the new one's last fork. No file of the
// final name may then hold less than was sent.
TEST_F(KilledTransfersE2ETest, AnUploadResumedWhileItsFirstConnectionHangsEndsWholeOrStaysPartial) {
    CreateDirectoryA(InRoot("hang").c_str(), nullptr);
    Session mover = Mover();
    const std::uint16_t me = UserID(**mover, "mover");
    const std::string hang = PathField({"hang"});
    const FlatFile original = Original("hung.bin", 1000000, 31);
    const Layout layout(original.name, original.data.size(), original.resource.size());

    auto first = Connect(Reference(Done(**mover, 203, {{202, hang}, {201, original.name}}).fields.at(107)));
    first->Send(Flatten(original).substr(0, layout.dataStart + 300000));
    const std::string partial = InRoot("hang\\hung.bin.ilc");
    for (int tries = 0; tries < 100 && SizeOnDisk(partial) != 262144; ++tries) Sleep(50);
    ASSERT_EQ(SizeOnDisk(partial), 262144);

    Received resume = Done(**mover, 203, {{202, hang}, {201, original.name}, {204, Word16(1)}});
    ASSERT_EQ(Offset(ParseResumeData(resume.fields[203]), kDataFork), 262144u);
    FlatFile rest = original;
    rest.data = original.data.substr(262144);
    const std::string restBytes = Flatten(rest);
    const std::size_t resourceHeader = Layout(rest.name, rest.data.size(), rest.resource.size()).resourceHeader;
    auto second = Connect(Reference(resume.fields.at(107)));
    second->Send(restBytes.substr(0, resourceHeader));
    // The server has taken the data fork's bytes, written or not.
    Sleep(1000);
    first->Close();
    ASSERT_TRUE(Released(partial));
    second->Send(restBytes.substr(resourceHeader));
    EXPECT_TRUE(EndsHere(*second));

    const std::string final = InRoot("hang\\hung.bin");
    if (PathExists(final)) {
        EXPECT_TRUE(ReadFileBytes(final) == original.data) << ReadFileBytes(final).size() << " bytes";
    } else {
        EXPECT_EQ(NextOfType(**mover, 104).fields[101], kDiskFull);
        EXPECT_EQ(SizeOnDisk(partial), 262144);
    }
    ASSERT_TRUE(TransfersEnd(**mover, me));
    ExpectUploadCompletes(**mover, me, "hang", original);
}

// The resume's offsets are measured while the first connection still
// writes: the partial file grows past them before the resumed bytes come,
// which must not land behind bytes they repeat.
TEST_F(KilledTransfersE2ETest, AnUploadResumedFromOffsetsThePartialOutgrewIsRefusedAndResumedAgain) {
    CreateDirectoryA(InRoot("grow").c_str(), nullptr);
    Session mover = Mover();
    const std::uint16_t me = UserID(**mover, "mover");
    const std::string grow = PathField({"grow"});
    const FlatFile original = Original("grew.bin", 1000000, 41);
    const Layout layout(original.name, original.data.size(), original.resource.size());
    const std::string flat = Flatten(original);
    const std::string partial = InRoot("grow\\grew.bin.ilc");

    auto first = Connect(Reference(Done(**mover, 203, {{202, grow}, {201, original.name}}).fields.at(107)));
    first->Send(flat.substr(0, layout.dataStart + 300000));
    for (int tries = 0; tries < 100 && SizeOnDisk(partial) != 262144; ++tries) Sleep(50);
    ASSERT_EQ(SizeOnDisk(partial), 262144);
    Received resume = Done(**mover, 203, {{202, grow}, {201, original.name}, {204, Word16(1)}});
    ASSERT_EQ(Offset(ParseResumeData(resume.fields[203]), kDataFork), 262144u);
    first->Send(flat.substr(layout.dataStart + 300000, 300000));
    for (int tries = 0; tries < 100 && SizeOnDisk(partial) != 2 * 262144; ++tries) Sleep(50);
    ASSERT_EQ(SizeOnDisk(partial), 2 * 262144);
    first->Close();
    ASSERT_TRUE(Released(partial));

    FlatFile rest = original;
    rest.data = original.data.substr(262144);
    auto second = Connect(Reference(resume.fields.at(107)));
    second->Send(Flatten(rest));
    EXPECT_TRUE(EndsHere(*second));
    const std::string final = InRoot("grow\\grew.bin");
    if (PathExists(final)) {
        EXPECT_TRUE(ReadFileBytes(final) == original.data) << ReadFileBytes(final).size() << " bytes";
    } else {
        EXPECT_EQ(NextOfType(**mover, 104).fields[101], "Upload item partially exist on server, you must resume");
        EXPECT_EQ(SizeOnDisk(partial), 2 * 262144);
    }
    ASSERT_TRUE(TransfersEnd(**mover, me));
    ExpectUploadCompletes(**mover, me, "grow", original);
}

}  // namespace
