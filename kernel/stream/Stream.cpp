/*
 * Moves bytes within and between streams in pieces of at most kStreamChunkSize, and offers a
 * bounded window onto part of another stream. The base class builds shifting, copying and
 * appending on the virtual Seek, Read and Write, and turns a short transfer into an exception. The
 * window keeps a position of its own and borrows the source's for each read, write or seek: it
 * saves the source's position, moves to its own, works, notes where the source ended up and puts
 * the saved position back. So the window and the source's other holder can take turns without
 * disturbing each other.
 */
#include "kernel/stream/Stream.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "kernel/log/Check.h"


namespace UNS {
namespace {

// Checks here are named after the class.
const char* const kPlace = "CStream";

constexpr std::uint64_t kMaxPosition = std::numeric_limits<std::uint64_t>::max();

// Seek takes a signed offset, so position must fit in std::int64_t; a larger one would arrive
// negative.
std::uint64_t SeekTo(CStream& stream, std::uint64_t position) {
    return stream.Seek(0, static_cast<std::int64_t>(position));
}

std::uint64_t ChunkFor(std::uint64_t remaining) {
    return std::min(remaining, kStreamChunkSize);
}

using Buffer = std::vector<unsigned char>;

void ReadChunk(CStream& stream, std::uint64_t position, Buffer& buffer, std::uint64_t chunk,
               const char* failure) {
    // The other half of a copy inside one stream has moved the position, so it is set anew for
    // each chunk.
    SeekTo(stream, position);
    std::uint64_t count = chunk;
    stream.Read(count, buffer.data());
    // Read has replaced count with the number of bytes it moved; anything but the full chunk means
    // the range ran past the data.
    Check<std::runtime_error>(CheckLevel(count != chunk), QUOR_WHERE_AS(kPlace), failure);
}

void WriteChunk(CStream& stream, std::uint64_t position, const Buffer& buffer,
                std::uint64_t chunk, const char* failure) {
    SeekTo(stream, position);
    std::uint64_t count = chunk;
    stream.Write(count, buffer.data());
    Check<std::runtime_error>(CheckLevel(count != chunk), QUOR_WHERE_AS(kPlace), failure);
}

const char* const kCopyReadFailed = "CopyFromStream(): Couldn't read buffer, uh-oh";
const char* const kCopyWriteFailed = "CopyFromStream(): Couldn't write buffer, uh-oh";

// A copy inside one stream: one position cannot serve a read at one place
// and a write at another, so every chunk seeks; when the target range
// starts inside the source range the chunks go from the end backwards, so
// no byte is overwritten before it has been read.
void CopyWithin(CStream& stream, std::uint64_t destination, std::uint64_t source,
                std::uint64_t count) {
    if (count == 0 || destination == source) return;
    Buffer buffer(ChunkFor(count));
    // The first test keeps the unsigned subtraction from wrapping. Copying 100 bytes from 0 to 10
    // overlaps, as 10 < 100, and runs backwards; from 10 to 0 it runs forwards.
    const bool backwards = destination > source && destination - source < count;
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t chunk = ChunkFor(count - done);
        // For 100000 bytes the backward offsets are 59040, 18080 and 0, the last with a chunk of
        // 18080; the short chunk thus comes at the front of the range.
        const std::uint64_t offset = backwards ? count - done - chunk : done;
        ReadChunk(stream, source + offset, buffer, chunk, kCopyReadFailed);
        WriteChunk(stream, destination + offset, buffer, chunk, kCopyWriteFailed);
        done += chunk;
    }
}

}  // namespace

void CStream::ShiftStream(std::uint64_t position, std::uint64_t distance) {
    if (distance == 0) return;
    const std::uint64_t size = GetSize();
    // Testing position first keeps size - position from wrapping. When distance reaches the end of
    // the stream, no old data lies behind the gap and nothing has to move.
    if (position >= size || distance >= size - position) return;
    // The size already includes the gap. With size 100, position 20 and distance 10, readPoint
    // starts at 90 and remaining at 70, so bytes 20 to 89 end up at 30 to 99.
    std::uint64_t readPoint = size - distance;
    std::uint64_t remaining = readPoint - position;
    Buffer buffer(ChunkFor(remaining));
    while (remaining != 0) {
        const std::uint64_t chunk = ChunkFor(remaining);
        // Goes down from the end, because the target lies above the source and a forward pass
        // could overwrite bytes not yet read.
        readPoint -= chunk;
        remaining -= chunk;
        ReadChunk(*this, readPoint, buffer, chunk, "ShiftStream(): Couldn't read buffer, uh-oh");
        WriteChunk(*this, readPoint + distance, buffer, chunk,
                   "ShiftStream(): Couldn't write buffer, triple uh-oh");
    }
}

void CStream::CopyFromStream(CStream* source, std::uint64_t destinationPosition,
                             std::uint64_t sourcePosition, std::uint64_t count) {
    Check<std::logic_error>(CheckLevel(source == nullptr), QUOR_WHERE_AS(kPlace), kNilValueNotExpected);
    if (source == this) {
        CopyWithin(*this, destinationPosition, sourcePosition, count);
        return;
    }
    // Two streams have a position each, so one seek apiece is enough and the transfers advance
    // them. Both positions move even when count is 0.
    SeekTo(*this, destinationPosition);
    SeekTo(*source, sourcePosition);
    Buffer buffer(ChunkFor(count));
    for (std::uint64_t remaining = count; remaining != 0;) {
        const std::uint64_t chunk = ChunkFor(remaining);
        std::uint64_t got = chunk;
        source->Read(got, buffer.data());
        // A source that ends early throws here, after the earlier chunks have already been
        // written.
        Check<std::runtime_error>(CheckLevel(got != chunk), QUOR_WHERE_AS(kPlace), kCopyReadFailed);
        std::uint64_t put = chunk;
        Write(put, buffer.data());
        Check<std::runtime_error>(CheckLevel(put != chunk), QUOR_WHERE_AS(kPlace), kCopyWriteFailed);
        remaining -= chunk;
    }
}

void CStream::CopyFromString(const std::string& data, std::uint64_t position) {
    SeekTo(*this, position);
    for (std::uint64_t offset = 0; offset < data.size();) {
        const std::uint64_t piece = ChunkFor(data.size() - offset);
        std::uint64_t put = piece;
        Write(put, data.data() + offset);
        Check<std::runtime_error>(CheckLevel(put != piece), QUOR_WHERE_AS(kPlace), kCopyWriteFailed);
        offset += piece;
    }
}

void CStream::AppendString(const std::string& data) {
    // The whole string goes out in one Write at the end, not in chunks, and the position stays
    // behind the new data.
    Seek(2, 0);
    std::uint64_t put = data.size();
    Write(put, data.data());
    Check<std::runtime_error>(CheckLevel(put != data.size()), QUOR_WHERE_AS(kPlace),
                              "Couldn't append string");
}

// Moves the source to the window's position for one operation and puts it
// back where its other holder left it.
class CVirtualInputStream::CSourcePosition {
public:
    // The position is saved in the initializer list, before the body moves the source; Seek(1, 0)
    // reports it without changing it.
    CSourcePosition(CStream& source, std::uint64_t windowPosition)
        : source_(source), saved_(source.Seek(1, 0)) {
        SeekTo(source_, windowPosition);
    }
    // Does its work only when the operation threw before Restore() was called. An exception
    // leaving here during unwinding would end the program, so it is swallowed.
    ~CSourcePosition() {
        if (restored_) return;
        try {
            Restore();
        } catch (...) {
            // The operation's own exception is the one that matters.
        }
    }
    CSourcePosition(const CSourcePosition&) = delete;
    CSourcePosition& operator=(const CSourcePosition&) = delete;

    void Restore() {
        // Set before the seek, so that a failing seek reaches the caller and the destructor does
        // not try again.
        restored_ = true;
        SeekTo(source_, saved_);
    }

private:
    CStream& source_;
    std::uint64_t saved_;
    bool restored_ = false;
};

// Cuts length so that End() cannot wrap: start 100 with the largest length ends exactly at
// kMaxPosition. The initializers only store the pointer, so the null check in the body still comes
// before its first use.
CVirtualInputStream::CVirtualInputStream(CStream* source, std::uint64_t start,
                                         std::uint64_t length)
    : source_(source),
      start_(start),
      length_(std::min(length, kMaxPosition - start)),
      position_(start) {
    Check<std::logic_error>(CheckLevel(source == nullptr), QUOR_WHERE_AS(kPlace), kNilValueNotExpected);
    source_->Retain();
}

CVirtualInputStream::~CVirtualInputStream() { source_->Release(); }

std::uint64_t CVirtualInputStream::End() const { return start_ + length_; }

std::uint64_t CVirtualInputStream::BytesLeft() const {
    return position_ < End() ? End() - position_ : 0;
}

// Follows where the source really stands instead of adding up counts, so a short transfer advances
// the window by just as much. Must run before Restore(), which moves the source away again.
void CVirtualInputStream::TakeSourcePosition() {
    position_ = std::clamp(source_->Seek(1, 0), start_, End());
}

void CVirtualInputStream::CheckRegion(std::uint64_t offset, std::uint64_t length) const {
    // Written so that a huge offset or length cannot wrap round into range.
    const bool outside = offset > length_ || length > length_ - offset;
    Check<std::runtime_error>(CheckLevel(outside), QUOR_WHERE_AS(kPlace), "LockRegion() called out of bounds");
}

void CVirtualInputStream::Flush() { source_->Flush(); }

void CVirtualInputStream::LockRegion(std::uint64_t offset, std::uint64_t length,
                                     bool exclusive) {
    CheckRegion(offset, length);
    source_->LockRegion(start_ + offset, length, exclusive);
}

void CVirtualInputStream::UnlockRegion(std::uint64_t offset, std::uint64_t length,
                                       bool exclusive) {
    CheckRegion(offset, length);
    source_->UnlockRegion(start_ + offset, length, exclusive);
}

void CVirtualInputStream::Read(std::uint64_t& count, void* buffer) {
    CSourcePosition at(*source_, position_);
    // At the window's end count becomes 0 and the source is not read at all. If the source throws,
    // position_ keeps its old value.
    count = std::min(count, BytesLeft());
    if (count != 0) source_->Read(count, buffer);
    TakeSourcePosition();
    at.Restore();
}

void CVirtualInputStream::Write(std::uint64_t& count, const void* buffer) {
    CSourcePosition at(*source_, position_);
    // A window cannot grow: with 10 bytes left, a request for 25 writes at most 10, and the caller
    // learns it from count.
    count = std::min(count, BytesLeft());
    if (count != 0) source_->Write(count, buffer);
    TakeSourcePosition();
    at.Restore();
}

std::uint64_t CVirtualInputStream::Seek(int whence, std::int64_t offset) {
    Check<std::invalid_argument>(CheckLevel(whence < 0 || whence > 2), QUOR_WHERE_AS(kPlace),
                                 "Seek(): unknown origin");
    // base counts from the window's start and never exceeds length_, so the subtraction from
    // length_ below cannot wrap.
    const std::uint64_t base = whence == 0 ? 0 : whence == 1 ? position_ - start_ : length_;
    // The target, counted from the window's start, clamped to the window.
    std::uint64_t target;
    if (offset < 0) {
        // Negated as unsigned, since the most negative std::int64_t has no positive counterpart.
        // From position 30, an offset of -50 gives back 50 and target 0.
        const std::uint64_t back = 0 - static_cast<std::uint64_t>(offset);
        target = back > base ? 0 : base - back;
    } else {
        const std::uint64_t ahead = static_cast<std::uint64_t>(offset);
        target = ahead > length_ - base ? length_ : base + ahead;
    }
    CSourcePosition at(*source_, position_);
    // The source makes the move itself, and the window then takes over the position it reports,
    // clamped to the window.
    SeekTo(*source_, start_ + target);
    TakeSourcePosition();
    at.Restore();
    return position_ - start_;
}

std::uint64_t CVirtualInputStream::GetSize() { return length_; }

void CVirtualInputStream::SetSize(std::uint64_t) {
    Raise<std::logic_error>(QUOR_WHERE_AS(kPlace), "Can't set size on a virtual stream");
}

}  // namespace UNS
