// Uploads as flattened files. The forks may come in any order and any
// number; a fork this server does not keep is read past piece by piece.

#include "hotline/HotlineFileReceiver.h"

#include <algorithm>
#include <stdexcept>

#include "hotline/FlattenedFile.h"
#include "hotline/HotlineBytes.h"
#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/object/Shared.h"
#include "ns/OpenMode.h"
#include "ns/transfer/TransferCredits.h"

namespace UHotline {

namespace {

constexpr char kPlace[] = "CHotlineDataPeer";
constexpr std::uint8_t kAppendMode = UNS::kOpenApp | UNS::kOpenBinary | UNS::kOpenOut;
constexpr std::uint32_t kStartSize = kFlattenedHeaderSize + kForkHeaderSize;
constexpr std::uint32_t kTypeOffset = 4;
constexpr std::uint32_t kCreatorOffset = 8;
constexpr char kWriteFailed[] = "Couldn't write file, disk may be full";

// The cause stays in the log; the client hears that the write failed.
[[noreturn]] void FailWrite(const std::string& where, const std::string& cause) {
    ULog::LogMessage(ULog::kLevelDebug, cause);
    Raise<std::runtime_error>(where, kWriteFailed);
}

// The fork's stream for appending; none for another type. A fork kept here
// that cannot be opened is a failed write unless it brings nothing: the
// partial file must never take its final name without the fork's bytes.
CSharedPtr<UNS::CStream> OpenForAppending(UNS::CFile& file, std::uint32_t forkType, std::uint32_t size) {
    try {
        if (forkType == kDataFork) return CSharedPtr<UNS::CStream>(file.OpenDataFork(kAppendMode));
        if (forkType == kResourceFork) return CSharedPtr<UNS::CStream>(file.OpenResourceFork(kAppendMode));
    } catch (const std::exception& failure) {
        if (size != 0) FailWrite(QUOR_WHERE_AS(kPlace), failure.what());
    }
    return CSharedPtr<UNS::CStream>();
}

// The client sends each fork from the offset it was told. A partial file
// that grew since (an earlier connection still writing when the offsets
// were measured) would take bytes twice: the client must resume again.
// Once open for appending, no other writer can change it.
void CheckToldOffset(UNS::CStream& stream, std::uint32_t forkType, const CHotlineResume* told) {
    if (told == nullptr) return;
    std::uint64_t size = 0;
    try {
        size = stream.GetSize();
    } catch (const std::exception&) {
        // A side file without the fork's entry yet: none of its bytes.
    }
    Check<std::runtime_error>(CheckLevel(size != told->GetForkOffset(forkType)), QUOR_WHERE_AS(kPlace),
                              "Upload item partially exist on server, you must resume");
}

// Each credit rewrites the user's account file, so the pieces of a fork are
// credited together: whenever a batch is due and when the fork ends,
// however it ends, so every byte written is credited.
class CUploadCredit {
public:
    static constexpr std::uint64_t kBatch = 16u << 20;

    explicit CUploadCredit(std::uint32_t userSlot) : userSlot_(userSlot) {}
    ~CUploadCredit() { Pay(); }
    CUploadCredit(const CUploadCredit&) = delete;
    CUploadCredit& operator=(const CUploadCredit&) = delete;

    void Add(std::uint64_t bytes) {
        due_ += bytes;
        if (due_ >= kBatch) Pay();
    }

private:
    // Never throws: the credits swallow their own failures.
    void Pay() {
        if (due_ == 0) return;
        UNS::CreditUpload(userSlot_, due_);
        due_ = 0;
    }

    const std::uint32_t userSlot_;
    std::uint64_t due_ = 0;
};

}  // namespace

void CHotlineFileReceiver::ReceiveFile(UNS::CFile& partial) {
    const FlattenedStart start = ReadFlattenedStart(Take(kStartSize).data());
    ReceiveInfo(partial);
    for (std::uint32_t fork = 1; fork < start.forkCount; ++fork) ReceiveNextFork(partial);
    Complete(partial);
}

void CHotlineFileReceiver::ReceiveInfo(UNS::CFile& partial) {
    const std::string info = Take(kMinInfoSize);
    try {
        partial.SetType(ReadBigEndian32(info.data() + kTypeOffset));
        partial.SetCreator(ReadBigEndian32(info.data() + kCreatorOffset));
    } catch (const std::exception&) {
        // The file's contents matter; its Mac codes are a courtesy.
    }
    Skip(2);  // the name's script
    for (int text = 0; text < 2; ++text) Skip(ReadBigEndian16(Take(2).data()));  // name, comment
}

void CHotlineFileReceiver::ReceiveNextFork(UNS::CFile& partial) {
    const ForkHead head = ReadForkHeader(Take(kForkHeaderSize).data());
    CSharedPtr<UNS::CStream> stream = OpenForAppending(partial, head.type, head.size);
    if (stream) {
        CheckToldOffset(*stream, head.type, told_);
        ReceiveFork(*stream, head.size);
    } else {
        Skip(head.size);
    }
}

void CHotlineFileReceiver::ReceiveFork(UNS::CStream& stream, std::uint32_t size) {
    const std::uint64_t piece = ChunkSize(size);
    std::string& received = connection_.ReceiveBuffer();
    CUploadCredit credit(connection_.Transfer().userSlot);
    for (std::uint64_t rest = size; rest != 0;) {
        const std::uint64_t n = std::min(rest, piece);
        connection_.WaitForBytes(static_cast<std::uint32_t>(n));
        std::uint64_t written = n;
        try {
            stream.Write(written, received.data());
        } catch (const std::exception& failure) {
            // A write the platform refused (a full disk) counts as none taken.
            ULog::LogMessage(ULog::kLevelDebug, failure.what());
            written = 0;
        }
        credit.Add(written);
        connection_.AddProgress(written);
        received.erase(0, static_cast<std::size_t>(written));
        Check<std::runtime_error>(CheckLevel(written != n), QUOR_WHERE_AS(kPlace), kWriteFailed);
        rest -= written;
    }
}

std::string CHotlineFileReceiver::Take(std::uint32_t n) {
    connection_.WaitForBytes(n);
    std::string& received = connection_.ReceiveBuffer();
    std::string taken = received.substr(0, n);
    received.erase(0, n);
    return taken;
}

// Never more than a piece buffered: a fork skipped need not fit in memory.
void CHotlineFileReceiver::Skip(std::uint32_t n) {
    const std::uint64_t piece = ChunkSize(n);
    for (std::uint64_t rest = n; rest != 0;) {
        const auto step = static_cast<std::uint32_t>(std::min(rest, piece));
        connection_.WaitForBytes(step);
        connection_.ReceiveBuffer().erase(0, step);
        rest -= step;
    }
}

// The platform's rename refuses an existing target, so a file of the final
// name that appeared meanwhile stays, and so does the partial item.
void CHotlineFileReceiver::Complete(UNS::CFile& partial) {
    const std::string name = partial.GetName();
    const std::string finalName = CompletedUploadName(name);
    if (finalName != name) partial.Rename(finalName);
}

void ReceiveFlattenedFile(CTransferConnection& connection, UNS::CFile& partial, const CHotlineResume* told) {
    CHotlineFileReceiver(connection, told).ReceiveFile(partial);
}

}  // namespace UHotline
