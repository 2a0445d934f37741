// The framing of a client's byte stream. The sizes in the header come from
// the client: they are checked before anything waits for or reads the data.

#include "hotline/HotlineTaskReader.h"

#include "hotline/HotlineBytes.h"
#include "hotline/HotlineTask.h"
#include "hotline/ProtocolErrors.h"
#include "kernel/log/Check.h"
#include "kernel/net/TCPSocketInt.h"

namespace UHotline {

namespace {

constexpr const char* kPlace = "CHotlineTask";

// Removes the handled transactions from the front of the input in one go
// when the handling ends, however it ends.
class ConsumedInput {
public:
    explicit ConsumedInput(std::string& input) : input_(input) {}
    ~ConsumedInput() { input_.erase(0, consumed_); }
    ConsumedInput(const ConsumedInput&) = delete;
    ConsumedInput& operator=(const ConsumedInput&) = delete;

    std::size_t Offset() const { return consumed_; }
    void Consume(std::size_t length) { consumed_ += length; }

private:
    std::string& input_;
    std::size_t consumed_ = 0;
};

}  // namespace

std::size_t CHotlineTaskReader::CompleteLength(const std::string& input, std::size_t offset) {
    const std::size_t available = input.size() - offset;
    if (available < CHotlineTask::kHeaderSize) return 0;
    const char* const header = input.data() + offset;
    const std::uint32_t totalSize = ReadBigEndian32(header + 12);
    const std::uint32_t dataSize = ReadBigEndian32(header + 16);
    if (totalSize != dataSize)
        Raise<lengths_not_compatible>(
            QUOR_WHERE_AS(kPlace), "The two length fields of the Hotline command are not in sync, killing client");
    if (totalSize > kMaxTransactionSize)
        Raise<transaction_too_large>(QUOR_WHERE_AS(kPlace),
                                     "The Hotline command is longer than the server accepts, killing client");
    const std::size_t length = CHotlineTask::kHeaderSize + totalSize;
    return available < length ? 0 : length;
}

void CHotlineTaskReader::ListenToMessage(std::int32_t message, void* data) {
    if (message != CTCPSocketInt::kDataReceived || data == nullptr) return;
    std::string& input = *static_cast<std::string*>(data);
    ConsumedInput consumed(input);
    for (;;) {
        const std::size_t length = CompleteLength(input, consumed.Offset());
        if (length == 0) return;
        CHotlineTask task(input.data() + consumed.Offset());
        consumed.Consume(length);
        task.SetupObjects();
        Broadcast(kTaskReceived, &task);
    }
}

}  // namespace UHotline
