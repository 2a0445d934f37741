#pragma once

// The flattened file of the Hotline file-transfer connection: a 'FILP'
// header, then forks each behind a 16-byte fork header: INFO (the item's
// Mac metadata, name and comment), DATA and MACR. Bytes only; moving them
// over a connection is the sender's and the receiver's.

#include <cstdint>
#include <string>

#include "hotline/FieldValues.h"
#include "ns/Item.h"

namespace UHotline {

inline constexpr std::uint32_t kFlattenedMagic = 0x46494C50;  // 'FILP'
inline constexpr std::uint32_t kInfoFork = 0x494E464F;        // 'INFO'
inline constexpr std::uint32_t kDataFork = CHotlineResume::kDataFork;
inline constexpr std::uint32_t kResourceFork = CHotlineResume::kResourceFork;

inline constexpr std::size_t kFlattenedHeaderSize = 24;
inline constexpr std::size_t kForkHeaderSize = 16;
// Up to the name's length; the reader needs no more of INFO to go on.
inline constexpr std::uint32_t kMinInfoSize = 68;
inline constexpr std::size_t kMaxInfoTextLength = 65535;

// What the INFO fork tells of an item.
struct FlattenedInfo {
    std::uint32_t type = 0;
    std::uint32_t creator = 0;
    UNS::ItemTime created = 0;
    UNS::ItemTime modified = 0;
    std::string name;
    std::string comment;
};

FlattenedInfo ReadFlattenedInfo(UNS::CItem& item);

// The FILP header (3 forks), the INFO fork header and the INFO fork; name
// and comment cut to 65535 bytes.
std::string FlattenedHead(const FlattenedInfo& info);
// A fork header without its size field: the type and 8 zero bytes.
std::string ForkHeaderPrefix(std::uint32_t forkType);
std::string ForkHeader(std::uint32_t forkType, std::uint32_t size);

// The bytes of a fork from offset on: none when offset is at or past its end.
std::uint64_t BytesFromOffset(std::uint64_t forkSize, std::uint32_t offset);
// What a resumed download sends of both forks together: the size to
// announce for it.
std::uint64_t BytesToSend(std::uint64_t dataForkSize, std::uint64_t resourceForkSize,
                          const CHotlineResume& resume);
// The flattened file behind head whose two forks send forkBytes together:
// head, the DATA and MACR fork headers and the forks' bytes.
std::uint64_t FlattenedLength(const std::string& head, std::uint64_t forkBytes);
// What the sender writes of the file from the resume offsets on.
std::uint64_t FlattenedFileLength(UNS::CFile& file, const CHotlineResume& resume);
// The u32 that a folder download sends ahead of each flattened file: the
// bytes that follow it, modulo 2^32.
std::uint32_t FlattenedTotalSize(const std::string& head, std::uint64_t dataBytes,
                                 std::uint64_t resourceBytes);

// The piece size of a fork of rest bytes: min(max(rest / 10, min(rest,
// 256 KiB)), 2 MiB).
std::uint64_t ChunkSize(std::uint64_t rest);

// The first 40 bytes of a flattened file: the FILP header and the first
// fork's header, checked.
struct FlattenedStart {
    std::uint16_t forkCount = 0;
    std::uint32_t infoSize = 0;
};
FlattenedStart ReadFlattenedStart(const char* bytes);

struct ForkHead {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
};
ForkHead ReadForkHeader(const char* bytes);

// The name a completed upload takes: the partial name without its ".ilc"
// suffix (in any case); the name itself when it does not end in one.
std::string CompletedUploadName(const std::string& partialName);

}  // namespace UHotline
