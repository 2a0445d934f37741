#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/kernel/net/FakeSocket.h"
#include "kernel/net/CRLFReader.h"

namespace {

// Collects the lines a reader passes on; may consume only part of them.
class LineSink : public CListener {
public:
    std::vector<std::string> lines;
    bool throwOnNext = false;
    void ListenToMessage(int message, void* parameter) override {
        if (message != CTCPSocketInt::kDataReceived) return;
        lines.push_back(*static_cast<std::string*>(parameter));
        if (throwOnNext) throw std::runtime_error("handler failed");
    }
};

struct LineChain {
    quortest::WrittenBytesSocket socket;
    CTCPSocketInt::CRLFReader reader;
    LineSink sink;
    LineChain() {
        socket.AddListener(&reader);
        reader.AddListener(&sink);
    }
};

struct LineCase {
    std::vector<std::string> arrivals;
    std::vector<std::string> lines;
    std::string left;
};

class LineReaderCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineReaderCases, CutsAtACRLFAnywhereElseTheFirstLFElseTheFirstCR) {
    LineChain chain;
    for (const std::string& bytes : GetParam().arrivals) chain.socket.Receive(bytes);
    EXPECT_EQ(chain.sink.lines, GetParam().lines);
    EXPECT_EQ(chain.socket.input, GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineReaderCases,
    ::testing::Values(
        LineCase{{"a\r\nb\r\n"}, {"a", "b"}, ""},
        LineCase{{"a\r\nb"}, {"a"}, "b"},
        LineCase{{"\r\n"}, {""}, ""},
        // A CR LF wins over a lone LF or CR before it, a LF over a CR.
        LineCase{{"a\nb\r\n"}, {"a\nb"}, ""},
        LineCase{{"a\rb\n"}, {"a\rb"}, ""},
        LineCase{{"a\rb\r\n"}, {"a\rb"}, ""},
        LineCase{{"a\r\rb\nc"}, {"a\r\rb"}, "c"},
        LineCase{{"x\r\ny\nz\r\n"}, {"x", "y\nz"}, ""},
        // Without a CR LF, lone ones cut one after another.
        LineCase{{"a\n\nb\r"}, {"a", "", "b"}, ""},
        LineCase{{"a\r\nb\nc\rd"}, {"a", "b", "c"}, "d"},
        LineCase{{"a\nb\rc"}, {"a", "b"}, "c"},
        // A CR at the end is a line end at once; what comes next is read
        // afresh: a lone LF is an empty line, and one before a CR LF is part
        // of that line.
        LineCase{{"abc\r"}, {"abc"}, ""},
        LineCase{{"abc\r", "\n"}, {"abc", ""}, ""},
        LineCase{{"abc\r", "\n", "\n"}, {"abc", "", ""}, ""},
        LineCase{{"abc\r", "\ndef\r\n"}, {"abc", "\ndef"}, ""},
        LineCase{{"abc\r", "x\n"}, {"abc", "x"}, ""},
        LineCase{{"no line end"}, {}, "no line end"},
        LineCase{{"par", "tial\r\n"}, {"partial"}, ""},
        LineCase{{"a\nb", "\r\n"}, {"a", "b"}, ""}));

TEST(LineReaderTest, OtherMessagesAreIgnored) {
    CTCPSocketInt::CRLFReader reader;
    LineSink sink;
    reader.AddListener(&sink);
    std::string bytes = "a\r\n";
    reader.ListenToMessage(CTCPSocketInt::kReadyToWrite, &bytes);
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_EQ(bytes, "a\r\n");
}

TEST(LineReaderTest, ALineIsGoneBeforeAFailingHandlerSeesIt) {
    LineChain chain;
    chain.sink.throwOnNext = true;
    EXPECT_THROW(chain.socket.Receive("one\r\ntwo\r\n"), std::runtime_error);
    EXPECT_EQ(chain.socket.input, "two\r\n");
    chain.sink.throwOnNext = false;
    chain.socket.RebroadcastInput();
    EXPECT_EQ(chain.sink.lines, (std::vector<std::string>{"one", "two"}));
}

TEST(LineReaderTest, AnEndlessLineIsRefusedPastTheLimit) {
    LineChain chain;
    EXPECT_THROW(chain.socket.ReceiveFillerPast(CTCPSocketInt::CRLFReader::kMaxLineLength), std::length_error);
    EXPECT_TRUE(chain.sink.lines.empty());
}

}  // namespace
