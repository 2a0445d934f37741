// Connections to the file-transfer port, served by data peers over
// loopback: a raw client written from the protocol names what a logged-in
// client registered; what it receives, what the logged-in client is told,
// and what is left in the table, the queue and on disk.

#include <filesystem>

#include "hotline/HotlineDataPeer.h"
#include "hotline/TransferRegistry.h"
#include "ns/transfer/DownloadQueueManager.h"
#include "ns/transfer/FileTransferPeerManager.h"
#include "tests/hotline/HotlineTransferFixture.h"

namespace quortest::hotlinepeer {
namespace {

namespace fs = std::filesystem;
using UHotline::CHotlinePath;
using UHotline::CHotlineResume;

const std::uint32_t kLoopbackIP = htonl(INADDR_LOOPBACK);
constexpr std::uint32_t kOtherIP = 0x0200000A;  // 10.0.0.2, network order

// Fourteen bytes: the magic, the reference that picks a registered transfer, and six zero bytes.
std::string TransferHello(std::uint32_t reference) { return "HTXF" + Word32(reference) + std::string(6, '\0'); }

// Each name follows two zero bytes and a single length byte, so a component must stay under 256
// bytes. {"Uploads"} becomes 00 01, 00 00, 07 and the seven letters, 12 bytes in all.
std::string PathField(const StringVector& components) {
    std::string bytes = Word16(static_cast<std::uint16_t>(components.size()));
    for (const std::string& component : components)
        bytes += Word16(0) + static_cast<char>(component.size()) + component;
    return bytes;
}

std::string ForkHeader(const std::string& type, std::size_t size) {
    return type + std::string(8, '\0') + Word32(static_cast<std::uint32_t>(size));
}

// A flattened file as a client sends it, name and comment empty.
std::string FlattenedFile(const std::string& type, const std::string& data, const std::string& resource) {
    // type must be eight characters, type and creator together: 4 + 8 + 56 + 3 * 2 = 74, the INFO
    // size of an empty name and comment.
    const std::string info = "AMAC" + type + std::string(56, '\0') + Word16(0) + Word16(0) + Word16(0);
    return "FILP" + Word16(1) + std::string(16, '\0') + Word16(3) + ForkHeader("INFO", info.size()) + info +
           ForkHeader("DATA", data.size()) + data + ForkHeader("MACR", resource.size()) + resource;
}

// The forks of a flattened file as a client reads it, by type.
std::map<std::string, std::string> ReadFlattenedFile(Client& data) {
    std::map<std::string, std::string> forks;
    const std::string header = data.Receive(24);
    // A short or foreign header gives an empty map, which callers see as missing forks.
    if (header.size() < 24 || header.compare(0, 4, "FILP") != 0) return forks;
    for (std::uint32_t n = Read16(header, 22); n > 0; --n) {
        const std::string fork = data.Receive(16);
        if (fork.size() < 16) break;
        forks[fork.substr(0, 4)] = data.Receive(Read32(fork, 12));
    }
    return forks;
}

class NoWaker : public CSlot::CSlotWaker {
public:
    void Wake() override {}
};

// Adds a listening data port to the base fixture. A pending connection lands in dataAccepted_
// through the listener, DataConnect pumps until it is there and hands it to a new data peer, and
// the test then speaks raw bytes through the client it gets back. Transfers are registered first,
// either by asking on the client connection or straight in the table, since the hello names one by
// reference.
class HotlineDataServerTest : public HotlineTransferTest {
protected:
    void SetUp() override {
        HotlineTransferTest::SetUp();
        dataPort_ = quortest::FreeTcpPort();
        // Runs while the socket is pumped. One accepted socket is held at a time; a second arrival
        // would replace it.
        dataListener_.onMessage = [this](int message) {
            if (message == CTCPSocketInt::kConnectionPending) dataAccepted_.reset(dataServer_.Accept());
        };
        dataServer_.AddListener(&dataListener_);
        dataServer_.Open();
        dataServer_.Listen(CInternetAddress(quortest::Loopback(dataPort_), 0), SOMAXCONN, true);
    }

    void TearDown() override {
        for (auto& client : dataClients_) client->Close();
        // The queue is not owned by the fixture, so the limit a Blocker set would otherwise reach
        // into the next test.
        UDownloadQueueManager::GetQueue().SetLimits(0, 0);
        HotlineTransferTest::TearDown();
    }

    // A raw client of the data port, served by a new data peer.
    quortest::PlainClient& DataConnect() {
        // Emptied first, or the wait below could be satisfied by an older socket.
        dataAccepted_.reset();
        // Held by pointer, so references returned earlier stay valid when the vector grows; a test
        // may keep one client while connecting another.
        dataClients_.push_back(std::make_unique<quortest::PlainClient>(dataPort_));
        EXPECT_TRUE(dataClients_.back()->Connected());
        EXPECT_TRUE(quortest::PumpUntil(dataServer_, [this] { return dataAccepted_ != nullptr; }));
        const StringMap attributes{{"protocol", "hotlinedata"}, {"port", std::to_string(dataPort_)}};
        UHotline::CHotlineDataPeer::Launch(
            std::make_unique<UHotline::CHotlineDataPeer>(attributes, std::move(dataAccepted_)));
        return *dataClients_.back();
    }

    // Also true for a message logged before the call, so a text proves something only the first
    // time a test waits for it.
    bool Logged(const std::string& message) {
        return WaitUntil([&] { return !recorder().WithMessage(message).empty(); });
    }

    // Sends a request and returns the reply with its own ID, giving up after 20 transactions or at
    // the end of the stream. Server messages read on the way are dropped, so a test that expects
    // one must not call this in between.
    Received Ask(User& user, std::uint16_t type, const Fields& fields) {
        const std::uint32_t id = ++lastID_;
        user.client.Send(Transaction(type, id, fields));
        for (int n = 0; n < 20; ++n) {
            Received task = ReadTransaction(user.client);
            if (!task.complete || (task.flags == 1 && task.id == id)) return task;
        }
        return {};
    }

    // Puts a download in the table without a client request, for an item in the root. With options
    // 1 the bytes arrive bare, without the flattened header, which lets tests compare them
    // directly.
    std::uint32_t RegisterDownload(const User& user, const std::string& name, std::uint8_t kind,
                                   std::uint8_t options = 0) {
        return UHotline::AddTransfer(kind, user.slot, kLoopbackIP, CHotlinePath(), CHotlineResume({}), name,
                                     UHotline::kTransferDownload, options, 0);
    }

    // Holds the queue's one place until released.
    struct Blocker {
        // waker is declared before slot, so it exists when its address is passed here. The same
        // slot and the ID 1 are what Release later uses to give the place back.
        Blocker() : slot(USlotManager::CreateSlot(MakeFourCharCode("test"), &waker)) {
            UDownloadQueueManager::GetQueue().SetLimits(1, 0);
            UDownloadQueueManager::AppendToQueue(slot, slot, 1);
        }
        // Gives the place back even when an assertion ends the test early, and before the slot it
        // was taken for is deleted.
        ~Blocker() {
            Release();
            USlotManager::DeleteSlot(slot);
        }
        void Release() { UDownloadQueueManager::QueueEntryCompleted(slot, 1); }
        NoWaker waker;
        const std::uint32_t slot;
    };

    static bool QueueHolds(std::uint32_t userSlot) {
        for (const auto& entry : UDownloadQueueManager::GetQueue().GetEntries())
            if (entry.userSlotID == userSlot) return true;
        return false;
    }

    std::uint16_t dataPort_ = 0;
    CTCPSocket dataServer_;
    quortest::SocketRecorder dataListener_;
    std::unique_ptr<CTCPSocketInt> dataAccepted_;
    std::vector<std::unique_ptr<quortest::PlainClient>> dataClients_;
    std::uint32_t lastID_ = 100;
};

TEST_F(HotlineDataServerTest, TheBannerIsItsBytesAloneAndEveryRequestSharesOneCopy) {
    const std::string bytes = "\xFF\xD8 a banner of some bytes \x00\x01" + std::string(70000, 'b');
    banner_ = {"http://banner.example/", "banner.JPG", bytes};
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");

    std::vector<std::uint32_t> references;
    for (int n = 0; n < 3; ++n) {
        Received reply = Ask(admin, 212, {});
        ASSERT_EQ(reply.error, 0u);
        EXPECT_EQ(Number(reply.fields.at(108)), bytes.size());
        references.push_back(Number(reply.fields.at(107)));
    }
    EXPECT_NE(references[0], references[1]);
    // Taking two references straight from the table exposes the stored pointers; the third is left
    // for the connection below, as a reference can be taken once.
    const auto first = UHotline::GrabTransfer(kLoopbackIP, references[0]);
    const auto second = UHotline::GrabTransfer(kLoopbackIP, references[1]);
    ASSERT_TRUE(first.banner);
    EXPECT_EQ(first.banner.get(), second.banner.get()) << "each request stored a copy of its own";
    EXPECT_EQ(first.userSlot, UHotline::kNoTransferUser);

    quortest::PlainClient& data = DataConnect();
    data.Send(TransferHello(references[2]));
    // Asks for one byte too many, so a header or trailing byte would make the comparison fail.
    EXPECT_EQ(data.Receive(bytes.size() + 1), bytes);
}

TEST_F(HotlineDataServerTest, NoBannerFileIsAnErrorReply) {
    banner_ = {"http://banner.example/", "", ""};
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");
    Received reply = Ask(admin, 212, {});
    EXPECT_EQ(reply.error, 1u);
    EXPECT_EQ(reply.fields[100], "No banners on this server");
}

TEST_F(HotlineDataServerTest, ABadHelloOrAForeignReferenceEndsTheConnectionUntold) {
    tree_->AddFile("ten.bin", "0123456789");
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");

    DataConnect().Send("HTXX" + Word32(0) + std::string(6, '\0'));
    EXPECT_TRUE(Logged("Wrong magic"));

    const std::uint32_t foreign = UHotline::AddBannerTransfer(admin.slot, kOtherIP, std::make_shared<std::string>("x"));
    DataConnect().Send(TransferHello(foreign));
    EXPECT_TRUE(Logged("Wrong IP for transfer"));
    EXPECT_EQ(UHotline::GetTransferSize(foreign).first, 0u) << "the entry stays for its own client";

    const std::uint32_t used = RegisterDownload(admin, "ten.bin", UHotline::kTransferKindFile, 1);
    quortest::PlainClient& first = DataConnect();
    first.Send(TransferHello(used));
    EXPECT_EQ(first.Receive(10), "0123456789");
    // The first connection took the entry out of the table, so its reference is unknown now even
    // though the client has not closed that connection.
    DataConnect().Send(TransferHello(used));
    EXPECT_TRUE(Logged("No such ID found"));

    // None of it reached the user's connection: the next reply is the next thing it reads.
    admin.client.Send(Transaction(500, 77, {}));
    // Read directly, since Ask would skip a stray message and hide it.
    Received next = ReadTransaction(admin.client);
    EXPECT_EQ(next.id, 77u);
}

TEST_F(HotlineDataServerTest, AnItemThatChangedKindFailsAsAServerMessage) {
    tree_->AddFile("was-file", "bytes");
    tree_->AddFolder("was-folder");
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");
    const std::uint32_t file = RegisterDownload(admin, "was-file", UHotline::kTransferKindFile);
    const std::uint32_t folder = RegisterDownload(admin, "was-folder", UHotline::kTransferKindFolder);
    // Kinds are swapped after registration, so the mismatch can be found only when the connection
    // comes.
    fs::remove(tree_->Path("was-file"));
    fs::create_directory(tree_->Path("was-file"));
    fs::remove(tree_->Path("was-folder"));
    tree_->AddFile("was-folder", "now a file");

    const struct {
        std::uint32_t reference;
        const char* text;
    } cases[] = {{file, "Underlying file system item type changed and is now a folder"},
                 {folder, "Underlying file system item type changed and is now a file"}};
    for (const auto& c : cases) {
        DataConnect().Send(TransferHello(c.reference));
        Received message = NextOfType(admin.client, 104);
        EXPECT_EQ(message.fields[101], c.text);
    }
    EXPECT_TRUE(WaitUntil([&] { return !QueueHolds(admin.slot); })) << "queue entry left behind";
}

TEST_F(HotlineDataServerTest, AWaitingDownloadIsToldItsPlaceThenStarts) {
    tree_->AddFile("queued.bin", "queued bytes");
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");
    // Must stand before the download connects, or the download would take the free place and never
    // wait.
    Blocker blocker;
    const std::uint32_t reference = RegisterDownload(admin, "queued.bin", UHotline::kTransferKindFile, 1);
    quortest::PlainClient& data = DataConnect();
    data.Send(TransferHello(reference));

    Received place = NextOfType(admin.client, 211);
    EXPECT_EQ(place.fields[107], Word32(reference));
    // The running Blocker is not counted: the first one waiting is at place 1.
    EXPECT_EQ(Number(place.fields[116]), 1u);
    blocker.Release();
    EXPECT_EQ(data.Receive(12), "queued bytes");
}

TEST_F(HotlineDataServerTest, AUserLeavingEndsItsWaitingDownload) {
    tree_->AddFile("queued.bin", "queued bytes");
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");
    Blocker blocker;
    const std::uint32_t reference = RegisterDownload(admin, "queued.bin", UHotline::kTransferKindFile, 1);
    DataConnect().Send(TransferHello(reference));
    // Waits until the download is queued; closing earlier would test a user who left before there
    // was anything to end.
    EXPECT_EQ(NextOfType(admin.client, 211).type, 211u);
    clients_.front()->Close();
    EXPECT_TRUE(Logged("User left"));
    EXPECT_TRUE(WaitUntil([&] { return !QueueHolds(admin.slot); }));
}

TEST_F(HotlineDataServerTest, AnUploadsPartialFileIsMadeWhenItsConnectionComes) {
    tree_->AddFolder("Uploads");
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");
    const std::uint32_t reference =
        UHotline::AddTransfer(UHotline::kTransferKindFile, admin.slot, kLoopbackIP, CHotlinePath({"Uploads"}),
                              CHotlineResume({}), "new.bin", UHotline::kTransferUpload, 0, 0);
    EXPECT_TRUE(fs::is_empty(tree_->Path("Uploads")));

    quortest::PlainClient& data = DataConnect();
    // The hello of an upload is followed by two more bytes. The file itself is held back, so the
    // partial file seen next owes nothing to its contents.
    data.Send(TransferHello(reference) + Word16(0));
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(tree_->Path("Uploads\\new.bin.ilc")); }));
    // A flattened file of its INFO fork alone completes the upload.
    const std::string info = "AMAC" + std::string("TEXTttxt") + std::string(56, '\0') + Word16(0) + Word16(0) + Word16(0);
    data.Send("FILP" + Word16(1) + std::string(16, '\0') + Word16(1) + ForkHeader("INFO", info.size()) + info);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(tree_->Path("Uploads\\new.bin")); }));
}

TEST_F(HotlineDataServerTest, AFileAskedForOnTheClientConnectionMovesByteForByteBothWays) {
    std::string content(700000, '\0');
    // Steps by 7 and shifts by one more each 251 bytes, so the pattern does not repeat every 256:
    // byte 0 is 0, byte 256 is 1 and byte 262144 is 20. A piece sent twice or out of place changes
    // the comparison.
    for (std::size_t at = 0; at < content.size(); ++at) content[at] = static_cast<char>(at * 7 + at / 251);
    tree_->AddFile("song.bin", content);
    tree_->AddSideFile("song.bin", quortest::SideFileContent{0, 0, "", "RSRC"});
    tree_->AddFolder("Uploads");
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");

    Received download = Ask(admin, 202, {{201, "song.bin"}});
    ASSERT_EQ(download.error, 0u) << download.fields[100];
    // All the connection carries: FILP, INFO with "song.bin", the two forks behind their headers.
    EXPECT_EQ(Number(download.fields[108]), 24 + 16 + 74 + 8 + 16 + content.size() + 16 + 4);
    quortest::PlainClient& fetch = DataConnect();
    fetch.Send(TransferHello(Read32(download.fields[107], 0)));
    Client reader(fetch);
    const auto forks = ReadFlattenedFile(reader);
    ASSERT_EQ(forks.count("DATA"), 1u);
    // Compared inside EXPECT_TRUE to keep a failure from printing 700000 bytes.
    EXPECT_TRUE(forks.at("DATA") == content) << "data fork differs";
    EXPECT_EQ(forks.at("MACR"), "RSRC");
    fetch.Close();

    const std::string sent = FlattenedFile("TEXTttxt", content, "back");
    Received upload = Ask(admin, 203, {{201, "up.bin"}, {202, PathField({"Uploads"})}, {108, Word32(sent.size())}});
    ASSERT_EQ(upload.error, 0u) << upload.fields[100];
    quortest::PlainClient& put = DataConnect();
    put.Send(TransferHello(Read32(upload.fields[107], 0)) + Word16(0) + sent);
    // The server is expected to close once it has the upload; the final name and the removal of
    // the progress record are waited for separately, as either may come later.
    EXPECT_TRUE(put.SeesClose());
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(tree_->Path("Uploads\\up.bin")); }));
    EXPECT_TRUE(quortest::ReadFileBytes(tree_->Path("Uploads\\up.bin")) == content) << "upload differs";
    EXPECT_TRUE(WaitUntil([&] { return UFileTransferPeerManager::GetTransfers(admin.slot).empty(); }))
        << "a progress record left behind";
}

}  // namespace
}  // namespace quortest::hotlinepeer
