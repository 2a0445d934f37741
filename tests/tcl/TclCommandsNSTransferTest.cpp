/*
 * Starts file transfers with a Tcl command and plays the other side over loopback sockets, either
 * listening or connecting. The fixture gives one user a temporary file root and replaces the
 * credit and statistics services with fakes. The command returns while the transfer goes on by
 * itself, so the tests wait for data, files or the end of the peers' slots before they check the
 * outcome.
 */
#include <gtest/gtest.h>

#include <objbase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/slots/SlotManager.h"
#include "ns/transfer/BandwidthThrottleManager.h"
#include "ns/transfer/DownloadQueueManager.h"
#include "ns/transfer/FileTransferPeer.h"
#include "services/UserLookupService.h"
#include "services/Userlist.h"
#include "tests/ns/transfer/FakeTransferCredits.h"
#include "tests/ns/transfer/RemoteParty.h"
#include "tests/ns/transfer/TransferTestSupport.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/tcl/ScriptGroupsFixture.h"

namespace {

using namespace quortest;

// Adds each comparison as 0 or 1. A transfer lives as long as its slot, so 0 means that none is
// running.
int TransferSlots() {
    int count = 0;
    for (const auto& [id, slot] : USlotManager::GetSlots()) count += slot->GetType() == kSlotTypeFileTransfer;
    return count;
}

// Ann's file root: "Docs" (a folder), "data.bin", ".hidden", and "Uploads"
// holding "done.bin" and "half.bin.ilc".
class TclCommandsNSTransferTest : public ScriptGroupsTest {
protected:
    void SetUp() override {
        ScriptGroupsTest::SetUp();
        CoInitialize(nullptr);
        UUserlist::InstallUserLookup();
        ReloadServerOptions({});
        UDownloadQueueManager::ReadOptions();
        UBandwidthThrottleManager::ReadOptions();
        // The root comes first, because CreateDirectoryA does not create missing parent folders.
        CreateDirectoryA(root_.c_str(), nullptr);
        CreateDirectoryA(Path("Docs").c_str(), nullptr);
        CreateDirectoryA(Path("Uploads").c_str(), nullptr);
        WriteFileBytes(Path("data.bin"), data_);
        WriteFileBytes(Path(".hidden"), "secret");
        WriteFileBytes(Path("Uploads\\done.bin"), "done");
        WriteFileBytes(Path("Uploads\\half.bin.ilc"), "half");
        // Paths in the scripts are relative to this root; {} as the folder means the root itself.
        UUserlist::MergeUserAttributes(ID(0), {{"file-root", root_}}, false);
        TakeAll();
    }
    void TearDown() override {
        // A peer that nobody reached stops as its user leaves.
        USlotManager::BroadcastMessageToType(kSlotTypeFileTransfer, CSlotMessage(kMsgUserParted, ID(0), ""));
        // Peers report to the fakes and use files in the temporary folder, so they must be gone
        // before the fixture's members are destroyed.
        EXPECT_TRUE(PeersGone());
        ScriptGroupsTest::TearDown();
    }

    std::string Path(const std::string& relative) const { return root_ + "\\" + relative; }
    // Finish has run to its end for every peer once their slots are gone.
    static bool PeersGone() { return WaitUntil([] { return TransferSlots() == 0; }); }
    // The rest starts at isupload and goes on with folder, item, isserver, address and, if wanted,
    // the promised size. Success gives "<no error>".
    std::string Transfer(const std::string& rest) { return ErrorOf("::vek::ns::transferfile " + Id(0) + " " + rest); }

    WinsockForTests winsock_;
    TempFolder folder_;
    const std::string root_ = folder_.Join("Files");
    // 1048583 bytes, an odd number, so the data does not end on a block boundary of any even size.
    const std::string data_ = PatternBytes((1 << 20) + 7);
    FakeTransferStatistics statistics_;
    FakeTransferCredits credits_;
};

TEST_F(TclCommandsNSTransferTest, ChecksFailBeforeAnyTransferStarts) {
    // Nobody listens on this port, so the expected errors come from the checks and not from a
    // connection.
    const std::string nowhere = " " + Loopback(FreeTcpPort());
    // Folder, item and access are checked for downloads; uploads also need a promised size and a
    // name not yet complete. The promise of 4 equals the size of done.bin, yet the upload is still
    // refused.
    const std::vector<ScriptCase> cases = {
        {"::vek::ns::transferfile " + Id(0) + " 0 {} data.bin 0",
         "wrong # args: should be \"::vek::ns::transferfile slotid isupload folderpath itemname isserver inetaddr "
         "?promiseduploadsize?\""},
        {"::vek::ns::transferfile " + Id(0) + " 0 {} data.bin 0 255.255.255.255:80", "Couldn't resolve IP"},
        {"::vek::ns::transferfile 29999 0 {} data.bin 0" + nowhere,
         "Can't check existence of privilege: no such slot ID"},
        {"::vek::ns::transferfile " + Id(0) + " 0 Nope data.bin 0" + nowhere, "No subitems with that name found"},
        {"::vek::ns::transferfile " + Id(0) + " 0 data.bin x 0" + nowhere, "Folder is not a folder"},
        {"::vek::ns::transferfile " + Id(0) + " 1 data.bin x 0" + nowhere, "Folder is not a folder"},
        {"::vek::ns::transferfile " + Id(0) + " 0 {} Docs 0" + nowhere, "Subitem is not a file"},
        {"::vek::ns::transferfile " + Id(0) + " 0 {} missing.bin 0" + nowhere, "No subitems with that name found"},
        {"::vek::ns::transferfile " + Id(0) + " 0 {} .hidden 0" + nowhere, "Access denied to item: .hidden"},
        {"::vek::ns::transferfile " + Id(0) + " 1 Uploads x.bin 0" + nowhere, "Can't upload with no promised size"},
        {"::vek::ns::transferfile " + Id(0) + " 1 Uploads done.bin 0" + nowhere + " 4", "Item already fully exists"},
    };
    for (const ScriptCase& c : cases) EXPECT_EQ(ErrorOf(c.script), c.result) << c.script;
    EXPECT_EQ(TransferSlots(), 0);
    // A refused upload must not leave an empty partial file behind.
    EXPECT_FALSE(PathExists(Path("Uploads\\done.bin.ilc")));
    EXPECT_FALSE(PathExists(Path("Uploads\\x.bin.ilc")));
}

// The item is one entry of the folder: no name reaches past it, and none
// that an upload would make hidden, a link or folder settings is taken.
TEST_F(TclCommandsNSTransferTest, ItemNamesThatAreNoPlainEntryAreRefused) {
    const std::string nowhere = " " + Loopback(FreeTcpPort());
    // Braces keep the trailing blank in the name, and {} is an empty name. Searching with rfind
    // from position 0 tests only the start of the message, as the name follows it.
    for (const char* name : {"..", ".", "Docs\\\\..\\\\data.bin", "..\\\\data.bin", "a/b", "c:data.bin", "data.bin.",
                             "{data.bin }", "*", "{}"})
        EXPECT_EQ(Transfer(std::string("0 Docs ") + name + " 0" + nowhere).rfind("Access denied to item: ", 0), 0u)
            << name;
    // The case of the letters does not matter for desktop.ini and .lnk, and .lnk is refused even
    // in the middle of a name, as in a.LNK.txt.
    for (const char* name : {".profile", "desktop.ini", "DESKTOP.INI", "evil.lnk", "a.LNK.txt", "..\\\\up.bin",
                             "sub\\\\up.bin", "x:up.bin"})
        EXPECT_EQ(Transfer(std::string("1 Uploads ") + name + " 0" + nowhere + " 4").rfind("Access denied to item: ", 0),
                  0u)
            << name;
    EXPECT_EQ(TransferSlots(), 0);
    EXPECT_EQ(ReadFileBytes(Path("Uploads\\done.bin")), "done");
}

// isupload and isserver are true for the number 1 alone.
TEST_F(TclCommandsNSTransferTest, DownloadSendsTheDataForkByteForByteWhicheverSideListens) {
    // Each of these words must lead to a download. The trailing 99 is a promised size, which does
    // not shorten what is sent.
    for (const char* isUpload : {"0", "true", "yes", "2"}) {
        SCOPED_TRACE(isUpload);
        const std::unique_ptr<RemoteParty> remote = RemoteParty::Listening();
        EXPECT_EQ(Transfer(std::string(isUpload) + " {} data.bin 0 " + Loopback(remote->Port()) + " 99"),
                  "<no error>");
        EXPECT_EQ(UKernel::GetInterp().GetStringResult(), "");
        ASSERT_TRUE(remote->Accept());
        // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of data.
        EXPECT_TRUE(remote->Receive(data_.size()) == data_);
        remote->Close();
        ASSERT_TRUE(PeersGone());
    }
    const std::uint16_t port = FreeTcpPort();
    // A ".." in the folder path is looked up as a name and not resolved, so it is not found. A
    // lone backslash, in contrast, stands for the root.
    EXPECT_EQ(Transfer("0 \\\\Docs\\\\.. data.bin 1 " + Loopback(port)), "No subitems with that name found");
    EXPECT_EQ(Transfer("0 \\\\ data.bin 1 " + Loopback(port)), "<no error>");
    const std::unique_ptr<RemoteParty> remote = RemoteParty::ConnectingTo(port);
    ASSERT_TRUE(remote->Connected());
    EXPECT_TRUE(remote->Receive(data_.size()) == data_);
    remote->Close();
    ASSERT_TRUE(PeersGone());
    // Four rounds of the loop and one download with the command as listener make five charges,
    // each for the full size.
    EXPECT_EQ(credits_.Charges(), std::vector<std::uint64_t>(5, data_.size()));
    EXPECT_EQ(statistics_.Value("total-downloads"), 5);
}

TEST_F(TclCommandsNSTransferTest, UploadFillsThePartialFileAndGivesItItsNameOnceThePromiseIsIn) {
    const std::uint16_t port = FreeTcpPort();
    EXPECT_EQ(Transfer("1 Uploads new.bin 1 " + Loopback(port) + " " + ToString(data_.size())), "<no error>");
    // The partial file is there as soon as the command returns, before the sender has connected.
    EXPECT_TRUE(PathExists(Path("Uploads\\new.bin.ilc")));
    const std::unique_ptr<RemoteParty> remote = RemoteParty::ConnectingTo(port);
    ASSERT_TRUE(remote->Connected());
    ASSERT_TRUE(remote->Send(data_));
    // Waited for while the connection is still open: the last promised byte completes the upload,
    // not the closing of the socket.
    ASSERT_TRUE(WaitUntil([&] { return PathExists(Path("Uploads\\new.bin")); }));
    remote->Close();
    ASSERT_TRUE(PeersGone());
    EXPECT_TRUE(ReadFileBytes(Path("Uploads\\new.bin")) == data_);
    EXPECT_FALSE(PathExists(Path("Uploads\\new.bin.ilc")));
    EXPECT_EQ(credits_.Credited(), data_.size());
}

// A partial file continued under a promise of 0, and a new one under a
// promise past 32 bits: every byte is taken, and none completes the upload.
TEST_F(TclCommandsNSTransferTest, UploadContinuesAPartialFileAndAPromiseOf0HasNoLimit) {
    // The second promise is 4294967296 + 1048583. Cut to 32 bits it would equal the size of the
    // data sent, and the file would wrongly get its final name.
    const struct {
        const char* name;
        std::string promise;
        std::string before;
    } cases[] = {{"half.bin", "0", "half"}, {"big.bin", ToString((std::uint64_t{1} << 32) + data_.size()), ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string partial = Path(std::string("Uploads\\") + c.name + ".ilc");
        const std::unique_ptr<RemoteParty> remote = RemoteParty::Listening();
        EXPECT_EQ(Transfer(std::string("1 Uploads ") + c.name + " 0 " + Loopback(remote->Port()) + " " + c.promise),
                  "<no error>");
        ASSERT_TRUE(remote->Accept());
        ASSERT_TRUE(remote->Send(data_));
        // All bytes must be on disk before the remote side closes. For half.bin that is 4 +
        // 1048583 = 1048587, since new data is appended to the old.
        ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(partial).size() == c.before.size() + data_.size(); }));
        remote->Close();
        ASSERT_TRUE(PeersGone());
        EXPECT_TRUE(ReadFileBytes(partial) == c.before + data_);
        EXPECT_FALSE(PathExists(Path(std::string("Uploads\\") + c.name)));
    }
}

// The command returns before anyone connects; the peer then waits on its own.
TEST_F(TclCommandsNSTransferTest, ReturnsAtOnceWhetherOrNotThePeerEverConnects) {
    EXPECT_EQ(Transfer("0 {} data.bin 1 " + Loopback(FreeTcpPort())), "<no error>");
    EXPECT_EQ(Transfer("1 Uploads later.bin 1 " + Loopback(FreeTcpPort()) + " 10"), "<no error>");
    // Both peers are still waiting when the test ends; the message sent in TearDown stops them.
    EXPECT_TRUE(WaitUntil([] { return TransferSlots() == 2; }));
}

}  // namespace
