#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "hotline/FieldValues.h"
#include "hotline/HotlineTask.h"
#include "hotline/HotlineTaskReader.h"
#include "hotline/ProtocolErrors.h"
#include "tests/hotline/HotlineTestBytes.h"
#include "tests/hotline/TaskSummary.h"
#include "tests/kernel/net/FakeSocket.h"

// A seeded mutation loop over the transaction reader: whatever a client
// sends, in whatever pieces, the reader gives the same transactions, only
// ever fails with a protocol error, never points past what it was given,
// never keeps a complete transaction waiting, and what it parses writes
// back to bytes that parse the same. QUOR_FUZZ_ITERATIONS sets a longer
// run by hand.

namespace {

using namespace UHotline;
using hltest::Bytes;
using hltest::Field;
using hltest::Summary;
using hltest::Transaction;

int Iterations() {
    const char* set = std::getenv("QUOR_FUZZ_ITERATIONS");
    return set != nullptr ? std::atoi(set) : 300000;
}

// A stream and where its structure lies, for mutations that lie about it.
struct Sample {
    std::string bytes;
    std::vector<std::size_t> headers;     // start of each transaction
    std::vector<std::size_t> sizeWords;   // 16-bit count or field size
};

void Add(Sample& sample, std::uint16_t type, std::uint32_t id,
         const std::vector<std::pair<std::uint16_t, std::string>>& fields) {
    std::string data = ToBytes(static_cast<std::uint16_t>(fields.size()));
    std::vector<std::size_t> words = {0};
    for (const auto& [fieldId, value] : fields) {
        words.push_back(data.size() + 2);
        data += Field(fieldId, value);
    }
    const std::size_t start = sample.bytes.size();
    sample.headers.push_back(start);
    for (std::size_t word : words) sample.sizeWords.push_back(start + 20 + word);
    sample.bytes += Transaction(0, type, id, 0, data);
}

std::vector<Sample> Seeds() {
    std::vector<Sample> seeds(6);
    Sample& valid = seeds[0];  // no fields, one field, several with an empty one
    Add(valid, 107, 1, {});
    Add(valid, 105, 2, {{101, "name"}});
    Add(valid, 300, 3, {{101, ""}, {102, "x"}, {102, std::string(40, 'y')}, {160, Bytes("00 01")}});
    seeds[1].bytes = valid.bytes.substr(0, 20);  // a header alone
    seeds[1].headers = {0};
    Add(seeds[2], 105, 4, {{101, "shorter than its size"}});  // input shorter than the size field says
    seeds[2].bytes.resize(30);
    seeds[3].bytes = Bytes("00 00 00 6B 00 00 00 05 00 00 00 00 FF FF FF F0 FF FF FF F0");  // absurd size
    seeds[3].headers = {0};
    Add(seeds[4], 200, 6, {{201, "a"}});  // a trailing partial transaction
    Add(seeds[4], 200, 7, {{202, "bc"}});
    seeds[4].bytes.resize(seeds[4].bytes.size() - 3);
    Add(seeds[5], 300, 8, {{101, "a"}, {102, "b"}});  // a count far above the fields
    seeds[5].bytes.replace(20, 2, Bytes("FF FF"));
    return seeds;
}

void Put(std::string& bytes, std::size_t at, const std::string& value) {
    if (at + value.size() <= bytes.size()) bytes.replace(at, value.size(), value);
}

template <class T>
T Pick(const std::vector<T>& list, std::mt19937& random) {
    return list[random() % list.size()];
}

std::string Mutate(const Sample& sample, std::mt19937& random) {
    std::string bytes = sample.bytes;
    const int steps = random() % 4;  // sometimes none: the seed itself
    for (int step = 0; step < steps; ++step) {
        switch (random() % 8) {
            case 0:  // a byte anywhere
                if (!bytes.empty()) bytes[random() % bytes.size()] = char(random());
                break;
            case 1:  // sizes that agree but lie
                if (!sample.headers.empty()) {
                    const std::string size = ToBytes(std::uint32_t(random() % 96));
                    const std::size_t at = Pick(sample.headers, random);
                    Put(bytes, at + 12, size + size);
                }
                break;
            case 2:  // sizes that disagree
                if (!sample.headers.empty()) Put(bytes, Pick(sample.headers, random) + 16, ToBytes(std::uint32_t(random() % 96)));
                break;
            case 3:  // a count or a field size that overruns, or is huge
                if (!sample.sizeWords.empty())
                    Put(bytes, Pick(sample.sizeWords, random),
                        ToBytes(std::uint16_t(random() % 2 ? random() % 64 : 0xFFFF - random() % 4)));
                break;
            case 4:  // sizes far beyond anything legitimate
                if (!sample.headers.empty()) {
                    const std::string size = ToBytes(std::uint32_t(CHotlineTaskReader::kMaxTransactionSize - 2 + random() % 4));
                    Put(bytes, Pick(sample.headers, random) + 12, size + size);
                }
                break;
            case 5:  // cut
                bytes.resize(random() % (bytes.size() + 1));
                break;
            case 6:  // grow
                bytes.append(random() % 48, char(random()));
                break;
            case 7:  // the stream twice
                bytes += bytes;
                break;
        }
    }
    return bytes;
}

std::string Reencoded(const CHotlineTask& task) {
    CHotlineTask copy(task.GetFlags(), task.GetType(), task.GetId(), task.GetErrorCode());
    for (const auto& [id, field] : task.GetObjects()) copy.AddObject(id, CHotlineString(field.GetString()));
    std::string out;
    copy.Serialize(out);
    return out;
}

// Checks every task against the input it came from while it is handled.
class CheckingCollector : public CListener {
public:
    explicit CheckingCollector(const std::string& input) : input_(input) {}
    std::vector<hltest::TaskSummary> seen;

    void ListenToMessage(std::int32_t, void* data) override {
        const auto& task = *static_cast<const CHotlineTask*>(data);
        const char* const begin = input_.data();
        const char* const end = begin + input_.size();
        const char* const header = task.GetData() - CHotlineTask::kHeaderSize;
        ASSERT_TRUE(header >= begin && task.GetData() + task.GetTotalSize() <= end) << "a task past its input";
        ASSERT_EQ(task.GetTotalSize(), task.GetDataSize());
        ASSERT_LE(task.GetTotalSize(), CHotlineTaskReader::kMaxTransactionSize);
        for (const auto& [id, field] : task.GetObjects()) {
            ASSERT_EQ(field.Id(), id);
            ASSERT_TRUE(field.Data() >= task.GetData() + 2 &&
                        field.Data() + field.Size() <= task.GetData() + task.GetTotalSize())
                << "a field past its transaction";
        }
        const std::string again = Reencoded(task);
        CHotlineTask reparsed(again.data());
        reparsed.SetupObjects();
        ASSERT_EQ(Summary(reparsed), Summary(task)) << "written back, it parses differently";
        ASSERT_EQ(Reencoded(reparsed), again) << "writing is not stable";
        seen.push_back(Summary(task));
    }
private:
    const std::string& input_;
};

struct Outcome {
    std::vector<hltest::TaskSummary> seen;
    std::string error;  // empty when the stream did not end the connection
    std::string left;
};

// Feeds the stream in the given pieces until the end or a failure.
Outcome Feed(const std::string& bytes, const std::vector<std::size_t>& cuts) {
    quortest::WrittenBytesSocket socket;
    CHotlineTaskReader reader(&socket);
    CheckingCollector collector(socket.input);
    socket.AddListener(&reader);
    reader.AddListener(&collector);
    Outcome outcome;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size() && outcome.error.empty(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : bytes.size();
        try {
            socket.Receive(bytes.substr(from, to - from));
        } catch (const evil_client& error) {
            outcome.error = error.what();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not a protocol error: " << error.what();
            outcome.error = error.what();
        }
        from = to;
        if (::testing::Test::HasFatalFailure()) break;
        // What waits is never a complete transaction, nor more than one.
        const std::string& left = socket.input;
        EXPECT_LE(left.size(), CHotlineTask::kHeaderSize + CHotlineTaskReader::kMaxTransactionSize);
        if (outcome.error.empty() && left.size() >= CHotlineTask::kHeaderSize) {
            EXPECT_GT(CHotlineTask::kHeaderSize + ReadBigEndian32(left.data() + 12), left.size());
        }
    }
    outcome.seen = collector.seen;
    outcome.left = socket.input;
    return outcome;
}

std::vector<std::size_t> RandomCuts(std::size_t size, std::mt19937& random) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; size != 0;) {
        at += 1 + random() % (random() % 2 ? 4 : 64);
        if (at >= size) break;
        cuts.push_back(at);
    }
    return cuts;
}

TEST(HotlineTaskReaderFuzz, AnyStreamInAnyPiecesGivesTheSameCheckedTransactions) {
    std::mt19937 random(20261216);
    const std::vector<Sample> seeds = Seeds();
    int handled = 0, refused = 0;
    for (int i = 0, n = Iterations(); i < n; ++i) {
        const std::string bytes = Mutate(seeds[i % seeds.size()], random);
        SCOPED_TRACE("iteration " + std::to_string(i) + ": " + hltest::Hex(bytes.substr(0, 64)));
        const Outcome whole = Feed(bytes, {});
        if (HasFatalFailure()) return;
        const Outcome pieces = Feed(bytes, RandomCuts(bytes.size(), random));
        if (HasFatalFailure()) return;
        ASSERT_EQ(pieces.seen, whole.seen);
        ASSERT_EQ(pieces.error, whole.error);
        if (whole.error.empty()) {
            ASSERT_EQ(pieces.left, whole.left);
        }
        handled += int(whole.seen.size());
        refused += whole.error.empty() ? 0 : 1;
    }
    EXPECT_GT(handled, Iterations() / 4) << "the mutations should leave many transactions valid";
    EXPECT_GT(refused, Iterations() / 20) << "and refuse many streams";
}

TEST(HotlineTaskReaderFuzz, TheSeedsWriteBackToTheirOwnBytes) {
    const Sample valid = Seeds()[0];
    std::string written;
    quortest::WrittenBytesSocket socket;
    CHotlineTaskReader reader(&socket);
    struct Writer : CListener {
        std::string* out;
        void ListenToMessage(std::int32_t, void* data) override {
            *out += Reencoded(*static_cast<const CHotlineTask*>(data));
        }
    } writer;
    writer.out = &written;
    socket.AddListener(&reader);
    reader.AddListener(&writer);
    socket.Receive(valid.bytes);
    EXPECT_EQ(hltest::Hex(written), hltest::Hex(valid.bytes));
}

}  // namespace
