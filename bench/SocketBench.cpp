/*
 * Measures how fast many small writes reach a reader over loopback, either one Write per message
 * or grouped in CWriteBatch. MeasureSocketWrites opens a CLoopbackConnection, lets the chosen
 * WriteAll function send every message on the calling thread, drains what is left, and waits for
 * the reader thread. The time runs from the first write to the moment the reader has the last
 * byte. Both variants share this path, so their figures differ by the way of writing alone.
 */
#include "bench/SocketBench.h"

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "kernel/object/Broadcaster.h"
#include "platform/win32/TCPSocket.h"

namespace quorbench {

namespace {

constexpr std::uint32_t kReadChunkSize = 65536;
// Bounds one CheckStatus call, so that PumpUntil gets back to its condition and its deadline even
// when no event comes.
constexpr std::uint32_t kWaitStepMilliseconds = 1000;
constexpr auto kGiveUpAfter = std::chrono::seconds(300);

// Hands every message of a socket to a function.
class CMessageHook : public CListener {
public:
    explicit CMessageHook(std::function<void(int message, void* data)> onMessage)
        : onMessage_(std::move(onMessage)) {}
    void ListenToMessage(std::int32_t message, void* data) override { onMessage_(message, data); }

private:
    std::function<void(int, void*)> onMessage_;
};

// Serves the socket's events until done(); a stuck connection ends the run.
void PumpUntil(CTCPSocketInt& socket, const std::function<bool()>& done, const std::string& what) {
    // The deadline is looked at between steps only, so giving up may come a step later than
    // kGiveUpAfter. A timeout of a single step is normal and ignored; other exceptions go to the
    // caller.
    const Clock::time_point deadline = Clock::now() + kGiveUpAfter;
    while (!done()) {
        if (Clock::now() > deadline) throw std::runtime_error(what + " did not finish");
        try {
            socket.CheckStatus(kWaitStepMilliseconds);
        } catch (const CTCPSocketInt::TimeoutException&) {
        }
    }
}

void DrainOutput(CTCPSocket& writer) {
    PumpUntil(writer, [&writer] { return writer.GetPendingOutputSize() == 0; }, "the writer's output");
}

// A connection accepted by a listening CTCPSocket on 127.0.0.1, whose far
// end a CTCPSocket client reads on a thread of its own until it has the
// expected number of bytes.
class CLoopbackConnection {
public:
    // Returns once the connection is accepted, so Writer() has a socket to return. The order
    // matters: the listener must be listening and its address known before the reader thread
    // connects.
    explicit CLoopbackConnection(std::uint64_t expectedBytes) {
        // Called from within PumpUntil below, on the constructing thread; writer_ takes ownership
        // of the accepted socket.
        CMessageHook acceptor([this](int message, void*) {
            if (message == CTCPSocketInt::kConnectionPending)
                writer_.reset(static_cast<CTCPSocket*>(listener_.Accept()));
        });
        listener_.AddListener(&acceptor);
        listener_.Open();
        // Port 0 lets the system pick a free port, which GetLocalAddress then tells for the
        // reader.
        listener_.Listen(CInternetAddress("127.0.0.1:0", 0), 5, true);
        const std::string address = listener_.GetLocalAddress().ToString(0);
        reader_ = std::thread([this, address, expectedBytes] { Read(address, expectedBytes); });
        PumpUntil(listener_, [this] { return writer_ != nullptr; }, "the accept");
    }
    CLoopbackConnection(const CLoopbackConnection&) = delete;
    CLoopbackConnection& operator=(const CLoopbackConnection&) = delete;
    ~CLoopbackConnection() {
        // The thread uses members of this object, so it has to end before they go. AwaitReader has
        // normally joined it; this covers a writer that threw.
        if (reader_.joinable()) reader_.join();
    }

    CTCPSocket& Writer() { return *writer_; }

    // When the reader had the last byte.
    Clock::time_point AwaitReader() {
        // The join also makes readerDone_, readerReceives_ and readerError_ readable here without
        // a lock, since the reader thread wrote them before it ended.
        reader_.join();
        if (readerError_) std::rethrow_exception(readerError_);
        return readerDone_;
    }
    // After AwaitReader: the receives that brought bytes.
    std::uint64_t GetReaderReceives() const { return readerReceives_; }

private:
    // Runs on reader_. An exception leaving a thread function would end the program, so it is kept
    // for AwaitReader to throw again on the calling thread.
    void Read(const std::string& address, std::uint64_t expectedBytes) {
        try {
            std::uint64_t received = 0;
            CTCPSocket reader(true);
            reader.SetChunkSize(kReadChunkSize);
            CMessageHook counter([this, &received](int message, void* data) {
                if (message != CTCPSocketInt::kDataReceived) return;
                std::string& input = *static_cast<std::string*>(data);
                received += input.size();
                // Takes the bytes out of the socket's input, so the next size() does not count
                // them a second time.
                input.clear();
                ++readerReceives_;
            });
            reader.AddListener(&counter);
            reader.Connect(CInternetAddress(address, 0));
            PumpUntil(reader, [&] { return received >= expectedBytes; }, "the reader");
            // Read here rather than after the join, so the time for ending the thread stays out of
            // the result.
            readerDone_ = Clock::now();
        } catch (...) {
            readerError_ = std::current_exception();
        }
    }

    CTCPSocket listener_;
    std::unique_ptr<CTCPSocket> writer_;
    std::thread reader_;
    Clock::time_point readerDone_;
    std::uint64_t readerReceives_ = 0;
    std::exception_ptr readerError_;
};

// A line of the given size, ending in CRLF as the telnet side sends it.
std::string ChatLine(std::size_t size) {
    std::string line(size, 'x');
    // Size 64 gives 62 times 'x' and then CRLF; a size below 2 has no room for the line end and
    // stays plain.
    if (size >= 2) line.replace(size - 2, 2, "\r\n");
    return line;
}

// As a connection thread does when Winsock takes no more: wait until it
// took everything queued.
void WaitUntilTaken(CTCPSocket& writer, std::uint64_t& fullWrites) {
    ++fullWrites;
    DrainOutput(writer);
}

// Writes counts.socketMessages copies of line; returns how many writes
// found Winsock full.
using WriteAll = std::function<std::uint64_t(CTCPSocket& writer, const std::string& line,
                                             const CBenchCounts& counts)>;

// A Write that returns false has still queued its line, so the loop drains the output and goes on
// to the next message without repeating it.
std::uint64_t WriteEachAlone(CTCPSocket& writer, const std::string& line, const CBenchCounts& counts) {
    std::uint64_t fullWrites = 0;
    for (std::size_t i = 0; i < counts.socketMessages; ++i)
        if (!writer.Write(line)) WaitUntilTaken(writer, fullWrites);
    return fullWrites;
}

std::uint64_t WriteInBatches(CTCPSocket& writer, const std::string& line, const CBenchCounts& counts) {
    std::uint64_t fullWrites = 0;
    // Each pass is one batch, the last one possibly shorter: 250 messages at 100 to a batch make
    // 100, 100 and 50. The results of the single writes are not looked at, because End() reports
    // for the whole batch; fullWrites therefore counts batches here and messages in
    // WriteEachAlone.
    for (std::size_t written = 0; written < counts.socketMessages;) {
        CTCPSocketInt::CWriteBatch batch(writer);
        for (std::size_t i = 0; i < counts.socketBatch && written < counts.socketMessages; ++i, ++written)
            writer.Write(line);
        if (!batch.End()) WaitUntilTaken(writer, fullWrites);
    }
    return fullWrites;
}

CFigures MeasureSocketWrites(const CBenchCounts& counts, const WriteAll& writeAll) {
    const std::string line = ChatLine(counts.socketMessageSize);
    // The reader stops at exactly this many bytes: 64 times 100000 is 6400000. The cast makes the
    // product 64 bits wide.
    CLoopbackConnection connection(static_cast<std::uint64_t>(line.size()) * counts.socketMessages);
    CTCPSocket& writer = connection.Writer();
    // The difference to this value leaves out sends made before the clock started.
    const std::uint64_t sendsBefore = writer.GetSendCount();
    const Clock::time_point start = Clock::now();
    const std::uint64_t fullWrites = writeAll(writer, line, counts);
    // Must come before AwaitReader: queued output moves only while this thread serves the writer,
    // and the reader would wait for the missing bytes.
    DrainOutput(writer);
    const double seconds = MicrosecondsBetween(start, connection.AwaitReader()) / 1e6;
    return {{"total", seconds, "s"},
            {"messages", static_cast<double>(counts.socketMessages) / seconds, "/s"},
            {"send calls", static_cast<double>(writer.GetSendCount() - sendsBefore), ""},
            {"writes that found Winsock full", static_cast<double>(fullWrites), ""},
            {"reader receives", static_cast<double>(connection.GetReaderReceives()), ""}};
}

}  // namespace

CFigures MeasureSocketPlainWrites(const CBenchCounts& counts) {
    return MeasureSocketWrites(counts, WriteEachAlone);
}

CFigures MeasureSocketBatchedWrites(const CBenchCounts& counts) {
    return MeasureSocketWrites(counts, WriteInBatches);
}

}  // namespace quorbench
