/*
 * Exercises changes to an AppleDouble side file: appending, setting and clearing entries, Finder
 * info, and refusals. A test opens a reader over a stream in memory, changes entries through it,
 * then compares the reader's table with the bytes in the stream. An entry's room is the space up
 * to the next entry or the end of the file; it is not stored, so the tests check it apart from the
 * stored length. The header takes 26 bytes and a descriptor 12, and a new file has space for ten
 * descriptors, which is why data starts at 26 + 10 * 12 = 146.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ns/appledouble/AppleDoubleReader.h"
#include "ns/appledouble/StreamWriter.h"
#include "tests/ns/appledouble/SideFileTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using namespace adtest;
using UNS::CAppleDoubleReader;

// A writable reader over a side file in memory.
class SideFileTest : public ::testing::Test {
protected:
    // claimedSize: the size the stream reports, larger than its bytes.
    void Open(std::string bytes = {}, bool readOnly = false,
              u64 claimedSize = CMemoryStream::kNoLimit) {
        // A writable reader writes its table back when released, so the old one goes while its own
        // stream is still the current one.
        reader_.reset();
        stream_.reset(new CMemoryStream(std::move(bytes)));
        // Must be set before the reader is built, since the constructor already measures the
        // stream against its descriptors.
        stream_->claimedSize = claimedSize;
        reader_.reset(new CAppleDoubleReader(stream_.get(), readOnly));
    }
    // Releases the reader and parses the file again.
    void Reopen() { Open(stream_->data); }
    const UNS::AppleDoubleEntry& Entry(u32 id) const { return reader_->Entries().at(id); }
    const std::string& Bytes() const { return stream_->data; }

    // Declared before reader_ so that it is destroyed after it: the reader's write-back on release
    // still finds the stream held by the fixture.
    Held<CMemoryStream> stream_;
    Held<CAppleDoubleReader> reader_;
};

TEST_F(SideFileTest, FirstWriteLaysOutTheEmptyFile) {
    Open(std::string(10, '\x55'));
    // Magic and version cover bytes 0 to 7, the two old bytes at 8 and 9 survive, and the 136
    // zeros fill the file from 10 up to 146.
    reader_->WriteEntries();
    // Bytes 8 to 23 of a shorter file stay as they were.
    EXPECT_EQ(Bytes(), Be32(0x00051607) + Be32(1) + std::string(2, '\x55') + std::string(136, '\0'));
    EXPECT_EQ(reader_->DataStart(), 146u);
    Open();
    reader_->MakeLive();
    EXPECT_EQ(Bytes(), SideFile({}, 146));
}

TEST_F(SideFileTest, ForkGrowsAtTheEndInGenerousSteps) {
    Open();
    const std::string first = Pattern(100, 1), second = Pattern(100, 2);
    reader_->AppendToEntry(2, first);
    EXPECT_EQ(Entry(2).offset, 146u);
    EXPECT_EQ(Entry(2).length, 100u);
    EXPECT_EQ(Entry(2).room, 100u);
    EXPECT_EQ(Bytes().size(), 246u);

    // The room of 100 is full, so the file grows by 8000 rather than by the 100 missing: 246 +
    // 8000 = 8246, and the room becomes 8100. The stored descriptor still says 200, the bytes in
    // use.
    reader_->AppendToEntry(2, second);
    EXPECT_EQ(Bytes().size(), 8246u);
    EXPECT_EQ(Entry(2).room, 8100u);
    EXPECT_EQ(Entry(2).length, 200u);
    EXPECT_EQ(StoredDescriptors(Bytes()), (std::vector<Descriptor>{{2, 146, 200}}));
    EXPECT_EQ(reader_->GetEntry(2), first + second);
}

TEST_F(SideFileTest, FailedGenerousGrowthTakesExactlyTheShortfall) {
    Open();
    reader_->AppendToEntry(2, Pattern(100));
    // Leaves space for the 30 missing bytes but not for the step of 8000. The first attempt to
    // grow fails and the second asks for 246 + 30 = 276.
    stream_->maxSize = 246 + 30;
    reader_->AppendToEntry(2, Pattern(30, 2));
    EXPECT_EQ(Bytes().size(), 276u);
    EXPECT_EQ(Entry(2).room, 130u);
    EXPECT_EQ(reader_->GetEntry(2), Pattern(100) + Pattern(30, 2));
}

TEST_F(SideFileTest, NewEntriesGoInFrontOfTheFork) {
    Open();
    const std::string fork = Pattern(100);
    reader_->AppendToEntry(2, fork);
    // The comment takes the fork's place at 146 with a room of 200, and the fork moves up by that
    // much to 346. Keeping the fork last lets it grow without moving other entries.
    reader_->SetEntry(4, "abc");
    EXPECT_EQ(Entry(4).offset, 146u);
    EXPECT_EQ(Entry(4).room, 200u);
    EXPECT_EQ(Entry(2).offset, 346u);
    EXPECT_EQ(reader_->GetEntry(2), fork);
    EXPECT_EQ(reader_->GetEntry(4), "abc");
    EXPECT_EQ(StoredDescriptors(Bytes()), (std::vector<Descriptor>{{2, 346, 100}, {4, 146, 3}}));

    // An id without a fixed room gets exactly its length.
    reader_->SetEntry(7, "12345");
    EXPECT_EQ(Entry(7).offset, 146u);
    EXPECT_EQ(Entry(7).room, 5u);
    // Both older entries move up by the 5 bytes of the new one: 146 to 151 and 346 to 351.
    EXPECT_EQ(Entry(4).offset, 151u);
    EXPECT_EQ(Entry(2).offset, 351u);
    EXPECT_EQ(reader_->GetEntry(2), fork);
    EXPECT_EQ(reader_->GetEntry(4), "abc");
    EXPECT_EQ(reader_->DataStart(), 146u);
}

TEST_F(SideFileTest, WithoutAForkNewEntriesGoAtTheEnd) {
    Open();
    reader_->SetEntry(4, "comment");
    reader_->SetEntry(9, std::string(16, 'f'));
    // With no fork to protect, the comment gets no spare room: its 7 bytes end at 153, where the
    // next entry begins.
    EXPECT_EQ(StoredDescriptors(Bytes()), (std::vector<Descriptor>{{4, 146, 7}, {9, 153, 16}}));
    EXPECT_EQ(Bytes().size(), 169u);
}

TEST_F(SideFileTest, ShorterCommentKeepsItsRoom) {
    Open();
    reader_->AppendToEntry(2, "fork");
    reader_->SetEntry(4, "a longer comment");
    const u64 size = Bytes().size();
    // A shorter value is written in place. The room stays at 200, so neither the fork nor the end
    // of the file moves.
    reader_->SetEntry(4, "short");
    EXPECT_EQ(Bytes().size(), size);
    EXPECT_EQ(reader_->GetEntryLength(4), 5u);
    EXPECT_EQ(Entry(4).room, 200u);
    EXPECT_EQ(reader_->GetEntry(4), "short");
}

TEST_F(SideFileTest, LongCommentNeverRunsIntoTheFork) {
    Open();
    const std::string fork = Pattern(5000);
    reader_->AppendToEntry(2, fork);
    const std::string comment = Pattern(300, 7);
    reader_->SetEntry(4, comment);
    // Compared with at least, not an exact number: what counts is that 300 bytes, more than the
    // usual 200, end before the fork begins.
    EXPECT_GE(Entry(4).room, 300u);
    EXPECT_EQ(reader_->GetEntry(2), fork);
    EXPECT_EQ(reader_->GetEntry(4), comment);

    // Outgrowing its room by more than the fixed step.
    const std::string longer = Pattern(900, 8);
    reader_->SetEntry(4, longer);
    EXPECT_EQ(reader_->GetEntry(2), fork);
    EXPECT_EQ(reader_->GetEntry(4), longer);
    // The bytes are copied for the new stream before the old reader is released, so this parses
    // what the calls above wrote, without help from the write-back on release.
    Reopen();  // the file as stored parses, with both entries intact
    EXPECT_EQ(reader_->GetEntry(2), fork);
    EXPECT_EQ(reader_->GetEntry(4), longer);
}

// The room is the larger of a fixed size for the id and the data itself: id 3 has 32 for 1 byte
// but 33 for 33. Id 2 gets spare space on top of its length, 12000 for 4100 bytes.
TEST_F(SideFileTest, FixedRoomsAreAtLeastTheData) {
    EXPECT_EQ(CAppleDoubleReader::ComputeRoom(2, 0), 8000u);
    EXPECT_EQ(CAppleDoubleReader::ComputeRoom(2, 4100), 12000u);
    EXPECT_EQ(CAppleDoubleReader::ComputeRoom(3, 1), 32u);
    EXPECT_EQ(CAppleDoubleReader::ComputeRoom(4, 3), 200u);
    EXPECT_EQ(CAppleDoubleReader::ComputeRoom(13, 15), 15u);
    EXPECT_EQ(CAppleDoubleReader::ComputeRoom(9, 16), 16u);
    EXPECT_EQ(CAppleDoubleReader::ComputeRoom(3, 33), 33u);
    EXPECT_EQ(CAppleDoubleReader::ComputeRoom(4, 201), 201u);
    EXPECT_EQ(CAppleDoubleReader::ComputeRoom(13, 16), 16u);
}

TEST_F(SideFileTest, ClearingKeepsTheRoom) {
    Open();
    reader_->ClearEntry(4);
    // Clearing an id that is absent does not create an entry for it.
    EXPECT_EQ(reader_->Entries().count(4), 0u);
    reader_->SetEntry(4, "comment");
    const std::string before = Bytes();
    reader_->ClearEntry(4);
    EXPECT_EQ(reader_->GetEntryLength(4), 0u);
    // A cleared entry stays in the table with length 0, so this gives an empty stream and not the
    // "No such entry" error of a missing id.
    Held<UNS::CStream> entry(reader_->GetEntryStream(4));
    EXPECT_EQ(entry->GetSize(), 0u);
    EXPECT_EQ(Bytes().size(), before.size());
    EXPECT_EQ(Bytes().substr(146), before.substr(146)) << "the bytes stay";
}

TEST_F(SideFileTest, EleventhEntryGrowsTheDescriptorArea) {
    Open();
    // Ten one-byte entries fill the ten descriptor places and occupy 146 to 155. Each holds its
    // own id as data, so entries mixed up by the later move would show.
    for (std::uint8_t id = 20; id < 30; ++id) reader_->SetEntry(id, std::string(1, char(id)));
    ASSERT_EQ(reader_->Entries().size(), 10u);
    EXPECT_EQ(reader_->DataStart(), 146u);
    std::vector<u32> offsets;
    for (const auto& [id, e] : reader_->Entries()) offsets.push_back(e.offset);

    reader_->SetEntry(30, "x");
    // Growing the area adds nine places, 9 * 12 = 108 bytes, so data moves from 146 to 254.
    EXPECT_EQ(reader_->DataStart(), 254u);
    // Entries are visited by ascending id in both loops, so the saved offsets line up as long as
    // id 30 is skipped.
    size_t i = 0;
    for (const auto& [id, e] : reader_->Entries())
        if (id != 30) {
            EXPECT_EQ(e.offset, offsets[i++] + 108) << id;
        }
    // Without the move the new entry would have followed the ten bytes at 156; it lands at 264,
    // and its one byte makes the file 265 long.
    EXPECT_EQ(Entry(30).offset, 156u + 108);
    EXPECT_EQ(Bytes().size(), 265u);
    Reopen();
    for (std::uint8_t id = 20; id < 30; ++id) EXPECT_EQ(reader_->GetEntry(id), std::string(1, char(id)));
    EXPECT_EQ(reader_->GetEntry(30), "x");
}

TEST_F(SideFileTest, GrowingAMiddleEntryMovesOnlyWhatFollows) {
    // 7 at 62 (room 10), 8 at 72 (room 10), 2 at 82 to the end.
    std::string bytes = SideFile({{7, 62, 4}, {8, 72, 10}, {2, 82, 30}}, 112);
    Put(bytes, 62, "aaaa");
    Put(bytes, 72, Pattern(10, 3));
    Put(bytes, 82, Pattern(30, 4));
    Open(bytes);
    // Entry 8 has no slack, so 6 bytes are inserted behind it: its room goes from 10 to 16 and the
    // fork from 82 to 88. Entry 7, in front of it, stays where it is.
    reader_->AppendToEntry(8, "+12345");
    EXPECT_EQ(Entry(7).offset, 62u);
    EXPECT_EQ(Entry(8).offset, 72u);
    EXPECT_EQ(Entry(8).room, 16u);
    EXPECT_EQ(Entry(2).offset, 88u);
    EXPECT_EQ(Bytes().size(), 118u);
    EXPECT_EQ(Bytes().substr(0, 26), bytes.substr(0, 26));
    EXPECT_EQ(Bytes().substr(62, 4), "aaaa");
    EXPECT_EQ(reader_->GetEntry(8), Pattern(10, 3) + "+12345");
    EXPECT_EQ(reader_->GetEntry(2), Pattern(30, 4));
    EXPECT_EQ(StoredDescriptors(Bytes()),
              (std::vector<Descriptor>{{2, 88, 30}, {7, 62, 4}, {8, 72, 16}}));
}

TEST_F(SideFileTest, TypeAndCreator) {
    Open();
    reader_->SetType(0x54455854);  // 'TEXT'
    EXPECT_EQ(reader_->GetEntry(9), Be32(0x54455854) + "????" + std::string(8, '\0'));
    reader_->SetCreator(0x74747874);  // 'ttxt'
    EXPECT_EQ(reader_->GetType(), 0x54455854u);
    EXPECT_EQ(reader_->GetCreator(), 0x74747874u);
    UNS::FinderInfo info = reader_->GetFinderInfo();
    info.flags = 0x0102;
    info.locationV = -2;
    reader_->SetFinderInfo(info);
    // Numbers are stored big-endian: flags 0x0102 become 01 02, and -2 becomes FF FE.
    EXPECT_EQ(reader_->GetEntry(9), "TEXTttxt" + std::string("\x01\x02\xFF\xFE", 4) + std::string(4, '\0'));
}

TEST_F(SideFileTest, ShortFinderInfoIsReplacedFromTheDefault) {
    std::string bytes = SideFile({{9, 38, 15}}, 53);
    Put(bytes, 38, "ABCDEFGHIJKLMNO");
    Open(bytes);
    EXPECT_EQ(ThrownMessage([&] { reader_->GetType(); }), "Finder info too small");
    reader_->SetType(0x41505054);  // 'APPT'
    EXPECT_EQ(reader_->GetEntry(9), "APPT????" + std::string(8, '\0'));
}

TEST_F(SideFileTest, LongFinderInfoIsCutTo16Bytes) {
    std::string bytes = SideFile({{9, 38, 32}}, 70);
    Put(bytes, 38, Pattern(32, 5));
    Open(bytes);
    // The first 16 bytes are read, changed and written back as the whole entry, so the type
    // survives and the length drops from 32 to 16.
    reader_->SetCreator(0x3F3F3F3F);
    EXPECT_EQ(reader_->GetEntryLength(9), 16u);
    EXPECT_EQ(reader_->GetEntry(9).substr(0, 4), Pattern(4, 5));
    EXPECT_EQ(Bytes().substr(54), Pattern(32, 5).substr(16)) << "the rest stays in the room";
}

TEST_F(SideFileTest, ReadOnlyReaderRefusesEveryChange) {
    const std::string bytes = SideFile({{2, 38, 2}}, 40);
    Open(bytes, true);
    CAppleDoubleReader& r = *reader_;
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { r.AppendToEntry(2, "x"); }, "Can't append to entry of a read-only AppleDouble reader!"},
        {[&] { r.SetEntry(2, "x"); }, "Can't set entry of a read-only AppleDouble reader!"},
        {[&] { r.ClearEntry(2); }, "Can't clear entry of a read-only AppleDouble reader!"},
        {[&] { r.GetEntryWriter(2); },
         "Can't get entry as writable stream of a read-only AppleDouble reader!"},
        {[&] { r.MakeLive(); }, "Can't make a read-only AppleDouble reader live!"},
        {[&] { r.WriteEntries(); }, "Can't write entries of a read-only AppleDouble reader!"},
        {[&] { r.SetFinderInfo({}); }, "Can't set file info of a read-only AppleDouble reader!"},
        {[&] { r.SetType(1); }, "Can't set type of a read-only AppleDouble reader!"},
        {[&] { r.SetCreator(1); }, "Can't set creator of a read-only AppleDouble reader!"},
    };
    for (const auto& [action, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_THROW(action(), std::logic_error);
        // The action runs a second time here, which also shows that a refusal leaves the reader
        // refusing in the same way.
        EXPECT_EQ(ThrownMessage(action), message);
    }
    // Released before the comparison, so that a write-back would show up in the bytes.
    reader_.reset();
    EXPECT_EQ(Bytes(), bytes);
}

TEST_F(SideFileTest, ReadsOfAFileThatIsNotLive) {
    for (bool readOnly : {true, false}) {
        Open(std::string(20, 'z'), readOnly);
        for (const std::function<void()>& read : std::vector<std::function<void()>>{
                 [&] { reader_->GetEntry(4); }, [&] { reader_->GetEntryLength(2); },
                 [&] { Held<UNS::CStream>(reader_->GetEntryStream(2)); },
                 [&] { reader_->GetFinderInfo(); }})
            EXPECT_EQ(ThrownMessage(read), "No such entry");
        // Looked at while the reader is still held, because a writable one lays out a new file
        // when it is released. The reads themselves must not do that.
        EXPECT_EQ(Bytes(), std::string(20, 'z'));
    }
}

TEST_F(SideFileTest, EntryStreamReadsTheEntryAfterTheReaderIsGone) {
    Open();
    reader_->AppendToEntry(2, "resource bytes");
    Held<UNS::CStream> entry(reader_->GetEntryStream(2));
    reader_.reset();
    std::string read(64, '\0');
    u64 count = read.size();
    // The count goes in as the space available and comes back as the bytes read, 14 of 64; the
    // comparison depends on that update.
    entry->Read(count, read.data());
    EXPECT_EQ(read.substr(0, count), "resource bytes");
}

TEST_F(SideFileTest, AppendPastFourGigabytesIsRefusedBeforeAnyWrite) {
    const std::string bytes = SideFile({});
    Open(bytes, false, 0xFFFFFFF0);
    // 0xFFFFFFF0 + 16 is 2^32, one more than the largest size that 32 bits can hold.
    EXPECT_EQ(ThrownMessage([&] { reader_->AppendToEntry(2, std::string(16, 'x')); }),
              "Can't add chunk that big");
    EXPECT_EQ(Bytes(), bytes);
}

TEST_F(SideFileTest, GenerousGrowthStopsAtTheLargestFile) {
    // A full fork 10 bytes short of the largest file: its growth of 8000
    // would take offsets past 32 bits.
    const u64 size = 0xFFFFFFF5;
    Open(SideFile({{2, 38, u32(size - 38)}}, 40), false, size);
    stream_->maxSize = 0;  // every growth fails; only the sizes asked matter
    EXPECT_THROW(reader_->AppendToEntry(2, std::string(10, 'x')), std::runtime_error);
    // The step of 8000 is cut to the largest file, and the exact shortfall of 10 ends at the same
    // size, 0xFFFFFFF5 + 10 = 0xFFFFFFFF. That is why both requests are equal.
    EXPECT_EQ(stream_->sizeRequests, (std::vector<u64>{0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST_F(SideFileTest, NewIdAlikeInItsLow8BitsIsRefused) {
    // 0x104 is 260, and its low 8 bits are 4, the id the calls below try to add.
    const std::string bytes = SideFile({{0x104, 38, 3}}, 41);
    Open(bytes);
    EXPECT_THROW(reader_->SetEntry(4, "comment"), CAppleDoubleReader::format_inconsistent);
    EXPECT_EQ(ThrownMessage([&] { reader_->AppendToEntry(4, "x"); }),
              "Entry id 4 clashes with entry 260");
    EXPECT_EQ(Bytes(), bytes);
    reader_->SetEntry(9, std::string(16, 'i'));
    Reopen();  // still a file the reader opens
    EXPECT_EQ(reader_->GetEntryLength(9), 16u);
}

TEST_F(SideFileTest, ShortDescriptorWriteIsAnError) {
    quortest::LogRecorder& log = quortest::RecordAllLogs();
    Open();
    reader_->SetEntry(4, "comment");
    // Bytes 26 to 146 are the descriptor area, so the header and the entry's data can still be
    // written while the table cannot.
    stream_->failWritesFrom = 26;
    stream_->failWritesTo = 146;
    EXPECT_THROW(reader_->ClearEntry(4), std::runtime_error);
    EXPECT_THROW(reader_->AppendToEntry(4, "more"), std::runtime_error);
    int critLines = 0;
    for (const quortest::LogRecord& record : log.Records())
        if (record.level == ULog::kLevelCrit) ++critLines;
    EXPECT_EQ(critLines, 2);
    // The recorder's rules are shared by the whole test program, so they are removed before the
    // next test.
    ULog::ClearRules();
}

TEST_F(SideFileTest, ShortHeaderWritesAreErrors) {
    const std::vector<std::pair<u64, std::string>> cases = {
        {0, "Couldn't write magic"}, {4, "Couldn't write version"},
        {24, "Couldn't write number of entries"}};
    for (const auto& [at, message] : cases) {
        SCOPED_TRACE(message);
        Open();
        // The window of one byte at the start of a field makes just that write fail, so the
        // message tells which of the three it was.
        stream_->failWritesFrom = at;
        stream_->failWritesTo = at + 1;
        EXPECT_EQ(ThrownMessage([&] { reader_->MakeLive(); }), message);
    }
}

}  // namespace
