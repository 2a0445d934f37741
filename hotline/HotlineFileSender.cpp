// Downloads as flattened files. A fork never sends more or fewer bytes
// than its size field announced: a stream that grew meanwhile is cut at
// the announced size, one that shrank fails the transfer, since the client
// would read the next fork's header as data.

#include "hotline/HotlineFileSender.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "hotline/FlattenedFile.h"
#include "hotline/HotlineBytes.h"
#include "kernel/log/Check.h"
#include "kernel/object/Shared.h"
#include "ns/OpenMode.h"
#include "ns/transfer/TransferCredits.h"

namespace UHotline {

namespace {

constexpr char kPlace[] = "CHotlineDataPeer";
constexpr std::uint64_t kMaxWireSize = 0xFFFFFFFF;
constexpr std::uint8_t kReadMode = UNS::kOpenIn | UNS::kOpenBinary;

// A fork that cannot be opened is sent empty.
template <class Open>
CSharedPtr<UNS::CStream> OpenFork(Open open) {
    try {
        return CSharedPtr<UNS::CStream>(open());
    } catch (const std::exception&) {
        return CSharedPtr<UNS::CStream>();
    }
}

std::uint64_t SizeOf(UNS::CStream* stream) { return stream != nullptr ? stream->GetSize() : 0; }

bool HasBytes(UNS::CStream* stream, std::uint64_t bytes) { return stream != nullptr && bytes != 0; }

}  // namespace

// A fork with nothing to send rides in the write of its neighbour: every
// write the client must wait for behind another one costs a round trip
// (the network holds a small write back until the one before is
// acknowledged), and a small file goes out in one write.
void CHotlineFileSender::SendFile(UNS::CFile& file, const CHotlineResume& resume, bool totalFirst) {
    CSharedPtr<UNS::CStream> data = OpenFork([&] { return file.OpenDataFork(kReadMode); });
    CSharedPtr<UNS::CStream> resource = OpenFork([&] { return file.OpenResourceFork(kReadMode); });
    const std::uint32_t dataOffset = resume.GetForkOffset(kDataFork);
    const std::uint32_t resourceOffset = resume.GetForkOffset(kResourceFork);
    const std::uint64_t dataBytes = BytesFromOffset(SizeOf(data.Get()), dataOffset);
    const std::uint64_t resourceBytes = BytesFromOffset(SizeOf(resource.Get()), resourceOffset);
    const std::string head = FlattenedHead(ReadFlattenedInfo(file));
    Check<std::runtime_error>(CheckLevel(dataBytes + resourceBytes > kMaxWireSize), QUOR_WHERE_AS(kPlace),
                              "File size too big for Hotline");
    std::string prefix = totalFirst ? ToBytes(FlattenedTotalSize(head, dataBytes, resourceBytes)) : std::string();
    prefix += head + ForkHeaderPrefix(kDataFork);
    if (!HasBytes(data.Get(), dataBytes)) {
        SendForkOrNothing(prefix + ToBytes(std::uint32_t{0}) + ForkHeaderPrefix(kResourceFork), resource.Get(),
                          resourceOffset, resourceBytes);
    } else if (!HasBytes(resource.Get(), resourceBytes)) {
        SendFork(std::move(prefix), *data, dataOffset, true, ForkHeader(kResourceFork, 0));
    } else {
        SendFork(std::move(prefix), *data, dataOffset, true);
        SendFork(ForkHeaderPrefix(kResourceFork), *resource, resourceOffset, true);
    }
}

void CHotlineFileSender::SendForkOrNothing(std::string prefix, UNS::CStream* stream, std::uint32_t offset,
                                           std::uint64_t bytes) {
    if (!HasBytes(stream, bytes)) {
        // Fixed writes queue what the network does not take at once.
        connection_.Write(prefix + ToBytes(std::uint32_t{0}));
        return;
    }
    SendFork(std::move(prefix), *stream, offset, true);
}

void CHotlineFileSender::SendFork(std::string prefix, UNS::CStream& stream, std::uint32_t offset, bool sizeField,
                                  const std::string& suffix) {
    const std::uint64_t size = stream.GetSize();
    Check<std::runtime_error>(CheckLevel(size > kMaxWireSize), QUOR_WHERE_AS(kPlace), "File too big for Hotline");
    if (offset >= size) {
        if (sizeField) prefix += ToBytes(std::uint32_t{0});
        if (!prefix.empty() || !suffix.empty()) connection_.Write(prefix + suffix);
        return;
    }
    std::uint64_t rest = size - offset;
    stream.Seek(0, offset);
    if (sizeField) prefix += ToBytes(static_cast<std::uint32_t>(rest));
    const CPendingTransfer& transfer = connection_.Transfer();
    UNS::ChargeDownload(transfer.userSlot, rest);
    try {
        SendPieces(prefix, stream, rest, suffix);
    } catch (...) {
        UNS::RefundDownload(transfer.accountClass, transfer.login, rest);
        connection_.ReleaseTransferBuffer();
        throw;
    }
}

// The buffer has room for the suffix behind a piece, so the last piece
// takes it along without a copy of the piece.
void CHotlineFileSender::SendPieces(std::string& prefix, UNS::CStream& stream, std::uint64_t& rest,
                                    const std::string& suffix) {
    const std::uint64_t piece = ChunkSize(rest);
    std::vector<char>& buffer = connection_.TransferBuffer();
    buffer.resize(static_cast<std::size_t>(piece) + suffix.size());
    while (rest != 0) {
        // Never past the buffer, whatever the throttle grants.
        std::uint64_t count = std::min(connection_.WaitForAllowance(std::min(piece, rest)), piece);
        stream.Read(count, buffer.data());
        Check<std::runtime_error>(CheckLevel(count == 0), QUOR_WHERE_AS(kPlace), "File shrank while being sent");
        std::size_t length = static_cast<std::size_t>(count);
        if (count == rest) {
            std::copy(suffix.begin(), suffix.end(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
            length += suffix.size();
        }
        bool drained;
        if (!prefix.empty()) {
            prefix.append(buffer.data(), length);
            drained = connection_.Write(prefix);
            std::string().swap(prefix);
        } else {
            drained = connection_.Write(buffer.data(), static_cast<std::uint32_t>(length));
        }
        rest -= count;
        connection_.AddProgress(count);
        if (!drained) connection_.WaitUntilWritable();
    }
}

void SendFlattenedFile(CTransferConnection& connection, UNS::CFile& file, const CHotlineResume& resume,
                       bool totalFirst) {
    CHotlineFileSender(connection).SendFile(file, resume, totalFirst);
}

void SendRawDataFork(CTransferConnection& connection, UNS::CFile& file) {
    CSharedPtr<UNS::CStream> data(file.OpenDataFork(kReadMode));
    CHotlineFileSender(connection).SendFork(std::string(), *data, 0, false);
}

}  // namespace UHotline
