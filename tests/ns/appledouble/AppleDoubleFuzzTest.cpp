#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ns/appledouble/AppleDoubleReader.h"
#include "tests/ns/appledouble/SideFileTestSupport.h"

// A seeded mutation loop over the side-file reader: whatever the bytes, it
// throws only format_inconsistent, never asks for bytes past the file, and
// whatever it accepts it can change and read back. QUOR_FUZZ_ITERATIONS
// sets a longer run by hand.

namespace {

using namespace adtest;
using UNS::CAppleDoubleReader;

std::vector<std::string> Seeds() {
    std::string sample = SideFile({{9, 62, 16}, {4, 78, 10}, {2, 88, 40}}, 160);
    Put(sample, 62, "TEXTttxt" + std::string(8, '\0'));
    Put(sample, 78, "a comment.");
    Put(sample, 88, Pattern(40));
    return {
        sample,
        SideFile({}),                                            // header alone
        SideFile({}, 146),                                       // a new file
        SideFile({{2, 38, 10}}).substr(0, 30),                   // shorter than its count
        SideFile({{2, 38, 0xFFFFFFF0}}, 60),                     // absurd length
        SideFile({{4, 50, 0}, {0x104, 50, 3}}, 60),              // zero length, id above 255
        std::string(20, '\0'),                                   // not live
    };
}

int Iterations() {
    const char* set = std::getenv("QUOR_FUZZ_ITERATIONS");
    return set != nullptr ? std::atoi(set) : 4000;
}

std::string Mutate(std::string bytes, std::mt19937& random) {
    const int steps = 1 + random() % 4;
    for (int step = 0; step < steps; ++step) {
        switch (random() % 6) {
            case 0:  // a byte anywhere
                if (!bytes.empty()) bytes[random() % bytes.size()] = char(random());
                break;
            case 1:  // a byte of the header or the descriptors, where it matters most
                if (!bytes.empty()) bytes[random() % std::min<size_t>(bytes.size(), 74)] ^= char(1 << random() % 8);
                break;
            case 2:  // a small number into a descriptor field
                if (bytes.size() >= 30) Put(bytes, 26 + 4 * (random() % 12), Be32(random() % 200));
                break;
            case 3:  // cut
                bytes.resize(random() % (bytes.size() + 1));
                break;
            case 4:  // grow
                bytes += Pattern(random() % 64, random());
                break;
            case 5:  // the count
                if (bytes.size() >= 26) bytes[25] = char(random() % 8);
                break;
        }
    }
    return bytes;
}

// Every table the reader built describes bytes inside the file that do
// not overlap.
void CheckTable(CAppleDoubleReader& reader, const std::string& bytes) {
    std::vector<std::pair<u64, u64>> rooms;
    for (const auto& [id, e] : reader.Entries()) {
        ASSERT_LE(e.length, e.room);
        ASSERT_LE(u64{e.offset} + e.room, bytes.size());
        if (e.length != 0) rooms.emplace_back(e.offset, e.offset + e.room);
        if (id <= 255) {
            ASSERT_EQ(reader.GetEntry(id), bytes.substr(e.offset, e.length));
        }
    }
    std::sort(rooms.begin(), rooms.end());
    for (size_t i = 1; i < rooms.size(); ++i) ASSERT_LE(rooms[i - 1].second, rooms[i].first);
}

// Changes the file through a writable reader and checks that it parses
// again with every untouched entry as it was.
void CheckChange(const std::string& bytes, std::mt19937& random) {
    Held<CMemoryStream> stream(new CMemoryStream(bytes));
    std::map<u32, std::string> before;
    const std::uint8_t changed = std::vector<std::uint8_t>{2, 4, 9, 3, 13, 7}[random() % 6];
    std::string expected = Pattern(random() % 600, random());
    {
        Held<CAppleDoubleReader> reader(new CAppleDoubleReader(stream.get(), false));
        for (const auto& [id, e] : reader->Entries())
            if (id != changed) before[id] = bytes.substr(e.offset, e.length);
        try {
            if (random() % 2) {
                const auto old = reader->Entries().find(changed);
                const std::string data = expected;
                if (old != reader->Entries().end())
                    expected = bytes.substr(old->second.offset, old->second.length) + data;
                reader->AppendToEntry(changed, data);
            } else {
                reader->SetEntry(changed, expected);
            }
        } catch (const CAppleDoubleReader::format_inconsistent&) {
            return;  // a change the layout cannot take is refused
        }
    }
    Held<CAppleDoubleReader> reread(new CAppleDoubleReader(stream.get(), true));
    ASSERT_EQ(reread->GetEntry(changed), expected);
    for (const auto& [id, data] : before) {
        ASSERT_EQ(reread->Entries().count(id), 1u) << id;
        const auto& e = reread->Entries().at(id);
        ASSERT_EQ(stream->data.substr(e.offset, e.length), data) << id;
    }
}

TEST(AppleDoubleFuzz, MalformedFilesOnlyEverGiveTheFormatError) {
    std::mt19937 random(20261216);
    const std::vector<std::string> seeds = Seeds();
    int accepted = 0;
    for (int i = 0, n = Iterations(); i < n; ++i) {
        const std::string bytes = Mutate(seeds[i % seeds.size()], random);
        SCOPED_TRACE("iteration " + std::to_string(i));
        Held<CMemoryStream> stream(new CMemoryStream(bytes));
        bool parsed = false;
        try {
            Held<CAppleDoubleReader> reader(new CAppleDoubleReader(stream.get(), true));
            parsed = true;
            CheckTable(*reader, bytes);
        } catch (const CAppleDoubleReader::format_inconsistent&) {
        } catch (const std::exception& error) {
            FAIL() << "unexpected exception: " << error.what();
        }
        ASSERT_FALSE(stream->readPastEnd);
        ASSERT_EQ(stream->data, bytes) << "a read-only parse changed the file";
        ASSERT_EQ(stream->GetRefCount(), 1);
        if (HasFatalFailure()) return;
        if (!parsed) continue;
        ++accepted;
        CheckChange(bytes, random);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(accepted, Iterations() / 20) << "the mutations should leave many files valid";
}

}  // namespace
