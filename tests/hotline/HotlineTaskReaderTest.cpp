/*
 * Feeds byte streams through a fake socket into the transaction reader and checks which
 * transactions come out and which bytes stay in the socket's buffer. Data passes along a chain of
 * listeners, from socket to reader to a collector that records a summary of each transaction. The
 * buffer is shared state: a partial transaction waits there for the next Receive, and after an
 * exception it shows how far reading got. Tests that go on using the same socket therefore need it
 * empty first.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "hotline/HotlineTask.h"
#include "hotline/HotlineTaskReader.h"
#include "hotline/ProtocolErrors.h"
#include "tests/hotline/HotlineTestBytes.h"
#include "tests/hotline/TaskSummary.h"
#include "tests/kernel/net/FakeSocket.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace UHotline;
using hltest::Bytes;
using hltest::Field;
using hltest::Transaction;
using quortest::TextOf;

using Seen = hltest::TaskSummary;

class TaskCollector : public CListener {
public:
    std::vector<Seen> seen;
    // Throws from the handling of the transaction with this type.
    std::uint16_t failingType = 0;

    void ListenToMessage(std::int32_t message, void* data) override {
        ASSERT_EQ(message, CHotlineTaskReader::kTaskReceived);
        const auto& task = *static_cast<const CHotlineTask*>(data);
        // Recorded before the throw below, so a transaction whose handling fails is still counted
        // in seen.
        seen.push_back(hltest::Summary(task));
        if (task.GetType() == failingType) throw std::runtime_error("handler failed");
    }
};

class HotlineTaskReaderTest : public ::testing::Test {
protected:
    // The reader is given the socket's address, so socket is declared before it and outlives it.
    HotlineTaskReaderTest() : reader(&socket) {
        socket.AddListener(&reader);
        reader.AddListener(&collector);
    }

    quortest::WrittenBytesSocket socket;
    CHotlineTaskReader reader;
    TaskCollector collector;
};

const std::string kFirst = Transaction(0, 105, 1, 0, Bytes("00 01") + Field(101, "hello"));
const std::string kSecond = Transaction(0, 300, 2, 0, Bytes("00 00"));
const std::string kThird = Transaction(0, 107, 3, 0, Bytes("00 02") + Field(102, "a") + Field(104, ""));
const std::vector<Seen> kAllThree = {
    {0, 105, 1, 0, {{101, "hello"}}}, {0, 300, 2, 0, {}}, {0, 107, 3, 0, {{102, "a"}, {104, ""}}}};

TEST_F(HotlineTaskReaderTest, OneAndAHalfTransactions) {
    const std::string second = kSecond + kThird;
    // Ten bytes are less than the 20-byte header, so the reader cannot even know the size of the
    // second transaction yet.
    socket.Receive(kFirst + second.substr(0, 10));
    ASSERT_EQ(collector.seen.size(), 1u);
    EXPECT_EQ(socket.input, second.substr(0, 10)) << "the waiting part stays in the socket's buffer";
    socket.Receive(second.substr(10));
    EXPECT_EQ(collector.seen, kAllThree);
    EXPECT_EQ(socket.input, "");
}

TEST_F(HotlineTaskReaderTest, EverySplitGivesTheSameTransactions) {
    const std::string stream = kFirst + kSecond + kThird;
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        // The stream is 31 + 22 + 31 = 84 bytes, which gives 3655 pairs of cuts. Equal cuts and
        // cuts at either end also deliver empty pieces.
        for (std::size_t b = a; b <= stream.size(); ++b) {
            collector.seen.clear();
            socket.Receive(stream.substr(0, a));
            socket.Receive(stream.substr(a, b - a));
            socket.Receive(stream.substr(b));
            ASSERT_EQ(collector.seen, kAllThree) << a << " " << b;
            // Socket and reader are reused in each round, so leftover bytes would spoil the next
            // one; the assertion stops at the first mismatch.
            ASSERT_EQ(socket.input, "");
        }
    }
    collector.seen.clear();
    for (char byte : stream) socket.Receive(std::string(1, byte));
    EXPECT_EQ(collector.seen, kAllThree);
}

TEST_F(HotlineTaskReaderTest, OnlyDataReceivedIsRead) {
    std::string input = kFirst;
    reader.ListenToMessage(CTCPSocketInt::kReadyToWrite, &input);
    EXPECT_TRUE(collector.seen.empty());
    EXPECT_EQ(input, kFirst);
}

TEST_F(HotlineTaskReaderTest, SizesThatDisagreeEndTheConnection) {
    std::string header = kSecond.substr(0, 20);
    // Bytes 12 to 19 hold the two sizes, here 100 and 60. The header alone must be enough to fail,
    // with no data part following.
    header.replace(12, 8, Bytes("00 00 00 64 00 00 00 3C"));
    EXPECT_EQ(TextOf<lengths_not_compatible>([&] { socket.Receive(header); }),
              "Protocol inconsistency: The two length fields of the Hotline command are not in sync, killing "
              "client");
    EXPECT_TRUE(collector.seen.empty());
}

TEST_F(HotlineTaskReaderTest, AMalformedTransactionIsRemovedBeforeTheErrorGoesOn) {
    // The count says three fields but only two follow. The collector never sees this transaction,
    // and kSecond stays unread in the buffer.
    const std::string bad = Transaction(0, 105, 9, 0, Bytes("00 03") + Field(101, "a") + Field(102, "b"));
    EXPECT_THROW(socket.Receive(kFirst + bad + kSecond), object_too_short);
    EXPECT_EQ(collector.seen.size(), 1u);
    EXPECT_EQ(socket.input, kSecond);
}

TEST_F(HotlineTaskReaderTest, AFailedHandlingRemovesItsTransaction) {
    // Type 300 is kSecond, so kFirst is handled normally and kThird is left waiting.
    collector.failingType = 300;
    EXPECT_EQ(TextOf<std::runtime_error>([&] { socket.Receive(kFirst + kSecond + kThird); }), "handler failed");
    EXPECT_EQ(collector.seen.size(), 2u);
    EXPECT_EQ(socket.input, kThird);
}

// A header may announce up to 4 GiB; the buffer once grew to whatever a
// client announced. Beyond the limit the header alone ends the connection.
TEST_F(HotlineTaskReaderTest, AHeaderAnnouncingMoreThanTheLimitIsRefusedAtOnce) {
    // Both sizes are equal, so the check for disagreeing sizes cannot be what refuses the header.
    const auto header = [](std::uint32_t size) {
        return Bytes("00 00 00 69 00 00 00 01 00 00 00 00") + ToBytes(size) + ToBytes(size);
    };
    socket.Receive(header(CHotlineTaskReader::kMaxTransactionSize) + "part");
    EXPECT_EQ(socket.input.size(), 24u) << "a transaction at the limit waits for its bytes";
    socket.input.clear();

    // The first value is the smallest one refused. With the second, adding the 20 header bytes in
    // 32 bits would wrap around to 19.
    for (std::uint32_t size : {CHotlineTaskReader::kMaxTransactionSize + 1, std::uint32_t{0xFFFFFFFF}}) {
        EXPECT_EQ(TextOf<transaction_too_large>([&] { socket.Receive(header(size)); }),
                  "Protocol inconsistency: The Hotline command is longer than the server accepts, killing client");
        socket.input.clear();
    }
    EXPECT_TRUE(collector.seen.empty());
}

}  // namespace
