#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/kernel/net/FakeSocket.h"
#include "tests/support/LogRecorder.h"
#include "kernel/net/CRLFReader.h"
#include "kernel/net/TelnetReader.h"

namespace {

// Takes everything it is given out of the buffer, as a handler does.
class ConsumingSink : public CListener {
public:
    std::vector<std::string> received;
    std::string* socketWrites = nullptr;
    std::vector<std::string> writesSeen;  // the socket's writes at each delivery
    void ListenToMessage(int message, void* parameter) override {
        if (message != CTCPSocketInt::kDataReceived) return;
        std::string& buffer = *static_cast<std::string*>(parameter);
        received.push_back(buffer);
        if (socketWrites) writesSeen.push_back(*socketWrites);
        buffer.clear();
    }
};

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values) bytes += static_cast<char>(value);
    return bytes;
}

struct TelnetChain {
    quortest::WrittenBytesSocket socket;
    CTCPSocketInt::CTelnetReader reader{&socket};
    ConsumingSink sink;
    TelnetChain() {
        socket.AddListener(&reader);
        reader.AddListener(&sink);
    }
    std::string Passed() const {
        std::string all;
        for (const std::string& part : sink.received) all += part;
        return all;
    }
};

struct TelnetCase {
    std::vector<std::string> arrivals;
    std::string passed;
    std::string written;
};

class TelnetReaderCases : public ::testing::TestWithParam<TelnetCase> {};

TEST_P(TelnetReaderCases, StripsCommandsAndAnswers) {
    TelnetChain chain;
    for (const std::string& bytes : GetParam().arrivals) chain.socket.Receive(bytes);
    EXPECT_EQ(chain.Passed(), GetParam().passed);
    EXPECT_EQ(chain.socket.written, GetParam().written);
    EXPECT_EQ(chain.socket.input, "");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TelnetReaderCases,
    ::testing::Values(
        TelnetCase{{"hi" + Bytes({255, 246})}, "hi", "I am here\r\n"},
        TelnetCase{{Bytes({255, 251, 24})}, "", Bytes({255, 254, 24})},
        TelnetCase{{Bytes({255, 253, 31})}, "", Bytes({255, 252, 31})},
        TelnetCase{{Bytes({255, 251, 1})}, "", ""},
        TelnetCase{{Bytes({255, 253, 1})}, "", ""},
        TelnetCase{{Bytes({255, 252, 3})}, "", ""},
        TelnetCase{{Bytes({255, 254, 3})}, "", ""},
        // A data byte 255 is sent doubled and kept once.
        TelnetCase{{"a" + Bytes({255, 255}) + "b"}, "a" + Bytes({255}) + "b", ""},
        // Commands cut by the end of an arrival are completed by the next.
        TelnetCase{{"a" + Bytes({255}), Bytes({251, 24}) + "b"}, "ab", Bytes({255, 254, 24})},
        TelnetCase{{"a" + Bytes({255, 251}), Bytes({24}) + "b"}, "ab", Bytes({255, 254, 24})},
        TelnetCase{{"a" + Bytes({255}), Bytes({255}) + "b"}, "a" + Bytes({255}) + "b", ""},
        TelnetCase{{Bytes({255}), Bytes({246})}, "", "I am here\r\n"},
        // Other two-byte commands go as a pair.
        TelnetCase{{"x" + Bytes({255, 241}) + "y"}, "xy", ""},
        // A subnegotiation goes whole, up to its end 255 240, also when cut
        // anywhere; 255 255 within it is part of it.
        TelnetCase{{"a" + Bytes({255, 250, 24, 0}) + "xterm" + Bytes({255, 240}) + "b"}, "ab", ""},
        TelnetCase{{"a" + Bytes({255}), Bytes({250, 24, 0}) + "xt", "erm" + Bytes({255}), Bytes({240}) + "b"},
                   "ab", ""},
        TelnetCase{{Bytes({255, 250}), Bytes({31, 0, 80, 0, 24, 255, 240})}, "", ""},
        TelnetCase{{Bytes({255, 250, 24, 255, 255, 240}) + "x" + Bytes({255, 240}) + "y"}, "y", ""}));

// A write that fails, as on a broken connection, neither loses the start of
// a command cut by the end of an arrival nor makes a command be answered
// again; the data goes on with the next arrival. The parameter is the write
// call that fails.
class TelnetReaderFailingWrite : public ::testing::TestWithParam<int> {};

TEST_P(TelnetReaderFailingWrite, LosesNoCommandAndAnswersNoneTwice) {
    TelnetChain chain;
    chain.socket.failingWrite = GetParam();
    const std::vector<std::string> arrivals{
        "a" + Bytes({255}), Bytes({241}) + "b" + Bytes({255, 246, 255, 253, 31, 255, 251}), Bytes({24}) + "c", "d"};
    int failures = 0;
    for (const std::string& bytes : arrivals) {
        try {
            chain.socket.Receive(bytes);
        } catch (const CTCPSocketInt::DisconnectedException&) {
            ++failures;
        }
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(chain.Passed(), "abcd");
    EXPECT_EQ(chain.socket.input, "");
    const std::string& written = chain.socket.written;
    for (const std::string& answer : {std::string("I am here\r\n"), Bytes({255, 252, 31}), Bytes({255, 254, 24})}) {
        const std::size_t first = written.find(answer);
        EXPECT_TRUE(first == std::string::npos || written.find(answer, first + 1) == std::string::npos)
            << "answered twice: " << ::testing::PrintToString(answer);
    }
}

INSTANTIATE_TEST_SUITE_P(WriteFails, TelnetReaderFailingWrite, ::testing::Values(1, 2));

constexpr const char* kDroppedCommandLine =
    "Received escape character but end of string before end of telnet commands";

class TelnetReaderLogTest : public quortest::RecordingLogTest {};

TEST_F(TelnetReaderLogTest, ACutCommandIsHeldBackWithoutALogLine) {
    TelnetChain chain;
    chain.socket.Receive("ab" + Bytes({255}));
    EXPECT_EQ(chain.Passed(), "ab");
    chain.socket.Receive(Bytes({246}));
    EXPECT_EQ(chain.socket.written, "I am here\r\n");
    EXPECT_TRUE(recorder().WithMessage(kDroppedCommandLine).empty());
}

TEST_F(TelnetReaderLogTest, AnEndlessSubnegotiationIsDroppedPastTheLimit) {
    TelnetChain chain;
    chain.socket.Receive("a" + Bytes({255, 250, 24}));
    EXPECT_THROW(chain.socket.ReceiveFillerPast(CTCPSocketInt::CTelnetReader::kMaxSubnegotiationLength),
                 std::length_error);
    EXPECT_EQ(chain.Passed(), "a");
    const auto lines = recorder().WithMessage(kDroppedCommandLine);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, ULog::kLevelDebug);
    EXPECT_EQ(lines[0].source, "CTCPSocketInt");
}

TEST(TelnetReaderTest, DataLeftByTheNextStageIsNotFilteredAgain) {
    quortest::WrittenBytesSocket socket;
    CTCPSocketInt::CTelnetReader reader(&socket);
    socket.AddListener(&reader);
    // No later stage: the cleaned bytes, a data byte 255 among them, stay.
    socket.Receive("a" + Bytes({255, 255}));
    EXPECT_EQ(socket.input, "a" + Bytes({255}));
    socket.Receive(Bytes({246}) + "b");
    EXPECT_EQ(socket.input, "a" + Bytes({255, 246}) + "b");
    EXPECT_EQ(socket.written, "");
}

// A handler that fails on its first line, as a peer's handler may; the
// peer goes on with the connection.
class FailingOnceSink : public ConsumingSink {
public:
    void ListenToMessage(int message, void* parameter) override {
        ConsumingSink::ListenToMessage(message, parameter);
        if (received.size() == 1) throw std::runtime_error("handler failed");
    }
};

TEST(TelnetReaderTest, CommandsAfterAFailedStageAreStillFiltered) {
    quortest::WrittenBytesSocket socket;
    CTCPSocketInt::CTelnetReader telnet(&socket);
    CTCPSocketInt::CRLFReader lines;
    FailingOnceSink sink;
    socket.AddListener(&telnet);
    telnet.AddListener(&lines);
    lines.AddListener(&sink);
    EXPECT_THROW(socket.Receive("ab\r\ncd"), std::runtime_error);
    socket.Receive(Bytes({255, 253, 24}) + "e\r\n");
    EXPECT_EQ(sink.received, (std::vector<std::string>{"ab", "cde"}));
    EXPECT_EQ(socket.written, Bytes({255, 252, 24}));
}

// Telnet reader, then line reader, then a handler of lines.
struct TelnetLineChain {
    quortest::WrittenBytesSocket socket;
    CTCPSocketInt::CTelnetReader telnet{&socket};
    CTCPSocketInt::CRLFReader lines;
    ConsumingSink sink;
    TelnetLineChain() {
        socket.AddListener(&telnet);
        telnet.AddListener(&lines);
        lines.AddListener(&sink);
    }
};

struct TelnetLineCase {
    std::vector<std::string> arrivals;
    std::vector<std::string> lines;
    std::string written;
};

class TelnetLineCases : public ::testing::TestWithParam<TelnetLineCase> {};

// A data byte 255 reaches the lines once, also when the line reader keeps
// it in the buffer for the line's end, which then must not read it as the
// start of a command.
TEST_P(TelnetLineCases, ADataByte255ReachesItsLineOnce) {
    TelnetLineChain chain;
    for (const std::string& bytes : GetParam().arrivals) chain.socket.Receive(bytes);
    EXPECT_EQ(chain.sink.received, GetParam().lines);
    EXPECT_EQ(chain.socket.written, GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TelnetLineCases,
    ::testing::Values(
        TelnetLineCase{{"a" + Bytes({255, 255}) + "b\r\n"}, {"a" + Bytes({255}) + "b"}, ""},
        TelnetLineCase{{"a" + Bytes({255, 255}), "b\r\n"}, {"a" + Bytes({255}) + "b"}, ""},
        TelnetLineCase{{"a" + Bytes({255, 255}), Bytes({246}) + "b\r\n"}, {"a" + Bytes({255, 246}) + "b"}, ""},
        TelnetLineCase{{"a" + Bytes({255, 255}), Bytes({255, 255}), "\r\n"}, {"a" + Bytes({255, 255})}, ""},
        TelnetLineCase{{Bytes({255, 255}) + "x\r", Bytes({255, 246}) + "\n"}, {Bytes({255}) + "x", ""},
                       "I am here\r\n"}));

TEST(TelnetReaderTest, AnswersGoOutBeforeTheLineIsDelivered) {
    quortest::WrittenBytesSocket socket;
    CTCPSocketInt::CTelnetReader telnet(&socket);
    CTCPSocketInt::CRLFReader lines;
    ConsumingSink sink;
    sink.socketWrites = &socket.written;
    socket.AddListener(&telnet);
    telnet.AddListener(&lines);
    lines.AddListener(&sink);
    socket.Receive("ab" + Bytes({255, 246}) + "\r\n");
    EXPECT_EQ(sink.received, (std::vector<std::string>{"ab"}));
    EXPECT_EQ(sink.writesSeen, (std::vector<std::string>{"I am here\r\n"}));
    EXPECT_EQ(socket.input, "");
}

}  // namespace
