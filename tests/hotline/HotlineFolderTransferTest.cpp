// Folder transfers over a file-transfer connection, read and written here
// from the wire format alone: a download offered item by item to a client
// that sends, resumes or skips, exactly as many headers as the
// registration counted; an upload made item by item on disk, resumed after
// a cut, never writing over what is there, and refusing names that would
// reach past their folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hotline/HotlineBytes.h"
#include "hotline/HotlineDataPeer.h"
#include "hotline/HotlineFolderReceiver.h"
#include "hotline/HotlineFolderSender.h"
#include "hotline/HotlineTransfer.h"
#include "hotline/TransferRegistry.h"
#include "kernel/net/TCPSocketInt.h"
#include "kernel/object/Shared.h"
#include "ns/OpenMode.h"
#include "tests/hotline/HotlineTestBytes.h"
#include "tests/hotline/HotlineTransferFixture.h"
#include "tests/hotline/TransferConnections.h"
#include "tests/ns/support/FixtureTree.h"
#include "tests/ns/support/ItemTestSupport.h"
#include "tests/ns/transfer/FakeTransferCredits.h"
#include "tests/ns/transfer/RemoteParty.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace quortest;
using hltest::MemoryConnection;
using UHotline::ToBytes;

constexpr std::uint32_t kText = FourCharCode("TEXT");
constexpr std::uint32_t kTtxt = FourCharCode("ttxt");
constexpr char kNotAllowed[] = "You are not allowed to upload an item with this name.";

std::uint16_t Word16At(const std::string& bytes, std::size_t at) { return UHotline::ReadBigEndian16(bytes.data() + at); }
std::uint32_t Word32At(const std::string& bytes, std::size_t at) { return UHotline::ReadBigEndian32(bytes.data() + at); }
// Answers on the wire are such two-byte words. From a client, 1 takes a file whole, 2 asks for the
// rest of it, and 3 enters a folder or skips a file; the server answers the items of an upload
// with 1, 2 and 3 too.
std::string Word(std::uint16_t value) { return ToBytes(value); }

using Names = std::vector<std::string>;

// Gives the failure's text so that a test can compare it in one line. When nothing is thrown the
// result is a text that no expected message equals, so a missing failure is reported like a wrong
// one.
std::string FailureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "(no failure)";
}

// A folder item header as a client writes it.
std::string ItemHeader(std::uint16_t type, const Names& names) {
    // The length word counts the body without itself. Each name has a zero byte and a two-byte
    // length before it, so the single name Music gives a body of 2 + 2 + 3 + 5 = 12 bytes and a
    // header of 14.
    std::string body = Word(type) + Word(static_cast<std::uint16_t>(names.size()));
    for (const std::string& name : names) body += '\0' + Word(static_cast<std::uint16_t>(name.size())) + name;
    return Word(static_cast<std::uint16_t>(body.size())) + body;
}

std::string ForkBytes(const char* type, const std::string& bytes) {
    return std::string(type) + std::string(8, '\0') + ToBytes(static_cast<std::uint32_t>(bytes.size())) + bytes;
}

// A flattened file as a client uploads it, name and comment empty.
std::string Flattened(const std::string& data, const std::string& resource = {}) {
    // Twelve bytes of codes and 56 zeros reach offset 68, and the three zero words are the name
    // script, the name length and the comment length: 74 bytes, the whole info block when both
    // texts are empty.
    const std::string info = "AMAC" + ToBytes(kText) + ToBytes(kTtxt) + std::string(56, '\0') + Word(0) + Word(0) +
                             Word(0);
    return "FILP" + Word(1) + std::string(16, '\0') + Word(3) + ForkBytes("INFO", info) + ForkBytes("DATA", data) +
           ForkBytes("MACR", resource);
}

// A file item of an upload after the server's answer 1 or 2: its byte
// count (which the server does not read), then the file.
std::string FileBlock(const std::string& flattened) {
    return ToBytes(static_cast<std::uint32_t>(flattened.size())) + flattened;
}

// The forks of a flattened file as a client reads it, by type.
std::map<std::string, std::string> ForksOf(const std::string& file) {
    // Stays empty if the file header is wrong. INFO is among the entries, and of two forks with
    // one type the later one replaces the first.
    std::map<std::string, std::string> forks;
    if (file.size() < 24 || file.compare(0, 4, "FILP") != 0) return forks;
    std::size_t at = 24;
    for (std::uint16_t n = Word16At(file, 22); n > 0 && at + 16 <= file.size(); --n) {
        const std::uint32_t size = Word32At(file, at + 12);
        forks[file.substr(at, 4)] = file.substr(at + 16, size);
        at += 16 + size;
    }
    // at lands on the end of the file only if the sizes in the fork headers add up. Bytes left
    // over or a fork cut short leave this extra entry, which the tests look for.
    if (at != file.size()) forks["(length)"] = "differs";
    return forks;
}

std::string ResumeBlock(std::uint32_t data, std::uint32_t resource) {
    std::string resume;
    UHotline::CHotlineResume({{UHotline::CHotlineResume::kDataFork, data},
                              {UHotline::CHotlineResume::kResourceFork, resource}})
        .Serialize(resume);
    return Word(static_cast<std::uint16_t>(resume.size())) + resume;
}

std::string Joined(const Names& names) {
    std::string path;
    for (const std::string& name : names) path += (path.empty() ? "" : "\\") + name;
    return path;
}

// ---- The client of a download, on a thread of its own over loopback

struct Offer {
    std::uint16_t type = 0;
    Names names;
};

// What the client answers an offer: the action word, and for 2 the resume block.
using Policy = std::function<std::string(const Offer&)>;

class DownloadClient {
public:
    explicit DownloadClient(PlainClient& client) : client_(client) {}

    // Reads items offers, answering each; then, with expectClose, sees the
    // server close with nothing more sent.
    void Run(std::size_t items, const Policy& policy, bool expectClose = true) {
        // Each turn is one exchange: read a header, answer it, and, if the answer asked for a
        // file, read the file and send the trailer. What goes wrong is collected in failures, so
        // that the test's own thread can report it later.
        for (std::size_t n = 0; n < items; ++n) {
            const std::string length = Take(2);
            if (length.size() < 2) return failures.push_back("the server stopped after " + std::to_string(n));
            const std::string body = Take(Word16At(length, 0));
            Offer offer{Word16At(body, 0), {}};
            // Names start behind the type and the count. Each takes a zero byte, a length at at +
            // 1 and its characters at at + 3, so for the two names a and b the position goes 4, 8,
            // 12 and must end on the body's length.
            std::size_t at = 4;
            for (std::uint16_t name = Word16At(body, 2); name > 0; --name) {
                offer.names.push_back(body.substr(at + 3, Word16At(body, at + 1)));
                at += 3 + Word16At(body, at + 1);
            }
            if (at != body.size()) failures.push_back("header length of " + Joined(offer.names));
            offers.push_back(offer);
            const std::string answer = policy(offer);
            client_.Send(answer);
            const std::uint16_t action = Word16At(answer, 0);
            // Only a file answered with 1 or 2 is followed by a file block; after 0 or 3, and
            // after a folder, the next thing to read is another header.
            if (offer.type != 0 || (action != 1 && action != 2)) continue;
            const std::string count = Take(4);
            if (count.size() < 4) return failures.push_back("no file block");
            files[Joined(offer.names)] = Take(Word32At(count, 0));
            client_.Send(Word(0));  // the trailer
        }
        // When the close is expected, a header beyond the agreed number shows up here as a
        // failure. With expectClose false only bytes already taken from the socket are looked at,
        // and the caller closes the connection.
        if (!buffer_.empty() || (expectClose && !client_.SeesClose())) failures.push_back("more than the items counted");
    }

    std::vector<Offer> offers;
    std::map<std::string, std::string> files;
    std::vector<std::string> failures;

private:
    // Receive may give less than asked, so this goes on until n bytes are there. An empty answer
    // ends it early, and the result is then shorter than n, which is how Run notices that the
    // server stopped.
    std::string Take(std::size_t n) {
        while (buffer_.size() < n) {
            const std::string more = client_.Receive(n - buffer_.size());
            if (more.empty()) break;
            buffer_ += more;
        }
        std::string taken = buffer_.substr(0, n);
        buffer_.erase(0, taken.size());
        return taken;
    }

    PlainClient& client_;
    std::string buffer_;
};

using hltest::ClientThread;

class HotlineFolderTransferTest : public RecordingLogTest {
protected:
    FolderPtr Root() { return FolderAt(tree_.Root(), permissions_.Get()); }
    FolderPtr FolderOf(const std::string& relative) {
        FolderPtr folder = Root();
        std::string rest = relative;
        while (!rest.empty()) {
            const std::size_t cut = rest.find('\\');
            folder = ChildFolder(*folder, rest.substr(0, cut));
            rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
        }
        return folder;
    }
    std::string DataOf(const std::string& relative) { return ReadFileBytes(tree_.Path(relative)); }
    std::string ResourceOf(const std::string& folder, const std::string& name) {
        CSharedPtr<UNS::CFile> file = ChildFile(*FolderOf(folder), name);
        CSharedPtr<UNS::CStream> stream(file->OpenResourceFork(UNS::kOpenIn | UNS::kOpenBinary));
        std::string bytes(static_cast<std::size_t>(stream->GetSize()), '\0');
        std::uint64_t count = bytes.size();
        if (count != 0) stream->Read(count, bytes.data());
        bytes.resize(static_cast<std::size_t>(count));
        return bytes;
    }
    // Entries of a folder on disk, side files aside.
    std::set<std::string> EntriesOf(const std::string& relative) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(tree_.Path(relative))) {
            const std::string name = entry.path().filename().string();
            if (name != ".AppleDouble") names.insert(name);
        }
        return names;
    }

    // The registration's count, as the client was told it.
    void Register(const std::string& folder, hltest::TestConnectionBase& connection) {
        // The count includes the folder itself, so the client expects one header less: the Share
        // tree counts 7 and gives 6. It is a snapshot and has to be taken before SendFolder, which
        // goes by this number even when the tree has grown since.
        connection.transfer.count = UHotline::ComputeItemSize(*FolderOf(folder), 0).second;
    }

    FixtureTree tree_;
    CSharedPtr<UNS::CPermissions> permissions_ = MakePermissions();
    FakeTransferCredits credits_;
    MemoryConnection connection_;
};


// Share: readme.txt, Music\song.mp3 (with a resource fork), Music\Live\concert.bin, Empty.
class HotlineFolderDownloadTest : public HotlineFolderTransferTest {
protected:
    void SetUp() override {
        // AddFile makes the folders on the way, so only Empty needs a call of its own.
        tree_.AddFile("Share\\readme.txt", readme_);
        tree_.AddFile("Share\\Music\\song.mp3", song_);
        tree_.AddSideFile("Share\\Music\\song.mp3", FourCharCode("MPG3"), FourCharCode("SCPL"), "a song", songResource_);
        tree_.AddFile("Share\\Music\\Live\\concert.bin", concert_);
        tree_.AddFolder("Share\\Empty");
    }

    // The download of the folder at relative over loopback, the client
    // reading as many items as the registration counted.
    DownloadClient Download(const std::string& relative, const Policy& policy) {
        Register(relative, socket_);
        DownloadClient client(socket_.Client());
        const std::size_t items = socket_.transfer.count - 1;
        {
            // The sender runs on the test's thread and the reader on another. Leaving the block
            // ends the reader's thread before client is looked at.
            ClientThread thread([&] { client.Run(items, policy); });
            try {
                UHotline::SendFolder(socket_, *FolderOf(relative));
            } catch (const std::exception& error) {
                ADD_FAILURE() << "the server failed: " << error.what();
            }
            // Run ends by waiting for the server to close, so this has to happen inside the block,
            // and after a failed walk too; otherwise the reader would go on waiting.
            socket_.Socket().Close(false);
        }
        for (const std::string& failure : client.failures) ADD_FAILURE() << failure;
        return client;
    }

    static std::string EnterFoldersAnd(const std::string& fileAnswer, const Offer& offer) {
        // 3 means two things: a folder is entered, a file is skipped. Giving folders 3 leaves the
        // answer for files as the one thing a test chooses.
        return offer.type == 1 ? Word(3) : fileAnswer;
    }

    static std::set<std::pair<std::uint16_t, std::string>> OffersOf(const DownloadClient& client) {
        // A set, because the order of siblings is the listing's. Duplicates would vanish in it,
        // but the client reads exactly as many headers as were counted, so a repeated offer leaves
        // another item missing and the comparison still fails.
        std::set<std::pair<std::uint16_t, std::string>> offers;
        for (const Offer& offer : client.offers) offers.emplace(offer.type, Joined(offer.names));
        return offers;
    }

    const std::set<std::pair<std::uint16_t, std::string>> shareOffers_{
        {0, "readme.txt"},   {1, "Music"}, {0, "Music\\song.mp3"}, {1, "Music\\Live"},
        {0, "Music\\Live\\concert.bin"}, {1, "Empty"}};
    const std::string readme_ = "read me first";
    const std::string song_ = PatternBytes(300000);
    const std::string songResource_ = PatternBytes(700, 2);
    const std::string concert_ = PatternBytes(5000, 3);
    hltest::SocketConnection socket_;
};

TEST_F(HotlineFolderDownloadTest, EveryItemIsOfferedAndEachFileSentWhole) {
    const DownloadClient client = Download("Share", [](const Offer& offer) { return EnterFoldersAnd(Word(1), offer); });
    EXPECT_EQ(OffersOf(client), shareOffers_);
    // Depth first: a folder's header before its contents.
    std::map<std::string, std::size_t> at;
    for (std::size_t n = 0; n < client.offers.size(); ++n) at[Joined(client.offers[n].names)] = n;
    EXPECT_LT(at["Music"], at["Music\\song.mp3"]);
    EXPECT_LT(at["Music\\Live"], at["Music\\Live\\concert.bin"]);

    ASSERT_EQ(client.files.size(), 3u);
    const auto song = ForksOf(client.files.at("Music\\song.mp3"));
    EXPECT_EQ(song.count("(length)"), 0u) << "the byte count is not the file's";
    EXPECT_TRUE(song.at("DATA") == song_);
    EXPECT_TRUE(song.at("MACR") == songResource_);
    EXPECT_EQ(ForksOf(client.files.at("readme.txt")).at("DATA"), readme_);
    EXPECT_TRUE(ForksOf(client.files.at("Music\\Live\\concert.bin")).at("DATA") == concert_);
    // Fork bytes alone, without headers: 13 + 300,000 + 700 + 5,000 = 305,713.
    EXPECT_EQ(socket_.progress, readme_.size() + song_.size() + songResource_.size() + concert_.size());
}

TEST_F(HotlineFolderDownloadTest, ResumedFilesStartAtTheirOffsetsAndSkippedOnesAreNotSent) {
    const DownloadClient client = Download("Share", [](const Offer& offer) {
        const std::string path = Joined(offer.names);
        if (path == "Music\\song.mp3") return Word(2) + ResumeBlock(100000, 200);
        if (path == "readme.txt") return Word(1);
        return Word(path == "Music\\Live\\concert.bin" ? 0 : 3);  // 0 skips like 3
    });
    EXPECT_EQ(OffersOf(client), shareOffers_) << "a skipped item's siblings still come";
    ASSERT_EQ(client.files.size(), 2u);
    const auto song = ForksOf(client.files.at("Music\\song.mp3"));
    EXPECT_EQ(song.count("(length)"), 0u);
    EXPECT_TRUE(song.at("DATA") == song_.substr(100000));
    EXPECT_TRUE(song.at("MACR") == songResource_.substr(200));
    // Two charges for the two forks of the song, 200,000 and 500 bytes, and one of 13 for
    // readme.txt, whose resource fork is empty.
    EXPECT_EQ(credits_.Charges().size(), 3u);
}

// A sub-tree too big for Hotline is left out of its parent's count, with
// the siblings after it, and a tree may grow after its registration: the
// client still gets exactly the headers it was told of, whatever the
// listing's order.
TEST_F(HotlineFolderDownloadTest, TheHeadersSentAreTheItemsCounted) {
    // Resizing makes each file 3 GiB without writing its contents. Two of them are 6 GiB, more
    // than a 32-bit size can hold. A and B are alike, so the result does not hang on which of them
    // is listed first.
    for (const char* folder : {"Big\\A", "Big\\B"}) {
        for (const char* name : {"\\Huge\\h1.bin", "\\Huge\\h2.bin"})
            fs::resize_file(tree_.AddFile(folder + std::string(name)), std::uintmax_t{3} << 30);  // 6 GiB together
    }
    const DownloadClient client = Download("Big", [](const Offer& offer) { return EnterFoldersAnd(Word(3), offer); });
    EXPECT_EQ(client.offers.size(), 2u);

    // A second connection, since Download closed the first. The count is taken before the two late
    // files are added, so the walk finds more than it may offer and has to stop at six headers.
    hltest::SocketConnection grown;
    Register("Share", grown);
    tree_.AddFile("Share\\late.txt", "late");
    tree_.AddFile("Share\\Music\\later.txt", "later");
    DownloadClient reader(grown.Client());
    {
        ClientThread thread([&] { reader.Run(grown.transfer.count - 1, [](const Offer& offer) { return Word(3); }); });
        EXPECT_NO_THROW(UHotline::SendFolder(grown, *FolderOf("Share")));
        grown.Socket().Close(false);
    }
    EXPECT_TRUE(reader.failures.empty()) << reader.failures.front();
    EXPECT_EQ(reader.offers.size(), shareOffers_.size());
}

// A name the code page lacks a character of is listed with '?' in its
// place, and no path reaches such a file, nor any file inside such a
// folder: the count and the walk both leave those files out, and every
// other item still comes.
TEST_F(HotlineFolderDownloadTest, FilesNoPathReachesAreNeitherCountedNorOffered) {
    const std::wstring share = WideText(tree_.Path("Share"));
    WriteFileBytes(share + L"\\lost\u65e5.txt", "lost");
    WriteFileBytes(share + L"\\Music\\lost\u65e5.mp3", "lost");
    ASSERT_TRUE(fs::create_directory(fs::path(share + L"\\Moon\u6708")));
    WriteFileBytes(share + L"\\Moon\u6708\\inside.txt", "inside");
    const DownloadClient client = Download("Share", [](const Offer& offer) { return EnterFoldersAnd(Word(1), offer); });
    // Only the folder adds an offer: it is listed as Moon? and counted, while the file in it and
    // the two lost files are not.
    auto offers = shareOffers_;
    offers.emplace(1, "Moon?");
    EXPECT_EQ(OffersOf(client), offers);
    EXPECT_EQ(client.files.size(), 3u);
    EXPECT_TRUE(ForksOf(client.files.at("Music\\Live\\concert.bin")).at("DATA") == concert_);
}

TEST_F(HotlineFolderDownloadTest, AClientThatGoesMidwayEndsTheWalkAsAConnectionFailure) {
    Register("Share", socket_);
    bool cut = false;
    {
        ClientThread thread([&] {
            PlainClient& client = socket_.Client();
            // Reads one full header and leaves without an answer, so the walk has to fail on the
            // socket and not on something the client said.
            const std::string first = client.Receive(2);
            if (first.size() == 2) client.Receive(Word16At(first, 0));
            client.Close();
            cut = true;
        });
        try {
            UHotline::SendFolder(socket_, *FolderOf("Share"));
            ADD_FAILURE() << "the walk went on";
        } catch (const CTCPSocketInt::tcpsocket_error&) {
        }
    }
    EXPECT_TRUE(cut);
}

// ---- In memory: the exact bytes, and what ends a download

TEST_F(HotlineFolderTransferTest, HeadersNameThePathBelowTheTransfersFolder) {
    tree_.AddFile("Top\\a\\b");
    Register("Top", connection_);
    // The first 3 enters a, the second skips b. The header lengths are 4 + 3 + 1 = 8 and, with two
    // names, 12. The path starts below Top, which appears in neither header.
    connection_.received = Word(3) + Word(3);
    UHotline::SendFolder(connection_, *FolderOf("Top"));
    EXPECT_EQ(hltest::Hex(connection_.sent), hltest::Hex(hltest::Bytes("0008 0001 0001 000001 61") +
                                                         hltest::Bytes("000C 0000 0002 000001 61 000001 62")));
    EXPECT_EQ(connection_.writes.size(), 2u) << "one write a header";
}

// Every wait for the client costs the same: the trailer of a file is
// awaited together with the answer to the next header, written before it.
TEST_F(HotlineFolderTransferTest, AFilesTrailerIsAwaitedWithTheNextAnswer) {
    tree_.AddFile("Top\\a.txt", "alpha");
    tree_.AddFile("Top\\b.txt", "beta");
    Register("Top", connection_);
    connection_.received = Word(1) + Word(0) + Word(1) + Word(0);
    UHotline::SendFolder(connection_, *FolderOf("Top"));
    // First comes the answer for one file, then 4 bytes for its trailer and the answer for the
    // other together. The entries add up to 12 though only 8 bytes arrive, because the two reads
    // of 2 that follow take what the 4 waited for. The last 2 is the second file's trailer.
    EXPECT_EQ(connection_.waits, (std::vector<std::uint32_t>{2, 4, 2, 2, 2}));
    EXPECT_EQ(connection_.received, "") << "the last file's trailer is taken too";
}

TEST_F(HotlineFolderTransferTest, AFolderAskedForAsAFileEndsTheTransfer) {
    tree_.AddFolder("Top\\sub");
    const struct {
        std::uint16_t answer;
        const char* failure;
    } cases[] = {
        {1, "Hotline peer wants a folder sent as a file, I don't really know, killing the client"},
        {2, "Hotline peer wants part of a folder sent as a file, I don't really know, killing the client"},
    };
    for (const auto& c : cases) {
        MemoryConnection connection;
        Register("Top", connection);
        // Both answers are followed by a block of 76 bytes. All of it must still be there after
        // the failure, so the server gives up on the answer alone.
        connection.received = Word(c.answer) + ResumeBlock(0, 0);
        try {
            UHotline::SendFolder(connection, *FolderOf("Top"));
            ADD_FAILURE() << c.answer;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.failure);
        }
        EXPECT_EQ(connection.received.size(), 76u) << "no resume block is read for a folder";
    }
}

TEST_F(HotlineFolderTransferTest, FoldersFiftyNamesDownAreOfferedButNotEntered) {
    std::string deep = "Deep";
    // The file lies 52 folders down. The count stops at 51, that is Deep and 50 folders below it,
    // and the folder of level 50 is offered but its contents are not, even though the client
    // answers 3 and so asks to enter.
    for (int level = 1; level <= 52; ++level) deep += "\\d";
    tree_.AddFile(deep + "\\bottom.bin", "12345");
    Register("Deep", connection_);
    EXPECT_EQ(connection_.transfer.count, 51u);
    for (int n = 0; n < 50; ++n) connection_.received += Word(3);
    UHotline::SendFolder(connection_, *FolderOf("Deep"));
    EXPECT_TRUE(connection_.received.empty());
    ASSERT_EQ(connection_.writes.size(), 50u);
    // The last header names the whole path: a name of one character takes 4 bytes, so 50 names
    // give 206 in all.
    EXPECT_EQ(connection_.writes.back(), 2u + 4 + 50 * 4);
}

// ---- Uploads, in memory

class HotlineFolderUploadTest : public HotlineFolderTransferTest {
protected:
    void SetUp() override { tree_.AddFolder("Up"); }

    // Receives until the input ends; what ended it.
    std::string Upload(MemoryConnection& connection, const std::string& input) {
        // An empty result is the good end: ReceiveItems goes on until the input runs out, which
        // appears as client_gone. Other failures give their text, and "returned" would mean that
        // it stopped by itself. client_gone is caught first so that the general handler does not
        // take it.
        connection.received = input;
        try {
            UHotline::CHotlineFolderReceiver(connection).ReceiveItems(*FolderOf("Up"));
        } catch (const MemoryConnection::client_gone&) {
            return "";
        } catch (const std::exception& error) {
            return error.what();
        }
        return "returned";
    }

    // The tree of the download tests, as a client uploads it: every file
    // answered with 1.
    std::string TreeUpload() const {
        // A folder comes before what lies in it, since an item in a folder that does not exist is
        // refused. The last item is in Music again, after other folders: the order need not be
        // strictly depth first.
        return ItemHeader(1, {"Music"}) + ItemHeader(1, {"Music", "Live"}) +
               ItemHeader(0, {"Music", "song.mp3"}) + FileBlock(Flattened(song_, songResource_)) +
               ItemHeader(0, {"Music", "Live", "concert.bin"}) + FileBlock(Flattened(concert_)) +
               ItemHeader(0, {"readme.txt"}) + FileBlock(Flattened(readme_)) + ItemHeader(1, {"Empty"}) +
               ItemHeader(0, {"Music", "empty.bin"}) + FileBlock(Flattened(""));
    }

    const std::string readme_ = "read me first";
    const std::string song_ = PatternBytes(600000);
    const std::string songResource_ = PatternBytes(700, 2);
    const std::string concert_ = PatternBytes(5000, 3);
};

TEST_F(HotlineFolderUploadTest, ATreeArrivesByteForByteAndIsNeverWrittenOver) {
    EXPECT_EQ(Upload(connection_, TreeUpload()), "");
    // The first 3 is sent before an item arrives. After that a folder gets 3, and a file gets 1
    // and, once it is in, another 3: two folders, three files, a folder and the empty file bring
    // the answers to 12 words.
    EXPECT_EQ(hltest::Hex(connection_.sent), hltest::Hex(Word(3) + Word(3) + Word(3) + Word(1) + Word(3) + Word(1) +
                                                         Word(3) + Word(1) + Word(3) + Word(3) + Word(1) + Word(3)));
    EXPECT_TRUE(DataOf("Up\\Music\\song.mp3") == song_);
    EXPECT_TRUE(ResourceOf("Up\\Music", "song.mp3") == songResource_);
    EXPECT_EQ(ChildFile(*FolderOf("Up\\Music"), "song.mp3")->GetType(), kText);
    EXPECT_TRUE(DataOf("Up\\Music\\Live\\concert.bin") == concert_);
    EXPECT_EQ(DataOf("Up\\readme.txt"), readme_);
    EXPECT_TRUE(PathExists(tree_.Path("Up\\Music\\empty.bin")));
    EXPECT_EQ(EntriesOf("Up"), (std::set<std::string>{"Empty", "Music", "readme.txt"}));
    EXPECT_EQ(EntriesOf("Up\\Music"), (std::set<std::string>{"Live", "empty.bin", "song.mp3"}));
    EXPECT_TRUE(EntriesOf("Up\\Empty").empty());
    EXPECT_EQ(credits_.Credited(), song_.size() + songResource_.size() + concert_.size() + readme_.size());

    // The same tree again: everything is there, so every item is answered 3.
    MemoryConnection again;
    // Headers only, with no file blocks. That works because files already there are answered with
    // 3; after a 1 the server would take the next header for the start of a file.
    const std::string headers = ItemHeader(1, {"Music"}) + ItemHeader(0, {"Music", "song.mp3"}) +
                                ItemHeader(0, {"readme.txt"}) + ItemHeader(0, {"Music", "Live"});
    EXPECT_EQ(Upload(again, headers), "");
    EXPECT_EQ(hltest::Hex(again.sent), hltest::Hex(Word(3) + Word(3) + Word(3) + Word(3) + Word(3)));
    EXPECT_TRUE(DataOf("Up\\Music\\song.mp3") == song_);
}

TEST_F(HotlineFolderUploadTest, AFileCutMidwayIsResumedByTheNextUpload) {
    // The cut falls after the byte count, 40 bytes of headers, the info block, the data fork's
    // header and 300,000 bytes of data. One whole piece of 262,144 is kept; the other 37,856 bytes
    // are lost and must be sent again.
    const std::string cut = ItemHeader(1, {"Music"}) + ItemHeader(0, {"Music", "song.mp3"}) +
                            FileBlock(Flattened(song_, songResource_)).substr(0, 4 + 40 + 74 + 16 + 300000);
    EXPECT_EQ(Upload(connection_, cut), "");
    EXPECT_TRUE(DataOf("Up\\Music\\song.mp3.ilc") == song_.substr(0, 262144)) << "whole pieces kept";
    EXPECT_FALSE(PathExists(tree_.Path("Up\\Music\\song.mp3")));

    MemoryConnection resumed;
    // The folder is not announced again, as it exists now. The data starts where the partial file
    // ends, and the resource fork is sent whole because the cut came before it: the server's
    // answer is 2 with the offsets 262,144 and 0.
    const std::string rest = ItemHeader(0, {"Music", "song.mp3"}) +
                             FileBlock(Flattened(song_.substr(262144), songResource_));
    EXPECT_EQ(Upload(resumed, rest), "");
    EXPECT_EQ(hltest::Hex(resumed.sent), hltest::Hex(Word(3) + Word(2) + ResumeBlock(262144, 0) + Word(3)));
    EXPECT_EQ(Word16At(resumed.sent, 4), 74u);
    EXPECT_TRUE(DataOf("Up\\Music\\song.mp3") == song_);
    EXPECT_TRUE(ResourceOf("Up\\Music", "song.mp3") == songResource_);
    EXPECT_FALSE(PathExists(tree_.Path("Up\\Music\\song.mp3.ilc")));
}

// Names that would reach past their folder, or that the namespace would
// read as another entry, are refused before anything is made.
TEST_F(HotlineFolderUploadTest, HostileItemNamesAreRefused) {
    // sub and file.txt give the cases something real to pass through: a path that steps back out
    // of an existing folder, and one that treats a file as a folder.
    tree_.AddFolder("Up\\sub");
    tree_.AddFile("Up\\file.txt", "f");
    const struct {
        std::uint16_t type;
        Names names;
        const char* failure;
    } cases[] = {
        {0, {".."}, kNotAllowed},
        {1, {".."}, kNotAllowed},
        {1, {"."}, kNotAllowed},
        {0, {"C:"}, kNotAllowed},
        {1, {"C:"}, kNotAllowed},
        {0, {"a\\b"}, kNotAllowed},
        {1, {"a/b"}, kNotAllowed},
        {0, {"a:b"}, kNotAllowed},
        {1, {"a:b"}, kNotAllowed},
        {0, {"a*b"}, kNotAllowed},
        {0, {""}, kNotAllowed},
        {0, {".hidden"}, kNotAllowed},
        {0, {"Desktop.INI"}, kNotAllowed},
        {1, {"x.LNK"}, kNotAllowed},
        {0, {"..", "escaped.txt"}, kNotAllowed},
        {0, {"sub", "..", "escaped.txt"}, kNotAllowed},
        {1, {"C:", "x"}, kNotAllowed},
        {0, {"missing", "x.txt"}, "No subitems with that name found"},
        {0, {"file.txt", "x.txt"}, "Subitem is not a folder"},
        {0, {}, "No item name?"},
    };
    // Taken before the first case and compared after the last, so a refused item that still left a
    // file or folder behind is seen. Outside must stay empty as well, for names that lead out of
    // the tree.
    const std::set<std::string> root = EntriesOf(""), up = EntriesOf("Up"), sub = EntriesOf("Up\\sub");
    for (const auto& c : cases) {
        MemoryConnection connection;
        EXPECT_EQ(Upload(connection, ItemHeader(c.type, c.names) + FileBlock(Flattened("payload"))), c.failure)
            << Joined(c.names);
        // A refused item gets no answer: only the opening 3 has been sent, although the file's
        // bytes were waiting behind the header.
        EXPECT_EQ(connection.sent, Word(3)) << Joined(c.names);
    }
    EXPECT_EQ(EntriesOf(""), root);
    EXPECT_EQ(EntriesOf("Up"), up);
    EXPECT_EQ(EntriesOf("Up\\sub"), sub);
    EXPECT_TRUE(fs::is_empty(tree_.Outside()));
}

}  // namespace

// ---- The upload folder of a logged-in user

namespace quortest::hotlinepeer {
namespace {

class HotlineUploadFolderTest : public HotlineTransferTest {};

TEST_F(HotlineUploadFolderTest, TheUploadFolderIsFoundOrMadeInTheUsersFolder) {
    tree_->AddFolder("Uploads\\Kept");
    tree_->AddFile("Uploads\\plain.txt", "p");
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");
    const UHotline::CHotlinePath uploads({"Uploads"});

    CSharedPtr<UNS::CFolder> kept(UHotline::OpenUploadFolder(admin.slot, uploads, "Kept"));
    EXPECT_EQ(kept->GetName(), "Kept");
    EXPECT_EQ(FailureOf([&] { CSharedPtr<UNS::CFolder>(UHotline::OpenUploadFolder(admin.slot, uploads, "plain.txt")); }),
              "Upload partial item is not a folder");
    EXPECT_EQ(FailureOf([&] { CSharedPtr<UNS::CFolder>(UHotline::OpenUploadFolder(admin.slot, uploads, "..")); }),
              kNotAllowed);

    hltest::MemoryConnection connection;
    // The folder to fill comes from the transfer's slot, path and name. New does not exist yet, so
    // this run has to make it, while Kept above was found.
    connection.transfer.userSlot = admin.slot;
    connection.transfer.path = uploads;
    connection.transfer.name = "New";
    connection.received = ItemHeader(0, {"one.txt"}) + FileBlock(Flattened("one"));
    EXPECT_THROW(UHotline::ReceiveFolder(connection), hltest::MemoryConnection::client_gone);
    EXPECT_EQ(hltest::Hex(connection.sent), hltest::Hex(Word(3) + Word(1) + Word(3)));
    EXPECT_EQ(ReadFileBytes(tree_->Path("Uploads\\New\\one.txt")), "one");
}

// Over the file-transfer port's own connection: the hello, then the tree
// down and up again.
TEST_F(HotlineUploadFolderTest, AFolderGoesDownAndUpOnTheDataConnection) {
    const std::string song = PatternBytes(400000);
    tree_->AddFile("Share\\Music\\song.mp3", song);
    tree_->AddSideFile("Share\\Music\\song.mp3", kText, kTtxt, "", "RSRC");
    tree_->AddFolder("Share\\Empty");
    tree_->AddFolder("Uploads");
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    const StringMap attributes{{"protocol", "hotlinedata"}};
    // Hands the server end to a data peer, which then owns it, and sends the hello: the tag, the
    // reference, six zero bytes and a zero word, 16 bytes. The reference is what ties this
    // connection to its registration.
    const auto connect = [&](std::uint32_t reference) {
        hltest::LoopbackPair pair = hltest::AcceptLoopback();
        UHotline::CHotlineDataPeer::Launch(std::make_unique<UHotline::CHotlineDataPeer>(attributes, std::move(pair.server)));
        pair.client->Send("HTXF" + ToBytes(reference) + std::string(6, '\0') + Word(0));
        return std::move(pair.client);
    };

    const std::uint32_t download = UHotline::AddTransfer(UHotline::kTransferKindFolder, admin.slot, loopback,
                                                         UHotline::CHotlinePath(), UHotline::CHotlineResume({}), "Share",
                                                         UHotline::kTransferDownload, 0, 0);
    const std::uint32_t items = UHotline::GetTransferSize(download).second - 1;
    // Music, song.mp3 and Empty; the 1 taken off is the folder itself.
    EXPECT_EQ(items, 3u);
    auto reader = connect(download);
    DownloadClient client(*reader);
    // The last argument is false because the test closes this connection itself and does not wait
    // for the server to do it.
    client.Run(items, [](const Offer& offer) { return Word(offer.type == 1 ? 3 : 1); }, false);
    reader->Close();
    EXPECT_TRUE(client.failures.empty()) << client.failures.front();
    ASSERT_EQ(client.files.count("Music\\song.mp3"), 1u);
    EXPECT_TRUE(ForksOf(client.files.at("Music\\song.mp3")).at("DATA") == song);

    const std::uint32_t upload = UHotline::AddTransfer(UHotline::kTransferKindFolder, admin.slot, loopback,
                                                       UHotline::CHotlinePath({"Uploads"}), UHotline::CHotlineResume({}),
                                                       "Share", UHotline::kTransferUpload, 1, 0);
    auto writer = connect(upload);
    EXPECT_EQ(writer->Receive(2), Word(3));
    writer->Send(ItemHeader(1, {"Music"}));
    EXPECT_EQ(writer->Receive(2), Word(3));
    writer->Send(ItemHeader(0, {"Music", "song.mp3"}));
    EXPECT_EQ(writer->Receive(2), Word(1));
    // The bytes are sent back just as they were downloaded, so what the sender writes must be
    // something the receiver reads.
    writer->Send(FileBlock(client.files.at("Music\\song.mp3")));
    // This 3 tells that the file is in. The server works on its own, so checking the disk before
    // it arrives could find an unfinished file.
    EXPECT_EQ(writer->Receive(2), Word(3));
    writer->Close();
    EXPECT_TRUE(quortest::ReadFileBytes(tree_->Path("Uploads\\Share\\Music\\song.mp3")) == song);
}

}  // namespace
}  // namespace quortest::hotlinepeer
