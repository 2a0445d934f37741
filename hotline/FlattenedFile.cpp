// The flattened file's byte layout. The readers meet raw client bytes, but
// only ever fixed-size headers that their callers have gathered whole.

#include "hotline/FlattenedFile.h"

#include <algorithm>
#include <stdexcept>

#include "hotline/HotlineBytes.h"
#include "kernel/log/Check.h"
#include "kernel/platform/StringConversions.h"

namespace UHotline {

namespace {

constexpr char kPlace[] = "CHotlineDataPeer";
constexpr std::uint16_t kFlattenedVersion = 1;
constexpr std::uint16_t kForkCount = 3;
constexpr std::uint32_t kPlatform = 0x414D4143;  // 'AMAC'
constexpr std::uint32_t kPlatformFlags = 0x00000100;
// 20 bytes from platform to platform flags, 32 reserved, two dates of 8, the name script of 2 and
// two text lengths of 2 make 74. A field added to FlattenedHead must be counted here too.
constexpr std::size_t kInfoFixedSize = 74;  // INFO without name and comment
constexpr std::size_t kReservedInfoBytes = 32;
constexpr std::uint64_t kSmallChunk = 262144;
constexpr std::uint64_t kLargestChunk = 2097152;
constexpr char kPartialSuffix[] = ".ilc";
// sizeof counts the terminating zero as well, hence the 1 taken off.
constexpr std::size_t kPartialSuffixLength = sizeof kPartialSuffix - 1;

// AppendText writes the length in 16 bits, and a longer text would not match it.
std::string Cut(const std::string& text) { return text.substr(0, kMaxInfoTextLength); }

void AppendText(std::string& out, const std::string& text) {
    out += ToBytes(static_cast<std::uint16_t>(text.size()));
    out += text;
}

}  // namespace

FlattenedInfo ReadFlattenedInfo(UNS::CItem& item) {
    FlattenedInfo info;
    info.name = Cut(item.GetName());
    info.comment = Cut(item.GetComments());
    info.type = item.GetType();
    info.creator = item.GetCreator();
    info.created = item.GetCreationTime();
    info.modified = item.GetModificationTime();
    return info;
}

std::string FlattenedHead(const FlattenedInfo& info) {
    // Cut before the INFO size is worked out, so that the size announced is the size written.
    const std::string name = Cut(info.name);
    const std::string comment = Cut(info.comment);
    std::string head = ToBytes(kFlattenedMagic) + ToBytes(kFlattenedVersion);
    // 4 + 2 + 16 + 2 makes the 24 bytes of kFlattenedHeaderSize and puts the fork count at offset
    // 22, where ReadFlattenedStart takes it.
    head.append(16, '\0');
    head += ToBytes(kForkCount);
    // A 5-byte name without a comment gives an INFO size of 79, and a head of 24 + 16 + 79 = 119
    // bytes.
    head += ForkHeader(kInfoFork, static_cast<std::uint32_t>(kInfoFixedSize + name.size() + comment.size()));
    head += ToBytes(kPlatform) + ToBytes(info.type) + ToBytes(info.creator) + ToBytes(std::uint32_t{0});
    head += ToBytes(kPlatformFlags);
    head.append(kReservedInfoBytes, '\0');
    CHotlineDate(static_cast<std::time_t>(info.created)).Serialize(head);
    CHotlineDate(static_cast<std::time_t>(info.modified)).Serialize(head);
    head += ToBytes(std::uint16_t{0});  // name script
    AppendText(head, name);
    AppendText(head, comment);
    return head;
}

// The zero bytes bring the size field to offset 12, where ReadForkHeader looks for it.
std::string ForkHeaderPrefix(std::uint32_t forkType) { return ToBytes(forkType) + std::string(8, '\0'); }

std::string ForkHeader(std::uint32_t forkType, std::uint32_t size) {
    return ForkHeaderPrefix(forkType) + ToBytes(size);
}

std::uint64_t BytesFromOffset(std::uint64_t forkSize, std::uint32_t offset) {
    // The subtraction is unsigned: a fork of 100 bytes with offset 120 must give 0, not a huge
    // number.
    return offset <= forkSize ? forkSize - offset : 0;
}

std::uint64_t BytesToSend(std::uint64_t dataForkSize, std::uint64_t resourceForkSize,
                          const CHotlineResume& resume) {
    return BytesFromOffset(dataForkSize, resume.GetForkOffset(kDataFork)) +
           BytesFromOffset(resourceForkSize, resume.GetForkOffset(kResourceFork));
}

std::uint64_t FlattenedLength(const std::string& head, std::uint64_t forkBytes) {
    // The DATA and MACR headers count even when their forks send nothing; the INFO header is
    // already in head. A head of 119 and 1000 fork bytes make 1151.
    return head.size() + 2 * kForkHeaderSize + forkBytes;
}

std::uint64_t FlattenedFileLength(UNS::CFile& file, const CHotlineResume& resume) {
    return FlattenedLength(FlattenedHead(ReadFlattenedInfo(file)),
                           BytesToSend(file.GetDataForkSize(), file.GetResourceForkSize(), resume));
}

std::uint32_t FlattenedTotalSize(const std::string& head, std::uint64_t dataBytes,
                                 std::uint64_t resourceBytes) {
    // The sum is made in 64 bits and cut only at the end.
    return static_cast<std::uint32_t>(FlattenedLength(head, dataBytes + resourceBytes));
}

std::uint64_t ChunkSize(std::uint64_t rest) {
    // A rest of 100,000 goes as one piece, 1,000,000 gives pieces of 262,144, 10,000,000 gives
    // 1,000,000, and 50,000,000 is held to 2,097,152. A rest of 0 gives 0.
    return std::min(std::max(rest / 10, std::min(rest, kSmallChunk)), kLargestChunk);
}

// The caller must have 40 bytes ready, since nothing here checks the length.
FlattenedStart ReadFlattenedStart(const char* bytes) {
    Check<std::runtime_error>(CheckLevel(ReadBigEndian32(bytes) != kFlattenedMagic), QUOR_WHERE_AS(kPlace),
                              "Wrong magic for upload file");
    const ForkHead info = ReadForkHeader(bytes + kFlattenedHeaderSize);
    Check<std::runtime_error>(CheckLevel(info.type != kInfoFork), QUOR_WHERE_AS(kPlace),
                              "First chunk is not info chunk");
    Check<std::runtime_error>(CheckLevel(info.size < kMinInfoSize), QUOR_WHERE_AS(kPlace),
                              "Info chunk is too small");
    // The fork count is passed on as the client sent it, unchecked.
    return {ReadBigEndian16(bytes + 22), info.size};
}

ForkHead ReadForkHeader(const char* bytes) { return {ReadBigEndian32(bytes), ReadBigEndian32(bytes + 12)}; }

std::string CompletedUploadName(const std::string& partialName) {
    // A name that is nothing but the suffix stays as it is, so the result is not empty. Past this
    // test the subtraction below cannot wrap.
    if (partialName.size() <= kPartialSuffixLength) return partialName;
    const std::size_t stem = partialName.size() - kPartialSuffixLength;
    std::string suffix = partialName.substr(stem);
    // Only the copy of the suffix is lowered; the stem keeps its case, so Song.ILC becomes Song.
    ToLower(suffix);
    return suffix == kPartialSuffix ? partialName.substr(0, stem) : partialName;
}

}  // namespace UHotline
