#pragma once

// The append-only write stream of one entry of an AppleDouble side file
// (the resource fork): every byte goes through the reader's AppendToEntry,
// so the side file keeps its layout. It keeps no position of its own.

#include <cstdint>

#include "kernel/stream/Stream.h"

namespace UNS {

class CAppleDoubleReader;

class CStreamWriter : public CStream {
public:
    // Made by CAppleDoubleReader::GetEntryWriter; holds a reference on the
    // reader for its whole life.
    CStreamWriter(CAppleDoubleReader* reader, std::uint8_t id);
    ~CStreamWriter() override;
    CStreamWriter(const CStreamWriter&) = delete;
    CStreamWriter& operator=(const CStreamWriter&) = delete;

    void Flush() override;
    void LockRegion(std::uint64_t offset, std::uint64_t length, bool exclusive) override;
    void UnlockRegion(std::uint64_t offset, std::uint64_t length, bool exclusive) override;
    void Read(std::uint64_t& count, void* buffer) override;
    // Everything is appended or an exception is thrown: count is kept.
    void Write(std::uint64_t& count, const void* buffer) override;
    void AppendString(const std::string& data) override;
    // Only the current position and the end, both the entry's length.
    std::uint64_t Seek(int whence, std::int64_t offset) override;
    std::uint64_t GetSize() override;
    // Only 0: clears the entry, whose room is then filled again from its start.
    void SetSize(std::uint64_t size) override;

private:
    CAppleDoubleReader* reader_;
    std::uint8_t id_;
};

}  // namespace UNS
