// Files as flattened files over a file-transfer connection, both ways: the
// bytes a download writes and an upload's bytes read into its partial
// file, read and built here from the wire format alone; resume, credits,
// pieces, the completed upload's name, and the failures. In memory first,
// then over a loopback socket.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hotline/FlattenedFile.h"
#include "hotline/HotlineFileReceiver.h"
#include "hotline/HotlineFileSender.h"
#include "hotline/HotlineTransfer.h"
#include "kernel/object/Shared.h"
#include "ns/OpenMode.h"
#include "tests/hotline/HotlineTestBytes.h"
#include "tests/hotline/TransferConnections.h"
#include "tests/ns/support/FixtureTree.h"
#include "tests/ns/support/ItemTestSupport.h"
#include "tests/ns/transfer/FakeTransferCredits.h"
#include "tests/ns/transfer/RemoteParty.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MemoryStream.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace quortest;
using hltest::Bytes;
using hltest::MemoryConnection;
using UHotline::CHotlineResume;
using UHotline::ToBytes;

// FourCharCode packs four characters into the 32-bit codes that the wire carries. The first two
// are the type and creator the fixtures give a file, the third is what a download reports when a
// file has neither, and the last two are the types that head a data fork and a resource fork.
constexpr std::uint32_t kText = FourCharCode("TEXT");
constexpr std::uint32_t kTtxt = FourCharCode("ttxt");
constexpr std::uint32_t kUnknownCode = FourCharCode("????");
constexpr std::uint32_t kData = FourCharCode("DATA");
constexpr std::uint32_t kMacr = FourCharCode("MACR");

// Both readers take a big-endian number at a byte offset and check no bounds, so the caller must
// know that four (or two) bytes stand there.
std::uint32_t Word32At(const std::string& bytes, std::size_t at) { return UHotline::ReadBigEndian32(bytes.data() + at); }
std::uint16_t Word16At(const std::string& bytes, std::size_t at) { return UHotline::ReadBigEndian16(bytes.data() + at); }

struct Fork {
    std::uint32_t type;
    std::string bytes;
    bool operator==(const Fork& other) const { return type == other.type && bytes == other.bytes; }
};

// A flattened file as a client reads it.
struct Flattened {
    // Set only at the end of Parse, so it stays false after each early return, even when some of
    // the other fields are already filled in. Check it before using the rest.
    bool wellFormed = false;
    std::size_t size = 0;  // the bytes it took
    std::uint32_t type = 0, creator = 0, platform = 0, platformFlags = 0;
    std::string name, comment;
    std::vector<Fork> forks;
};

// Walks the layout by fixed offsets: a 24-byte file header with the version at 4 and the fork
// count at 22, a 16-byte INFO header at 24 with its size at 36, the info block at 40, and then the
// other forks one after another. Bytes behind the last fork are not an error here; a test finds
// them by comparing size with what was sent.
Flattened Parse(const std::string& bytes) {
    Flattened file;
    if (bytes.size() < 40 || bytes.compare(0, 4, "FILP") != 0 || Word16At(bytes, 4) != 1 ||
        bytes.compare(24, 4, "INFO") != 0)
        return file;
    const std::uint16_t forkCount = Word16At(bytes, 22);
    const std::uint32_t infoSize = Word32At(bytes, 36);
    if (bytes.size() < 40 + infoSize) return file;
    const std::string info = bytes.substr(40, infoSize);
    file.platform = Word32At(info, 0);
    file.type = Word32At(info, 4);
    file.creator = Word32At(info, 8);
    file.platformFlags = Word32At(info, 16);
    // The name length at 70 moves whatever follows it: the name starts at 72, the comment length
    // at 72 + nameLength, the comment itself at 74 + nameLength. With the nine characters of
    // empty.txt the comment length is at 81 and the comment at 83.
    const std::uint16_t nameLength = Word16At(info, 70);
    file.name = info.substr(72, nameLength);
    const std::uint16_t commentLength = Word16At(info, 72 + nameLength);
    file.comment = info.substr(74 + nameLength, commentLength);
    if (infoSize != 74u + nameLength + commentLength) return file;
    std::size_t at = 40 + infoSize;
    // The count in the file header includes INFO, which is already read, hence the start at 1: a
    // count of 3 leaves two forks. Each turn first makes sure the fork's header is there and then
    // the bytes it announces.
    for (int n = 1; n < forkCount; ++n) {
        if (bytes.size() < at + 16) return file;
        const std::uint32_t size = Word32At(bytes, at + 12);
        if (bytes.size() < at + 16 + size) return file;
        file.forks.push_back({Word32At(bytes, at), bytes.substr(at + 16, size)});
        at += 16 + size;
    }
    file.size = at;
    file.wellFormed = true;
    return file;
}

// What a client uploads, from the wire format alone. infoSize 0: the real one.
struct Upload {
    // The defaults describe a small valid upload, so a test changes just what it is about.
    std::uint32_t type = kText, creator = kTtxt;
    std::string name = "upload.bin", comment;
    std::vector<Fork> forks;
    int forkCount = -1;  // -1: INFO and the forks
    // An override changes only the number in the INFO header. The block behind it keeps its real
    // length, which lets a test send a size that contradicts the contents.
    std::uint32_t infoSize = 0;
    std::uint16_t nameScript = 0;

    std::string Bytes() const {
        const auto count = static_cast<std::uint16_t>(forkCount >= 0 ? forkCount : forks.size() + 1);
        const std::uint32_t size = infoSize != 0 ? infoSize : std::uint32_t(74 + name.size() + comment.size());
        std::string bytes = "FILP" + ToBytes(std::uint16_t{1}) + std::string(16, '\0') + ToBytes(count);
        bytes += "INFO" + std::string(8, '\0') + ToBytes(size);
        bytes += "AMAC" + ToBytes(type) + ToBytes(creator) + std::string(4, '\0') + ToBytes(std::uint32_t{0x100});
        // Twenty bytes are already in the block; 48 zeros bring it to 68, where the script stands,
        // and the name length then lands on 70, where Parse looks for it.
        bytes += std::string(32 + 16, '\0') + ToBytes(nameScript);
        bytes += ToBytes(std::uint16_t(name.size())) + name + ToBytes(std::uint16_t(comment.size())) + comment;
        for (const Fork& fork : forks)
            bytes += ToBytes(fork.type) + std::string(8, '\0') + ToBytes(std::uint32_t(fork.bytes.size())) + fork.bytes;
        return bytes;
    }
};

// Reads from the start whatever the stream's position was. The string is cut to the value count
// has after Read, so if Read lowers it for a short read, the result is shorter and not padded with
// zeros.
std::string ReadAll(UNS::CStream& stream) {
    std::string bytes(static_cast<std::size_t>(stream.GetSize()), '\0');
    std::uint64_t count = bytes.size();
    stream.Seek(0, 0);
    if (count != 0) stream.Read(count, bytes.data());
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
}

class HotlineFileTransferTest : public RecordingLogTest {
protected:
    FolderPtr Root() { return FolderAt(tree_.Root(), permissions_.Get()); }
    CSharedPtr<UNS::CFile> File(const std::string& name) { return ChildFile(*Root(), name); }
    bool Exists(const std::string& name) { return PathExists(tree_.Path(name)); }
    // Reads the disk directly, without the namespace, so the check of the data fork does not
    // depend on the file classes. The resource fork is not in that file, so ResourceOf has to open
    // it through the file object.
    std::string DataOf(const std::string& name) { return ReadFileBytes(tree_.Path(name)); }
    std::string ResourceOf(const std::string& name) {
        CSharedPtr<UNS::CStream> stream(File(name)->OpenResourceFork(UNS::kOpenIn | UNS::kOpenBinary));
        return ReadAll(*stream);
    }

    // The temporary that File returns lives until the full expression ends, so the file object
    // stays valid for the whole transfer. Receive relies on the same rule.
    void Send(const std::string& name, const CHotlineResume::Forks& resume = {}, bool totalFirst = false) {
        UHotline::SendFlattenedFile(connection_, *File(name), CHotlineResume(resume), totalFirst);
    }
    void Receive(const std::string& partialName) {
        UHotline::ReceiveFlattenedFile(connection_, *File(partialName));
    }

    FixtureTree tree_;
    CSharedPtr<UNS::CPermissions> permissions_ = MakePermissions();
    // Nothing passes this object to the transfer, yet it records the charges, refunds and credits
    // that the transfer makes, so it has to be alive while one runs.
    FakeTransferCredits credits_;
    MemoryConnection connection_;
};

// ---- Downloads

TEST_F(HotlineFileTransferTest, EmptyFileWithoutSideFileSendsEmptyForks) {
    // With no side file there is no stored type or creator, so both are sent as question marks.
    // Both fork headers still go out, each with size 0, and nothing is charged for them.
    tree_.AddFile("empty.txt");
    Send("empty.txt");
    const Flattened file = Parse(connection_.sent);
    ASSERT_TRUE(file.wellFormed);
    EXPECT_EQ(file.size, connection_.sent.size());
    EXPECT_EQ(file.name, "empty.txt");
    EXPECT_EQ(file.type, kUnknownCode);
    EXPECT_EQ(file.creator, kUnknownCode);
    EXPECT_EQ(file.platform, FourCharCode("AMAC"));
    EXPECT_EQ(file.platformFlags, 0x100u);
    EXPECT_EQ(file.forks, (std::vector<Fork>{{kData, ""}, {kMacr, ""}}));
    EXPECT_EQ(connection_.sent.size(), 24u + 16 + 74 + 9 + 16 + 16);
    EXPECT_TRUE(credits_.Charges().empty());
}

TEST_F(HotlineFileTransferTest, TotalFirstPrecedesTheFileWithItsSize) {
    tree_.AddFile("empty.txt");
    Send("empty.txt", {}, true);
    ASSERT_GE(connection_.sent.size(), 4u);
    // The total is 155 and leaves out its own four bytes, which is why the parsed size plus 4 must
    // equal what was sent, 159 bytes.
    EXPECT_EQ(Word32At(connection_.sent, 0), 24u + 16 + 74 + 9 + 12 + 4 + 16);
    const Flattened file = Parse(connection_.sent.substr(4));
    EXPECT_TRUE(file.wellFormed);
    EXPECT_EQ(file.size + 4, connection_.sent.size());
}

// A client waits for each write behind the one before, so a file that fits
// in one piece goes out in one write, whatever its forks hold.
TEST_F(HotlineFileTransferTest, FileOfOnePieceGoesOutInOneWrite) {
    struct Case {
        const char* name;
        std::string data, resource;
    };
    const std::vector<Case> cases{{"empty.bin", "", ""}, {"data.bin", PatternBytes(4096), ""},
                                  {"resource.bin", "", PatternBytes(300, 2)}};
    for (const Case& c : cases) {
        tree_.AddFile(c.name, c.data);
        if (!c.resource.empty()) tree_.AddSideFile(c.name, kText, kTtxt, "", c.resource);
        for (const bool totalFirst : {false, true}) {
            MemoryConnection connection;
            UHotline::SendFlattenedFile(connection, *File(c.name), CHotlineResume(CHotlineResume::Forks()), totalFirst);
            EXPECT_EQ(connection.writes.size(), 1u) << c.name << (totalFirst ? " with its total" : "");
            const Flattened file = Parse(connection.sent.substr(totalFirst ? 4 : 0));
            ASSERT_TRUE(file.wellFormed) << c.name;
            EXPECT_TRUE(file.forks == (std::vector<Fork>{{kData, c.data}, {kMacr, c.resource}})) << c.name;
        }
    }
}

TEST_F(HotlineFileTransferTest, FileWithResourceForkSendsMetadataAndBothForks) {
    const std::string data = PatternBytes(300000);
    const std::string resource = PatternBytes(1000, 2);
    tree_.AddFile("report.txt", data);
    tree_.AddSideFile("report.txt", kText, kTtxt, "Quarterly figures", resource);
    Send("report.txt");

    const Flattened file = Parse(connection_.sent);
    ASSERT_TRUE(file.wellFormed);
    EXPECT_EQ(file.size, connection_.sent.size());
    EXPECT_EQ(file.type, kText);
    EXPECT_EQ(file.creator, kTtxt);
    EXPECT_EQ(file.name, "report.txt");
    EXPECT_EQ(file.comment, "Quarterly figures");
    EXPECT_TRUE(file.forks == (std::vector<Fork>{{kData, data}, {kMacr, resource}}));
    // One charge for each fork, for its whole length and not for each piece. Progress counts the
    // same fork bytes and no headers: 300,000 + 1,000.
    EXPECT_EQ(credits_.Charges(), (std::vector<std::uint64_t>{300000, 1000}));
    EXPECT_EQ(connection_.progress, 301000u);
    // The headers go with the first piece; each fork in pieces of ChunkSize.
    const std::uint32_t head = 24 + 16 + 74 + 10 + 17 + 16;
    // head is 157, with 10 for the name, 17 for the comment and the last 16 for the data fork's
    // header. The writes are thus 262,301, then the remaining 37,856 bytes of data, then the
    // resource fork with its own header, 1,016.
    EXPECT_EQ(connection_.writes, (std::vector<std::uint32_t>{head + 262144, 300000 - 262144, 16 + 1000}));
}

TEST_F(HotlineFileTransferTest, ResumedDownloadSendsEachForkFromItsOffset) {
    const std::string data = PatternBytes(5000);
    const std::string resource = PatternBytes(300, 2);
    tree_.AddFile("resume.bin", data);
    tree_.AddSideFile("resume.bin", kText, kTtxt, "", resource);
    // dataFrom and resourceFrom say where the expected bytes begin. They equal the offsets asked
    // for except past the end, where 6,000 in a fork of 5,000 becomes 5,000 and leaves an empty
    // fork. A fork with nothing left to send still has its header in the file but no entry in
    // charges, so the second case lists only 300.
    const struct {
        const char* label;
        CHotlineResume::Forks resume;
        std::size_t dataFrom, resourceFrom;
        std::vector<std::uint64_t> charges;
    } cases[] = {
        {"data offset", {{kData, 1000}}, 1000, 0, {4000, 300}},
        {"data fork complete", {{kData, 5000}}, 5000, 0, {300}},
        {"resource offset", {{kMacr, 100}}, 0, 100, {5000, 200}},
        {"both offsets", {{kData, 4999}, {kMacr, 299}}, 4999, 299, {1, 1}},
        {"both past their ends", {{kData, 6000}, {kMacr, 301}}, 5000, 300, {}},
    };
    for (const auto& c : cases) {
        MemoryConnection connection;
        // A recorder of its own gives each case an empty list of charges; while it lives, the
        // charges must reach it and not the fixture's credits_.
        FakeTransferCredits credits;
        UHotline::SendFlattenedFile(connection, *File("resume.bin"), CHotlineResume(c.resume), false);
        const Flattened file = Parse(connection.sent);
        ASSERT_TRUE(file.wellFormed) << c.label;
        EXPECT_EQ(file.size, connection.sent.size()) << c.label;
        EXPECT_TRUE(file.forks == (std::vector<Fork>{{kData, data.substr(c.dataFrom)},
                                                     {kMacr, resource.substr(c.resourceFrom)}}))
            << c.label;
        EXPECT_EQ(credits.Charges(), c.charges) << c.label;
        // What the registration announces is what went out.
        EXPECT_EQ(connection.progress, UHotline::BytesToSend(5000, 300, CHotlineResume(c.resume))) << c.label;
    }
}

TEST_F(HotlineFileTransferTest, PiecesFollowTheThrottlesGrants) {
    tree_.AddFile("paced.bin", PatternBytes(250000));
    // The connection grants at most this much at a time. allowances lists what the sender asked
    // for, which is the rest of the fork each time: 250,000, then 150,000, then 50,000.
    connection_.allowance = 100000;
    Send("paced.bin");
    EXPECT_EQ(connection_.allowances, (std::vector<std::uint64_t>{250000, 150000, 50000}));
    ASSERT_EQ(connection_.writes.size(), 3u);
    EXPECT_EQ(connection_.writes[1], 100000u);
    // The last piece carries the empty resource fork's header.
    EXPECT_EQ(connection_.writes[2], 50000u + 16);
    EXPECT_TRUE(Parse(connection_.sent).forks[0].bytes == PatternBytes(250000));
}

TEST_F(HotlineFileTransferTest, RawDataForkIsTheDataAlone) {
    const std::string data = PatternBytes(70000);
    tree_.AddFile("raw.bin", data);
    tree_.AddSideFile("raw.bin", kText, kTtxt, "", "resource");
    UHotline::SendRawDataFork(connection_, *File("raw.bin"));
    EXPECT_TRUE(connection_.sent == data);
    EXPECT_EQ(credits_.Charges(), std::vector<std::uint64_t>{70000});
}

// A stream that grew since its size was announced is cut at that size.
TEST_F(HotlineFileTransferTest, ForkStopsAtTheAnnouncedSize) {
    CMemoryStream stream(PatternBytes(1000));
    stream.claimedSize = 600;
    // The first argument goes out ahead of the fork. From offset 100 of a claimed 600 the size
    // word is 500, and the bytes are those from 100 up to 600, although the stream holds 1,000.
    UHotline::CHotlineFileSender(connection_).SendFork("P", stream, 100, true);
    EXPECT_EQ(hltest::Hex(connection_.sent.substr(0, 5)), hltest::Hex("P" + ToBytes(std::uint32_t{500})));
    EXPECT_TRUE(connection_.sent.substr(5) == PatternBytes(1000).substr(100, 500));
    EXPECT_EQ(credits_.Charges(), std::vector<std::uint64_t>{500});
    EXPECT_FALSE(stream.readPastEnd);
}

// One that shrank cannot keep its announcement: the transfer fails, and
// what was not sent goes back to the account.
TEST_F(HotlineFileTransferTest, ForkThatShrankFailsAndRefundsTheRest) {
    CMemoryStream stream(PatternBytes(400));
    // Claims 1,000 bytes but holds 400. The size word and the 400 bytes are sent before the
    // shortage shows, so 600 of the 1,000 charged come back.
    stream.claimedSize = 1000;
    try {
        UHotline::CHotlineFileSender(connection_).SendFork("", stream, 0, true);
        FAIL() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "File shrank while being sent");
    }
    EXPECT_EQ(connection_.sent.size(), 4u + 400);
    ASSERT_EQ(credits_.Refunds().size(), 1u);
    EXPECT_EQ(credits_.Refunds()[0].bytes, 600u);
    EXPECT_EQ(connection_.releases, 1);
}

TEST_F(HotlineFileTransferTest, RefusedCreditsSendNothingOfTheFork) {
    tree_.AddFile("paid.bin", PatternBytes(1000));
    // The file header waits for the first piece, and a refused charge comes before that piece. So
    // not even a header goes out, and as nothing was charged there is nothing to refund.
    credits_.Refuse();
    EXPECT_THROW(Send("paid.bin"), UNS::not_enough_credits);
    EXPECT_TRUE(connection_.sent.empty());
    EXPECT_TRUE(credits_.Refunds().empty());
}

TEST_F(HotlineFileTransferTest, FailedWriteRefundsWhatWasNotSentToTheAccount) {
    tree_.AddFile("cut.bin", PatternBytes(600000));
    // Writes are counted from 0, so the first piece of 262,144 bytes goes through and the second
    // fails. The refund is the rest, 337,856 bytes, and it must name the account that was charged.
    connection_.failWrite = 1;
    EXPECT_THROW(Send("cut.bin"), MemoryConnection::client_gone);
    ASSERT_EQ(credits_.Refunds().size(), 1u);
    EXPECT_EQ(credits_.Refunds()[0].accountClass, "vek-accounts");
    EXPECT_EQ(credits_.Refunds()[0].login, "bob");
    EXPECT_EQ(credits_.Refunds()[0].bytes, 600000u - 262144);
    EXPECT_EQ(connection_.releases, 1);
    EXPECT_TRUE(connection_.buffer.empty());
}

// ---- Uploads

TEST_F(HotlineFileTransferTest, UploadFillsBothForksAndTakesTheFinalName) {
    const std::string data = PatternBytes(600000);
    const std::string resource = PatternBytes(3000, 2);
    // The partial file has to exist before the upload starts. When the last fork is in, its .ilc
    // ending is dropped, so the final name is new.bin and not the name that travels in the
    // upload's info block.
    tree_.AddFile("new.bin.ilc");
    Upload upload;
    upload.comment = "not applied";
    upload.forks = {{kData, data}, {kMacr, resource}};
    connection_.received = upload.Bytes();
    Receive("new.bin.ilc");

    EXPECT_FALSE(Exists("new.bin.ilc"));
    ASSERT_TRUE(Exists("new.bin"));
    EXPECT_TRUE(DataOf("new.bin") == data);
    EXPECT_TRUE(ResourceOf("new.bin") == resource);
    EXPECT_EQ(File("new.bin")->GetType(), kText);
    EXPECT_EQ(File("new.bin")->GetCreator(), kTtxt);
    EXPECT_EQ(credits_.Credited(), 603000u);
    EXPECT_EQ(connection_.progress, 603000u);
    EXPECT_TRUE(connection_.received.empty());
}

TEST_F(HotlineFileTransferTest, UploadsOfEveryShapeTheReaderTakes) {
    const std::string data = PatternBytes(5000);
    const std::string resource = PatternBytes(700, 2);
    // Name and comment are 9 and 12 characters, so the real info size is 74 + 21 = 95. The cases
    // that declare 68 or 73 therefore contradict the block they head, and still the forks behind
    // it must be found: the reader has to go by the lengths inside the block.
    const auto with = [](std::vector<Fork> forks, int forkCount = -1, std::uint32_t infoSize = 0,
                         std::uint16_t script = 0) {
        Upload upload;
        upload.name = "sent name";
        upload.comment = "some comment";
        upload.forks = std::move(forks);
        upload.forkCount = forkCount;
        upload.infoSize = infoSize;
        upload.nameScript = script;
        return upload;
    };
    const struct {
        const char* label;
        Upload upload;
        std::string data, resource;
    } cases[] = {
        {"resource fork first", with({{kMacr, resource}, {kData, data}}), data, resource},
        {"an unknown fork between", with({{kData, data}, {FourCharCode("XTRA"), "skipped"}, {kMacr, resource}}), data,
         resource},
        {"fork count 1", with({}, 1), "", ""},
        {"info size 68", with({{kData, data}}, -1, 68), data, ""},
        {"info size 73", with({{kData, data}}, -1, 73), data, ""},
        {"name script 1", with({{kData, data}}, -1, 0, 1), data, ""},
    };
    for (const auto& c : cases) {
        tree_.AddFile("shape.ilc");
        MemoryConnection connection;
        connection.received = c.upload.Bytes();
        UHotline::ReceiveFlattenedFile(connection, *File("shape.ilc"));
        ASSERT_TRUE(Exists("shape")) << c.label;
        EXPECT_TRUE(DataOf("shape") == c.data) << c.label;
        if (!c.resource.empty()) {
            EXPECT_TRUE(ResourceOf("shape") == c.resource) << c.label;
        }
        EXPECT_TRUE(connection.received.empty()) << c.label;
        // The cases share one name, and an upload cannot take a name that exists, so the finished
        // file has to go before the next case.
        File("shape")->Delete();
    }
}

TEST_F(HotlineFileTransferTest, MalformedUploadsFailAndKeepThePartialName) {
    // Starts from a valid upload and overwrites three fields in place: the magic at 0, the type of
    // the first chunk at 24 and its size at 36. The valid size is 74 + 10 = 84 for the default
    // name, and 67 is one below the smallest size that the test above accepts.
    const auto bytes = [](const char* magic, const char* first, std::uint32_t infoSize) {
        std::string start = Upload().Bytes();
        start.replace(0, 4, magic);
        start.replace(24, 4, first);
        start.replace(36, 4, ToBytes(infoSize));
        return start;
    };
    const struct {
        const char* label;
        std::string bytes;
        const char* failure;
    } cases[] = {
        {"wrong magic", bytes("FILE", "INFO", 74 + 10), "Wrong magic for upload file"},
        {"data first", bytes("FILP", "DATA", 74 + 10), "First chunk is not info chunk"},
        {"info too small", bytes("FILP", "INFO", 67), "Info chunk is too small"},
    };
    tree_.AddFile("bad.ilc");
    for (const auto& c : cases) {
        MemoryConnection connection;
        connection.received = c.bytes;
        try {
            UHotline::ReceiveFlattenedFile(connection, *File("bad.ilc"));
            ADD_FAILURE() << c.label;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.failure) << c.label;
        }
        EXPECT_TRUE(Exists("bad.ilc")) << c.label;
        EXPECT_FALSE(Exists("bad")) << c.label;
    }
}

TEST_F(HotlineFileTransferTest, ResumedUploadAppendsToWhatThePartialFileHolds) {
    const std::string data = PatternBytes(400000);
    const std::string resource = PatternBytes(2000, 2);
    // The partial file already holds 150,000 bytes of data and 500 of the resource fork, and the
    // upload brings only the rest. It carries no offset: the receiver has to append at the end of
    // what each fork holds. Credit is given for the new bytes alone, 250,000 + 1,500.
    tree_.AddFile("big.iso.ilc", data.substr(0, 150000));
    tree_.AddSideFile("big.iso.ilc", kText, kTtxt, "", resource.substr(0, 500));
    Upload upload;
    upload.forks = {{kData, data.substr(150000)}, {kMacr, resource.substr(500)}};
    connection_.received = upload.Bytes();
    Receive("big.iso.ilc");
    EXPECT_TRUE(DataOf("big.iso") == data);
    EXPECT_TRUE(ResourceOf("big.iso") == resource);
    EXPECT_EQ(credits_.Credited(), 250000u + 1500);
}

// An upload resumed into a name that only holds ".ilc" inside keeps it.
TEST_F(HotlineFileTransferTest, NameThatOnlyHoldsTheSuffixIsKept) {
    tree_.AddFile("x.ilc.txt");
    Upload upload;
    upload.forks = {{kData, "content"}};
    connection_.received = upload.Bytes();
    Receive("x.ilc.txt");
    EXPECT_EQ(DataOf("x.ilc.txt"), "content");
    EXPECT_FALSE(Exists("x.ilc"));
}

TEST_F(HotlineFileTransferTest, FailedRenameKeepsThePartialFileAndReplacesNothing) {
    tree_.AddFile("a.txt", "the file that was there");
    // Dropping the suffix would give a.txt, which is taken. The rename fails only after the fork
    // has been written, so the uploaded bytes stay under the partial name and the older file keeps
    // its contents.
    tree_.AddFile("a.txt.ilc");
    Upload upload;
    upload.forks = {{kData, "uploaded bytes"}};
    connection_.received = upload.Bytes();
    EXPECT_THROW(Receive("a.txt.ilc"), std::exception);
    EXPECT_EQ(DataOf("a.txt"), "the file that was there");
    EXPECT_EQ(DataOf("a.txt.ilc"), "uploaded bytes");
}

TEST_F(HotlineFileTransferTest, UploadCutOffKeepsTheWholePiecesWritten) {
    const std::string data = PatternBytes(1000000);  // pieces of 262,144
    tree_.AddFile("cut.bin.ilc");
    Upload upload;
    upload.forks = {{kData, data}};
    // 40 bytes of headers, 84 of info block and 16 of fork header, then 600,000 of data. Two
    // pieces make 524,288; the other 75,712 bytes belong to a piece that never completes, so they
    // are neither written nor credited.
    connection_.received = upload.Bytes().substr(0, 40 + 84 + 16 + 600000);
    EXPECT_THROW(Receive("cut.bin.ilc"), MemoryConnection::client_gone);
    EXPECT_TRUE(DataOf("cut.bin.ilc") == data.substr(0, 2 * 262144));
    EXPECT_FALSE(Exists("cut.bin"));
    EXPECT_EQ(credits_.Credited(), 2u * 262144);
}

// Each credit rewrites the account file: a fork's pieces are credited in
// batches, and whatever ends the fork, every byte written is credited.
TEST_F(HotlineFileTransferTest, UploadCreditsGoInBatchesOfWhatWasWritten) {
    const std::string data = PatternBytes(5000000);  // ten pieces of 500,000
    tree_.AddFile("many.bin.ilc");
    Upload upload;
    upload.forks = {{kData, data}};
    connection_.received = upload.Bytes();
    Receive("many.bin.ilc");
    EXPECT_TRUE(DataOf("many.bin") == data);
    EXPECT_EQ(credits_.Credited(), 5000000u);
    // The fork spans several pieces, so a credit for each piece would give a higher count than 1.
    EXPECT_EQ(credits_.CreditCalls(), 1u);
}

TEST_F(HotlineFileTransferTest, ShortWriteIsADiskFullFailure) {
    CMemoryStream stream;
    // The stream takes 100 of the 500 bytes and no more. Those 100 are in the file, so they are
    // credited although the fork fails.
    stream.writeLimit = 100;
    connection_.received = PatternBytes(500);
    try {
        UHotline::CHotlineFileReceiver(connection_).ReceiveFork(stream, 500);
        FAIL() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Couldn't write file, disk may be full");
    }
    EXPECT_TRUE(stream.data == PatternBytes(500).substr(0, 100));
    EXPECT_EQ(credits_.Credited(), 100u);
}

// ---- Over a loopback socket

using hltest::ClientThread;

class HotlineFileSocketTest : public HotlineFileTransferTest {
protected:
    hltest::SocketConnection socket_;
};

TEST_F(HotlineFileSocketTest, DownloadsByteForByteWholeAndResumed) {
    const std::string data = PatternBytes((3 << 20) + 5);
    const std::string resource = PatternBytes(70000, 2);
    tree_.AddFile("movie.mov", data);
    tree_.AddSideFile("movie.mov", FourCharCode("MooV"), FourCharCode("TVOD"), "trailer", resource);
    const struct {
        CHotlineResume::Forks resume;
        std::size_t dataFrom, resourceFrom;
    } cases[] = {{{}, 0, 0}, {{{kData, 1 << 20}, {kMacr, 1000}}, 1 << 20, 1000}};
    for (const auto& c : cases) {
        // The client must know the length beforehand: the socket stays open for the second case,
        // so there is no end of stream to read to. 9 and 7 are the name and the comment, 32 the
        // two fork headers.
        const std::size_t expected = 24 + 16 + 74 + 9 + 7 + 32 + (data.size() - c.dataFrom) + (resource.size() - c.resourceFrom);
        std::string received;
        // Reads on its own thread, as the sender would stall once the socket buffers are full and
        // nobody takes the bytes. Join must come before received is read.
        ClientThread client([&] { received = socket_.Client().Receive(expected); });
        UHotline::SendFlattenedFile(socket_, *File("movie.mov"), CHotlineResume(c.resume), false);
        client.Join();
        const Flattened file = Parse(received);
        ASSERT_TRUE(file.wellFormed);
        EXPECT_EQ(file.size, received.size());
        EXPECT_EQ(file.type, FourCharCode("MooV"));
        EXPECT_EQ(file.comment, "trailer");
        EXPECT_TRUE(file.forks == (std::vector<Fork>{{kData, data.substr(c.dataFrom)},
                                                     {kMacr, resource.substr(c.resourceFrom)}}));
    }
}

TEST_F(HotlineFileSocketTest, UploadsByteForByteWholeAndResumed) {
    const std::string data = PatternBytes((3 << 20) + 7);
    const std::string resource = PatternBytes(70000, 2);
    const struct {
        std::string partial;
        std::size_t dataFrom, resourceFrom;
    } cases[] = {{"whole.bin", 0, 0}, {"resumed.bin", 1 << 20, 1000}};
    for (const auto& c : cases) {
        tree_.AddFile(c.partial + ".ilc", data.substr(0, c.dataFrom));
        if (c.resourceFrom != 0) tree_.AddSideFile(c.partial + ".ilc", kText, kTtxt, "", resource.substr(0, c.resourceFrom));
        Upload upload;
        upload.forks = {{kData, data.substr(c.dataFrom)}, {kMacr, resource.substr(c.resourceFrom)}};
        const std::string bytes = upload.Bytes();
        ClientThread client([&] { socket_.Client().Send(bytes); });
        // Catching here lets a failed transfer still reach Join and report which case it was.
        try {
            UHotline::ReceiveFlattenedFile(socket_, *File(c.partial + ".ilc"));
        } catch (const std::exception& error) {
            ADD_FAILURE() << c.partial << ": " << error.what();
        }
        client.Join();
        EXPECT_TRUE(DataOf(c.partial) == data) << c.partial;
        EXPECT_TRUE(ResourceOf(c.partial) == resource) << c.partial;
        EXPECT_EQ(File(c.partial)->GetType(), kText) << c.partial;
    }
}

}  // namespace
