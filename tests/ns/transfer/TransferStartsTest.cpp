/*
 * Runs uploads and downloads through UFileTransferPeerManager against a real loopback socket and
 * checks the files, slots, statistics and log records they leave. A test makes a Connection,
 * starts the transfer with its address, then calls Open to get the remote end and moves bytes. It
 * next waits for the file transfer slots to go, since the results are settled on the peer's side
 * and not when the start call returns. The refusal tests instead expect the start itself to throw
 * and no slot to remain.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/log/Log.h"
#include "kernel/slots/SlotManager.h"
#include "ns/Permissions.h"
#include "ns/transfer/BandwidthThrottleManager.h"
#include "ns/transfer/DownloadQueueManager.h"
#include "ns/transfer/FileTransferPeer.h"
#include "ns/transfer/FileTransferPeerManager.h"
#include "ns/transfer/TransferStarts.h"
#include "tests/ns/support/FakeUserLookup.h"
#include "tests/ns/support/FixtureTree.h"
#include "tests/ns/support/ItemTestSupport.h"
#include "tests/ns/transfer/RemoteParty.h"
#include "tests/ns/transfer/TransferTestSupport.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace quortest;

constexpr std::uint32_t kUser = 7401;

// Counts slots of the file transfer type for all users; each comparison adds 0 or 1.
int TransferSlots() {
    int count = 0;
    for (const auto& [id, slot] : USlotManager::GetSlots()) count += slot->GetType() == kSlotTypeFileTransfer;
    return count;
}

std::size_t FileSize(const std::string& path) { return ReadFileBytes(path).size(); }

// The remote side of one transfer, whichever side listens.
class Connection {
public:
    // With a listening peer just a port number is picked here, as nobody listens on it until the
    // transfer starts. Otherwise the remote must already listen, so that its port can be given to
    // the peer.
    explicit Connection(bool peerListens)
        : port_(peerListens ? FreeTcpPort() : 0), remote_(peerListens ? nullptr : RemoteParty::Listening()) {}
    // Take the address before Open when the peer listens: after it remote_ is set, and a party
    // made by ConnectingTo reports port 0.
    CInternetAddress PeerAddress() const { return CInternetAddress(Loopback(remote_ ? remote_->Port() : port_), 0); }
    // Call once, after the transfer has started. Either way it waits up to about 10 seconds, then
    // throws, so a test never goes on with a dead socket. The returned party stays owned by this
    // Connection.
    RemoteParty& Open() {
        if (remote_) {
            if (!remote_->Accept()) throw std::runtime_error("the peer did not connect");
        } else {
            remote_ = RemoteParty::ConnectingTo(port_);
            if (!remote_->Connected()) throw std::runtime_error("the peer did not listen");
        }
        return *remote_;
    }

private:
    std::uint16_t port_;
    std::unique_ptr<RemoteParty> remote_;
};

// The parameter is the passive flag: true makes the peer listen, false makes it connect to the
// remote.
class TransferStartsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        RecordAllLogs();
        users_.users[kUser].attributes = {{"account-class", "vek-accounts"}, {"login", "bob"}};
        // Options are cleared first and then read again by the queue and the throttle, so both
        // start the test from the cleared set.
        ReloadServerOptions({});
        UDownloadQueueManager::ReadOptions();
        UBandwidthThrottleManager::ReadOptions();
    }

    FolderPtr Root() { return FolderAt(tree_.Root(), permissions_.Get()); }
    CSharedPtr<UNS::CFile> File(const std::string& name) { return ChildFile(*Root(), name); }
    // The temporary folder from Root() lives until the end of the full expression, so it stays
    // valid throughout the StartUpload call.
    void Upload(const std::string& name, std::uint64_t size, bool passive, const CInternetAddress& address) {
        UFileTransferPeerManager::StartUpload(kUser, Root().Get(), name, size, passive, address);
    }
    // Finish has run to its end for every peer once their slots are gone.
    static bool PeersGone() { return WaitUntil([] { return TransferSlots() == 0; }); }

    // Members are destroyed in reverse order, the permissions first and the user lookup last. A
    // test that started a peer waits for PeersGone before it returns, so that the peer has
    // finished before these go.
    FakeUserLookup users_;
    FakeTransferStatistics statistics_;
    FixtureTree tree_;
    CSharedPtr<UNS::CPermissions> permissions_ = MakePermissions();
};

TEST_P(TransferStartsTest, DownloadSendsTheFileByteForByte) {
    const bool passive = GetParam();
    // 3145739 bytes: the 11 odd bytes make the last block a short one, and the pattern reveals a
    // block that is lost, repeated or out of place.
    const std::string bytes = PatternBytes((3 << 20) + 11);
    tree_.AddFile("big.bin", bytes);
    Connection connection(passive);
    UFileTransferPeerManager::StartDownload(kUser, File("big.bin").Get(), passive, connection.PeerAddress());

    RemoteParty& remote = connection.Open();
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of binary on a mismatch.
    // Receive returns what it has on a close or timeout, so a short download fails here too.
    EXPECT_TRUE(remote.Receive(bytes.size()) == bytes);
    remote.Close();
    ASSERT_TRUE(PeersGone());
    // Checked after the slots have gone; earlier, the transfer could still be listed and the
    // download not yet counted.
    EXPECT_TRUE(UFileTransferPeerManager::GetTransfers(kUser).empty());
    EXPECT_EQ(statistics_.Value("total-downloads"), 1);
}

TEST_P(TransferStartsTest, UploadFillsThePartialFileAndRenamesItWhenComplete) {
    const bool passive = GetParam();
    const std::string bytes = PatternBytes((2 << 20) + 5);
    const std::string half = bytes.substr(0, bytes.size() / 2);
    Connection connection(passive);
    Upload("new.bin", bytes.size(), passive, connection.PeerAddress());
    // The partial file must exist as soon as StartUpload returns, before the remote has connected.
    EXPECT_TRUE(PathExists(tree_.Path("new.bin.ilc")));

    RemoteParty& remote = connection.Open();
    ASSERT_TRUE(remote.Send(half));
    // Of 2097157 bytes the first 1048578 are sent and awaited on disk, so the next check sees a
    // transfer that is truly halfway and must not yet have the final name.
    ASSERT_TRUE(WaitUntil([&] { return FileSize(tree_.Path("new.bin.ilc")) == half.size(); }));
    EXPECT_FALSE(PathExists(tree_.Path("new.bin")));
    ASSERT_TRUE(remote.Send(bytes.substr(half.size())));
    // The rename is awaited with the connection still open: reaching the announced size completes
    // the upload, not the remote's close.
    ASSERT_TRUE(WaitUntil([&] { return PathExists(tree_.Path("new.bin")); }));
    remote.Close();
    ASSERT_TRUE(PeersGone());
    EXPECT_TRUE(ReadFileBytes(tree_.Path("new.bin")) == bytes);
    EXPECT_FALSE(PathExists(tree_.Path("new.bin.ilc")));
}

// Bool() yields false and then true, so each TEST_P runs once as Active and once as Passive.
INSTANTIATE_TEST_SUITE_P(ActiveAndPassive, TransferStartsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Passive" : "Active";
                         });

// Reuses the fixture for tests that run once. TEST_F supplies no parameter, so GetParam must not
// be called in them; they pass the passive flag themselves.
class TransferStartsRefusalTest : public TransferStartsTest {};

TEST_F(TransferStartsRefusalTest, InterruptedUploadIsContinuedByTheNextStartOfTheName) {
    const std::string bytes = PatternBytes(1 << 20, 3);
    const std::string first = bytes.substr(0, 300000);
    {
        Connection connection(true);
        Upload("resume.bin", bytes.size(), true, connection.PeerAddress());
        RemoteParty& remote = connection.Open();
        ASSERT_TRUE(remote.Send(first));
        ASSERT_TRUE(WaitUntil([&] { return FileSize(tree_.Path("resume.bin.ilc")) == first.size(); }));
        // Closing after 300000 of 1048576 bytes is the interruption. The wait before it makes the
        // partial file's length exact, which the second start depends on.
        remote.Close();
        ASSERT_TRUE(PeersGone());
    }
    EXPECT_TRUE(ReadFileBytes(tree_.Path("resume.bin.ilc")) == first);
    EXPECT_FALSE(PathExists(tree_.Path("resume.bin")));

    Connection connection(false);
    // The size given is what is still to come, 1048576 - 300000 = 748576, and not that of the
    // whole file. This time the peer connects, so a resume does not depend on the direction used
    // before.
    Upload("resume.bin", bytes.size() - first.size(), false, connection.PeerAddress());
    RemoteParty& remote = connection.Open();
    ASSERT_TRUE(remote.Send(bytes.substr(first.size())));
    ASSERT_TRUE(WaitUntil([&] { return PathExists(tree_.Path("resume.bin")); }));
    remote.Close();
    ASSERT_TRUE(PeersGone());
    EXPECT_TRUE(ReadFileBytes(tree_.Path("resume.bin")) == bytes);
    EXPECT_FALSE(PathExists(tree_.Path("resume.bin.ilc")));
}

// With both names present the start is accepted, unlike in the done.bin test below where no
// partial exists. Three bytes are added to the three there, and the existing clash.bin then blocks
// the rename.
TEST_F(TransferStartsRefusalTest, FailedFinalRenameKeepsThePartialAndTheExistingFileAndSaysSo) {
    tree_.AddFile("clash.bin.ilc", "abc");
    tree_.AddFile("clash.bin", "old");
    Connection connection(true);
    Upload("clash.bin", 3, true, connection.PeerAddress());
    RemoteParty& remote = connection.Open();
    ASSERT_TRUE(remote.Send("def"));
    ASSERT_TRUE(WaitUntil([&] { return FileSize(tree_.Path("clash.bin.ilc")) == 6; }));
    remote.Close();
    ASSERT_TRUE(PeersGone());

    EXPECT_EQ(ReadFileBytes(tree_.Path("clash.bin.ilc")), "abcdef");
    EXPECT_EQ(ReadFileBytes(tree_.Path("clash.bin")), "old");
    std::vector<LogRecord> reports;
    // Records are read once the peer is gone, so the rename attempt is over. Facility and quoted
    // partial name pick out its report from everything else that was logged.
    for (const LogRecord& record : LogRecorder::Get().Records())
        if (record.facility == ULog::kFacilityUpload && record.message.find("\"clash.bin.ilc\"") != std::string::npos)
            reports.push_back(record);
    // ASSERT rather than EXPECT, because reports[0] below must not be read from an empty vector.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, ULog::kLevelWarning);
    EXPECT_EQ(reports[0].source, "ft-peer");
}

TEST_F(TransferStartsRefusalTest, OnlyTheFinishedFileThereRefusesTheUpload) {
    tree_.AddFile("done.bin", "done");
    // Nobody connects to this port: the refusal has to come out of the start call itself.
    EXPECT_EQ(ThrownMessage([&] { Upload("done.bin", 4, true, CInternetAddress(Loopback(FreeTcpPort()), 0)); }),
              "Item already fully exists");
    EXPECT_FALSE(PathExists(tree_.Path("done.bin.ilc")));
    EXPECT_EQ(TransferSlots(), 0);
}

TEST_F(TransferStartsRefusalTest, PartialNameThatIsNoFileRefusesTheUpload) {
    // A folder takes the name the partial file would need, so the upload can neither create nor
    // continue it.
    tree_.AddFolder("odd.bin.ilc");
    EXPECT_EQ(ThrownMessage([&] { Upload("odd.bin", 4, true, CInternetAddress(Loopback(FreeTcpPort()), 0)); }),
              "Subitem not a file (?#@)");
    EXPECT_EQ(TransferSlots(), 0);
}

// No client name becomes a link file, a hidden file, folder settings or an
// entry outside the folder.
TEST_F(TransferStartsRefusalTest, DangerousNamesAreRefusedBeforeAnythingIsMade) {
    // Covers other letter cases, .lnk in the middle of a name, names of dots alone, the empty
    // name, and .lnk followed by a single backslash.
    const std::vector<std::string> names = {".hidden", "desktop.ini", "Desktop.INI", "evil.lnk", "EVIL.LNK",
                                            "a.lnk.txt", "..", "...", "", "x.lnk\\"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string text = ThrownMessage(
            [&] { Upload(name, 4, true, CInternetAddress(Loopback(FreeTcpPort()), 0)); });
        // rfind with position 0 matches only at the start, which makes this a prefix test; the
        // rest of the message is free to vary.
        EXPECT_EQ(text.rfind("Access denied to item: ", 0), 0u) << text;
    }
    EXPECT_TRUE(Root()->GetSubItems().empty());
    EXPECT_EQ(TransferSlots(), 0);
}

// The namespace's CreateFile, not the one windows.h renames.
#undef CreateFile

// Entries by name alone: the files made here refuse their data fork, as
// after a disk that takes the entry but no handle to it.
class EntriesWithoutForks {
public:
    // Holds a reference to the test's set of names, so the set must outlive the file. Opening
    // either fork throws, and Delete takes the name out of the set, which is how the test can see
    // a cleanup.
    class CFile : public UNS::CFile {
    public:
        CFile(UNS::CPermissions* permissions, const std::string& name, std::set<std::string>& entries)
            : UNS::CFile(permissions, "\\", name), entries_(entries) {}
        UNS::ItemTime GetAccessTime() override { return 0; }
        UNS::ItemTime GetCreationTime() override { return 0; }
        UNS::ItemTime GetModificationTime() override { return 0; }
        std::string GetComments() override { return std::string(); }
        std::uint64_t GetDataForkSize() override { return 0; }
        std::uint64_t GetResourceForkSize() override { return 0; }
        UNS::CStream* OpenDataFork(std::uint8_t) override { throw std::runtime_error("no handle"); }
        UNS::CStream* OpenResourceFork(std::uint8_t) override { throw std::runtime_error("no handle"); }
        void Delete() override { entries_.erase(GetName()); }

    private:
        std::set<std::string>& entries_;
    };

    class CFolder : public UNS::CFolder {
    public:
        CFolder(UNS::CPermissions* permissions, std::set<std::string>& entries)
            : UNS::CFolder(permissions, "\\", std::string()), entries_(entries) {}
        UNS::ItemTime GetAccessTime() override { return 0; }
        UNS::ItemTime GetCreationTime() override { return 0; }
        UNS::ItemTime GetModificationTime() override { return 0; }
        std::string GetComments() override { return std::string(); }
        void CreateFolder(const std::string&) override {}
        void CreateFile(const std::string& name) override { entries_.insert(name); }
        std::uint32_t CountSubItems() override { return static_cast<std::uint32_t>(entries_.size()); }
        // Returns a new object on each call, and throws for a name not in the set. A file
        // therefore exists here only after CreateFile or when the test put its name in beforehand.
        UNS::CItem* GetSubItem(const std::string& name, bool) override {
            if (entries_.count(name) == 0) throw std::runtime_error("No subitems with that name found");
            return new CFile(GetPermissions(), name, entries_);
        }
        std::vector<CSharedPtr<UNS::CItem>> GetSubItems() override { return {}; }
        void MakeFolder(const std::string&) override {}
        UNS::CFolder* GetAppleDoubleFolder(bool) override { return nullptr; }
        UNS::CAppleDoubleReader* GetAppleDoubleReader(const std::string&, bool) override { return nullptr; }
        void* GetShellFolder() override { return nullptr; }

    private:
        std::set<std::string>& entries_;
    };
};

TEST_F(TransferStartsRefusalTest, PartialFileMadeForAnUploadGoesWhenItsForkCannotBeOpened) {
    std::set<std::string> entries = {"old.bin.ilc"};
    // Declared after entries, so the folder that refers to the set is destroyed first.
    const CSharedPtr<UNS::CFolder> folder(new EntriesWithoutForks::CFolder(permissions_.Get(), entries));
    const CInternetAddress address(Loopback(FreeTcpPort()), 0);
    const auto upload = [&](const char* name) {
        return ThrownMessage([&] { UFileTransferPeerManager::StartUpload(kUser, folder.Get(), name, 4, true, address); });
    };
    // "no handle" comes only from opening a fork, and a file to open comes only from a name in the
    // set, so new.bin.ilc had been created by then.
    EXPECT_EQ(upload("new.bin"), "no handle");
    // One that an earlier upload left is kept for the next to continue.
    EXPECT_EQ(upload("old.bin"), "no handle");
    // The set grew to two names and must be back to one: new.bin.ilc deleted after the failure,
    // old.bin.ilc untouched.
    EXPECT_EQ(entries, std::set<std::string>{"old.bin.ilc"});
    EXPECT_EQ(TransferSlots(), 0);
}

TEST_F(TransferStartsRefusalTest, DownloadWhoseDataCannotBeOpenedStartsNoPeer) {
    tree_.AddFile("gone.bin", "x");
    // The item is looked up while the file exists and the file is deleted afterwards, so the
    // failure comes from opening the data and not from finding the name.
    CSharedPtr<UNS::CFile> file = File("gone.bin");
    DeleteFileA(tree_.Path("gone.bin").c_str());
    EXPECT_THROW(UFileTransferPeerManager::StartDownload(kUser, file.Get(), true,
                                                         CInternetAddress(Loopback(FreeTcpPort()), 0)),
                 std::runtime_error);
    EXPECT_EQ(TransferSlots(), 0);
}

}  // namespace
