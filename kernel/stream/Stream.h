#pragma once

#include <cstdint>
#include <string>

#include "kernel/object/Shared.h"

namespace UNS {

// The largest piece that shifting and copying move in one read or write.
constexpr std::uint64_t kStreamChunkSize = 40960;

// A reference-counted byte stream with 64-bit sizes and positions. Reads
// and writes happen at the current position and advance it; a short read
// or write is not an error for the stream itself, failures of the medium
// are exceptions. One thread at a time uses a stream.
class CStream : public CShared {
public:
    // Opens a gap of distance bytes at position by moving the data from
    // there towards the end; the caller has already grown the stream by
    // distance and fills the gap afterwards.
    virtual void ShiftStream(std::uint64_t position, std::uint64_t distance);
    // Copies count bytes of source, from sourcePosition on, to
    // destinationPosition of this stream. Source may be this stream, with
    // overlapping ranges.
    virtual void CopyFromStream(CStream* source, std::uint64_t destinationPosition,
                                std::uint64_t sourcePosition, std::uint64_t count);
    virtual void CopyFromString(const std::string& data, std::uint64_t position);
    virtual void Flush() = 0;
    // exclusive asks for an exclusive lock, otherwise a write lock.
    virtual void LockRegion(std::uint64_t offset, std::uint64_t length, bool exclusive) = 0;
    virtual void UnlockRegion(std::uint64_t offset, std::uint64_t length, bool exclusive) = 0;
    // Up to count bytes; count becomes the number moved (0 at the end).
    virtual void Read(std::uint64_t& count, void* buffer) = 0;
    virtual void Write(std::uint64_t& count, const void* buffer) = 0;
    virtual void AppendString(const std::string& data);
    // whence 0: from the start, 1: from the current position, 2: from the
    // end. Returns the new position counted from the start.
    virtual std::uint64_t Seek(int whence, std::int64_t offset) = 0;
    virtual std::uint64_t GetSize() = 0;
    virtual void SetSize(std::uint64_t size) = 0;
};

// A window onto the bytes [start, start + length) of another stream,
// readable and writable in place; its positions count from start. Its
// position never leaves the window, so no read or write reaches outside it.
// The window and its source count as one stream for the one-thread rule.
class CVirtualInputStream : public CStream {
public:
    // Takes a reference to source for the window's whole life.
    CVirtualInputStream(CStream* source, std::uint64_t start, std::uint64_t length);
    ~CVirtualInputStream() override;
    CVirtualInputStream(const CVirtualInputStream&) = delete;
    CVirtualInputStream& operator=(const CVirtualInputStream&) = delete;

    void Flush() override;
    void LockRegion(std::uint64_t offset, std::uint64_t length, bool exclusive) override;
    void UnlockRegion(std::uint64_t offset, std::uint64_t length, bool exclusive) override;
    void Read(std::uint64_t& count, void* buffer) override;
    void Write(std::uint64_t& count, const void* buffer) override;
    std::uint64_t Seek(int whence, std::int64_t offset) override;
    std::uint64_t GetSize() override;
    void SetSize(std::uint64_t size) override;

private:
    class CSourcePosition;

    void CheckRegion(std::uint64_t offset, std::uint64_t length) const;
    std::uint64_t End() const;
    std::uint64_t BytesLeft() const;
    void TakeSourcePosition();

    CStream* source_;
    std::uint64_t start_;
    std::uint64_t length_;
    std::uint64_t position_;  // in the source, from start_ to End()
};

}  // namespace UNS
