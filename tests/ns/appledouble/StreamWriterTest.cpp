/*
 * Exercises a writer for the resource fork of an AppleDouble side file, with the file kept in
 * memory so that its bytes can be compared directly. Data goes in through the writer and is
 * checked through the reader or in the raw stream. The writer only appends or clears, and it
 * shares ownership of the reader, which writes its header to the stream when the last reference
 * goes.
 */
#include <gtest/gtest.h>

#include <string>

#include "ns/appledouble/AppleDoubleReader.h"
#include "ns/appledouble/StreamWriter.h"
#include "tests/ns/appledouble/SideFileTestSupport.h"

namespace {

using namespace adtest;
using UNS::CAppleDoubleReader;
using UNS::CStreamWriter;

class ForkWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        stream_.reset(new CMemoryStream());
        reader_.reset(new CAppleDoubleReader(stream_.get(), false));
        writer_.reset(reader_->GetEntryWriter(CAppleDoubleReader::kResourceFork));
    }
    void Write(const std::string& data) {
        u64 count = data.size();
        writer_->Write(count, data.data());
        EXPECT_EQ(count, data.size());
    }
    std::string Fork() { return reader_->GetEntry(CAppleDoubleReader::kResourceFork); }

    // Destroyed in reverse order: the writer drops its reference to the reader first, and the
    // stream goes last.
    Held<CMemoryStream> stream_;
    Held<CAppleDoubleReader> reader_;
    Held<CStreamWriter> writer_;
};

// The two references are the fixture's and the writer's. Size and seek throw because the entry
// exists only after a first write.
TEST_F(ForkWriterTest, CreatingTouchesNothingAndHoldsTheReader) {
    EXPECT_EQ(stream_->data, "");
    EXPECT_EQ(reader_->GetRefCount(), 2);
    EXPECT_EQ(ThrownMessage([&] { writer_->GetSize(); }), "No such entry");
    EXPECT_EQ(ThrownMessage([&] { writer_->Seek(2, 0); }), "No such entry");
}

// The position is always the end of the fork, so a zero offset from whence 2 or whence 1 returns
// the size, here 10.
TEST_F(ForkWriterTest, WritesAppendAndSizeFollows) {
    Write("0123456789");
    EXPECT_EQ(writer_->GetSize(), 10u);
    EXPECT_EQ(writer_->Seek(2, 0), 10u);
    EXPECT_EQ(writer_->Seek(1, 0), 10u);
    writer_->AppendString("ab");
    EXPECT_EQ(Fork(), "0123456789ab");
}

TEST_F(ForkWriterTest, EmptyWriteCreatesAnEmptyForkAtTheEnd) {
    reader_->SetEntry(4, "comment");
    Write("");
    EXPECT_EQ(writer_->GetSize(), 0u);
    EXPECT_EQ(reader_->Entries().at(2).offset, stream_->data.size());
}

// Clearing empties the entry but does not shrink the file: the 3000 new bytes fit in the 5000 left
// behind, so the stream keeps its size.
TEST_F(ForkWriterTest, ClearingReusesTheRoom) {
    writer_->SetSize(0);  // missing: stays missing
    EXPECT_EQ(reader_->Entries().count(2), 0u);
    Write(Pattern(5000));
    const u64 size = stream_->data.size();
    writer_->SetSize(0);
    EXPECT_EQ(writer_->GetSize(), 0u);
    EXPECT_EQ(stream_->data.size(), size);
    Write(Pattern(3000, 2));
    EXPECT_EQ(stream_->data.size(), size);
    EXPECT_EQ(Fork(), Pattern(3000, 2));
}

TEST_F(ForkWriterTest, Refusals) {
    EXPECT_EQ(ThrownMessage([&] { writer_->SetSize(1); }),
              "Can't set a non-null length on a resource fork stream writer");
    // No fork exists here, yet the seek refusal comes instead of "No such entry", so these
    // arguments are rejected before the entry is looked up.
    for (const auto& [whence, offset] :
         std::vector<std::pair<int, std::int64_t>>{{0, 0}, {1, 1}, {2, -1}, {0, 5}}) {
        EXPECT_THROW(writer_->Seek(whence, offset), std::logic_error);
        EXPECT_EQ(ThrownMessage([&] { writer_->Seek(whence, offset); }),
                  "Can't seek a stream writer of a apple double reader");
    }
    char byte;
    u64 count = 1;
    EXPECT_THROW(writer_->Read(count, &byte), std::logic_error);
    EXPECT_EQ(ThrownMessage([&] { writer_->Read(count, &byte); }),
              "Can't read out of a resource writer!");
    // 2^32 is the first count that a descriptor's 32-bit length can't hold. The buffer is a single
    // byte, so the refusal must come before any data is read.
    count = u64{1} << 32;
    EXPECT_EQ(ThrownMessage([&] { writer_->Write(count, &byte); }), "Can't write that much at once!");
    EXPECT_THROW(writer_->CopyFromString("x", 0), std::logic_error);
    EXPECT_NO_THROW(writer_->Flush());
    EXPECT_NO_THROW(writer_->LockRegion(0, 100, true));
    EXPECT_NO_THROW(writer_->UnlockRegion(0, 100, true));
    EXPECT_EQ(reader_->Entries().count(2), 0u) << "nothing changed";
}

TEST_F(ForkWriterTest, ChunkedWritesGiveTheSameFork) {
    const std::string fork = Pattern(50000, 9);
    for (size_t at = 0; at < fork.size(); at += 1234) Write(fork.substr(at, 1234));
    Held<CMemoryStream> whole(new CMemoryStream());
    {
        Held<CAppleDoubleReader> reader(new CAppleDoubleReader(whole.get(), false));
        Held<CStreamWriter> writer(reader->GetEntryWriter(2));
        u64 count = fork.size();
        writer->Write(count, fork.data());
    }
    EXPECT_EQ(Fork(), fork);
    // Only the bytes up to the end of the fork, which starts at 146, must match; what follows it
    // may differ between the two files.
    const u64 end = 146 + fork.size();
    EXPECT_EQ(stream_->data.substr(0, end), whole->data.substr(0, end));
}

TEST_F(ForkWriterTest, ForkReadsBackThroughTheEntryStream) {
    reader_->SetEntry(4, "comment first");
    const std::string fork = Pattern(20000, 4);
    Write(fork.substr(0, 7000));
    Write(fork.substr(7000));
    Held<UNS::CStream> read(reader_->GetEntryStream(2));
    // Ten spare bytes let the returned count show that the read stops at the end of the fork.
    std::string bytes(fork.size() + 10, '\0');
    u64 count = bytes.size();
    read->Read(count, bytes.data());
    EXPECT_EQ(bytes.substr(0, count), fork);
    EXPECT_EQ(reader_->GetEntry(4), "comment first");
}

// The writer's reference keeps the reader alive after the first reset, so nothing is written yet.
// The second reset releases the reader, which writes a header with no entries, zero-filled to 146
// bytes.
TEST_F(ForkWriterTest, ReaderReleasedFirstWritesBackWhenTheWriterGoes) {
    reader_.reset();
    EXPECT_EQ(stream_->data, "");
    writer_.reset();
    EXPECT_EQ(stream_->data, SideFile({}, 146));
    EXPECT_EQ(stream_->GetRefCount(), 1);
}

}  // namespace
