#pragma once

// AppleDouble side files: the parse of one side file into an entry table and
// the operations that read, grow and rewrite its entries in place. The byte
// layout and the version numbers are what stored side files hold: change
// nothing in them.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "kernel/object/Shared.h"
#include "kernel/stream/Stream.h"

namespace UNS {

class CStreamWriter;

// One descriptor of the table, with the space reserved for it.
struct AppleDoubleEntry {
    std::uint16_t index = 0;  // position in the file's list when read; only for messages
    std::uint32_t id = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t room = 0;  // bytes reserved from offset; never written
};

// The first 16 bytes of entry 9, as stored.
struct FinderInfo {
    std::uint32_t type = 0x3F3F3F3F;     // '????'
    std::uint32_t creator = 0x3F3F3F3F;  // '????'
    std::uint16_t flags = 0;
    std::int16_t locationV = 0;
    std::int16_t locationH = 0;
    std::int16_t folder = 0;
};

class CAppleDoubleReader : public CShared {
public:
    // Every violation of the side-file layout.
    class format_inconsistent : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr std::uint32_t kMagic = 0x00051607;
    static constexpr std::uint32_t kNewFileVersion = 1;
    static constexpr std::uint64_t kHeaderSize = 26;  // up to and including the count
    static constexpr std::uint64_t kDescriptorSize = 12;
    static constexpr std::uint64_t kNewFileSize = 146;  // header and 10 descriptors
    static constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFF;

    enum : std::uint8_t {
        kResourceFork = 2,
        kFileName = 3,
        kComment = 4,
        kFinderInfo = 9,
        kShortName = 13,
    };

    // Parses the whole file; throws format_inconsistent for a malformed one,
    // and then no reference on stream was taken.
    CAppleDoubleReader(CStream* stream, bool readOnly);
    // A writable reader writes its table back; failures are dropped.
    ~CAppleDoubleReader() override;
    CAppleDoubleReader(const CAppleDoubleReader&) = delete;
    CAppleDoubleReader& operator=(const CAppleDoubleReader&) = delete;

    void AppendToEntry(std::uint8_t id, const std::string& data);
    void SetEntry(std::uint8_t id, const std::string& data);
    void ClearEntry(std::uint8_t id);
    std::string GetEntry(std::uint8_t id);
    std::uint64_t GetEntryLength(std::uint8_t id);
    // New streams, one reference each owned by the caller.
    CVirtualInputStream* GetEntryStream(std::uint8_t id);
    CStreamWriter* GetEntryWriter(std::uint8_t id);
    void MakeLive();
    void WriteEntries();

    FinderInfo GetFinderInfo();
    std::uint32_t GetType();
    std::uint32_t GetCreator();
    void SetFinderInfo(const FinderInfo& info);
    void SetType(std::uint32_t type);
    void SetCreator(std::uint32_t creator);

    // The parsed state, for callers that inspect a side file.
    const std::map<std::uint32_t, AppleDoubleEntry>& Entries() const { return entries_; }
    std::uint64_t DataStart() const { return dataStart_; }
    std::uint64_t FileLength() const { return fileLength_; }

    static std::uint64_t ComputeRoom(std::uint8_t id, std::uint64_t length);

private:
    void ReadEntries();
    bool BelongsAtEnd(std::uint8_t id) const;
    void RefuseWhenReadOnly(const char* message) const;
    const AppleDoubleEntry& FindEntry(std::uint8_t id) const;
    // Grows the stream by wanted bytes, or by needed alone when that fails;
    // returns the growth taken.
    std::uint64_t Grow(std::uint64_t wanted, std::uint64_t needed);
    // Opens distance bytes at position: the stream has grown by distance.
    void MoveTail(std::uint64_t position, std::uint64_t distance);
    // Moves every entry at from or later up by distance, except one.
    void ShiftOffsets(std::uint64_t from, std::uint64_t distance,
                      const AppleDoubleEntry* except = nullptr);
    void GrowDescriptorArea();
    void AppendToExisting(AppleDoubleEntry& entry, const std::string& data);
    void AddEntry(std::uint8_t id, const std::string& data);
    void RefuseIdClash(std::uint8_t id) const;
    void WriteU32(std::uint32_t value, const char* failure);

    CStream* stream_;
    std::uint64_t fileLength_;
    std::uint64_t dataStart_;
    std::map<std::uint32_t, AppleDoubleEntry> entries_;
    bool readOnly_;
};

}  // namespace UNS
