// The parse of an AppleDouble side file into the reader's entry table. It
// only reads: a refused file is left as it was and no reader exists.

#include "ns/appledouble/AppleDoubleReader.h"

#include <limits>
#include <map>
#include <set>

#include "kernel/log/Check.h"

namespace UNS {
namespace {

// The largest value, so any 32-bit offset compared with it is smaller and ReadEntries finds the
// lowest one without a special first case.
constexpr std::uint64_t kUnset = std::numeric_limits<std::uint64_t>::max();

using format_inconsistent = CAppleDoubleReader::format_inconsistent;

// Reads a big-endian number of size bytes; a short read is the failure.
template <class T>
T ReadNumber(CStream& stream, const char* failure) {
    unsigned char bytes[sizeof(T)];
    std::uint64_t count = sizeof bytes;
    stream.Read(count, bytes);
    Check<std::runtime_error>(CheckLevel(count != sizeof bytes), QUOR_WHERE, failure);
    T value = 0;
    // The first byte read ends up highest, whatever the byte order of the machine: 00 05 16 07
    // gives 0x00051607.
    for (unsigned char byte : bytes) value = static_cast<T>(value << 8 | byte);
    return value;
}

std::string ChunkMessage(const AppleDoubleEntry& entry, const std::string& what) {
    return "Chunk #" + std::to_string(entry.index + 1) + what;
}

void Refuse(bool failed, const AppleDoubleEntry& entry, const std::string& what) {
    Check<format_inconsistent>(CheckLevel(failed), QUOR_WHERE, ChunkMessage(entry, what));
}

}  // namespace

CAppleDoubleReader::CAppleDoubleReader(CStream* stream, bool readOnly)
    : stream_(stream), fileLength_(0), dataStart_(kUnset), readOnly_(readOnly) {
    Check<std::logic_error>(CheckLevel(stream == nullptr), QUOR_WHERE, kNilValueNotExpected);
    fileLength_ = stream_->GetSize();
    ReadEntries();
    // Taken last, since a constructor that throws runs no destructor: a reference taken before
    // ReadEntries would stay behind when it refuses the file.
    stream_->Retain();
}

CAppleDoubleReader::~CAppleDoubleReader() {
    if (!readOnly_) {
        try {
            WriteEntries();
        } catch (...) {
            // A destructor has no one to tell; every change wrote its table already.
        }
    }
    stream_->Release();
}

void CAppleDoubleReader::ReadEntries() {
    // Leaves entries_ empty and dataStart_ at kUnset.
    if (fileLength_ < kHeaderSize) return;  // not live yet: laid out on the first write

    stream_->Seek(0, 0);
    const auto magic = ReadNumber<std::uint32_t>(*stream_, "Couldn't read magic");
    Check<format_inconsistent>(CheckLevel(magic != kMagic), QUOR_WHERE, "Magic not found");
    const auto version = ReadNumber<std::uint32_t>(*stream_, "Couldn't read version");
    Check<format_inconsistent>(CheckLevel(version != 1 && version != 2), QUOR_WHERE,
                               "Version not supported");
    // Jumps over the 16 bytes after magic and version; the count fills bytes 24 and 25 and so ends
    // at kHeaderSize.
    stream_->Seek(0, 24);
    const auto count = ReadNumber<std::uint16_t>(*stream_, "Couldn't read number of entries");
    // Ten entries give 26 + 12 * 10 = 146. Even 65535 entries give only 786446, so the later cast
    // of dataStart_ to 32 bits loses nothing.
    const std::uint64_t descriptorsEnd = kHeaderSize + kDescriptorSize * count;
    Check<format_inconsistent>(CheckLevel(fileLength_ < descriptorsEnd), QUOR_WHERE,
                               "File too small to hold all entries");

    // The public operations take 8-bit ids, so ids that agree in their low byte, such as 9 and
    // 265, could not be told apart and are refused.
    std::set<std::uint8_t> lowIds;
    std::map<std::uint32_t, std::uint32_t> idsByOffset;  // entries of non-zero length
    for (std::uint16_t index = 0; index < count; ++index) {
        AppleDoubleEntry entry;
        entry.index = index;
        entry.id = ReadNumber<std::uint32_t>(*stream_, "Couldn't read entry id");
        Refuse(!lowIds.insert(static_cast<std::uint8_t>(entry.id)).second, entry,
               " has non-unique id " + std::to_string(entry.id));
        entry.offset = ReadNumber<std::uint32_t>(*stream_, "Couldn't read offset");
        entry.length = ReadNumber<std::uint32_t>(*stream_, "Couldn't read length");
        Refuse(entry.offset < descriptorsEnd, entry, " has an inconsistent offset");
        // Widened before the sum: in 32 bits, offset 4294967295 plus length 1 would wrap to 0 and
        // pass.
        Refuse(std::uint64_t{entry.offset} + entry.length > fileLength_, entry,
               " has an inconsistent length");
        if (entry.length != 0) {
            Refuse(!idsByOffset.emplace(entry.offset, entry.id).second, entry,
                   " begins where another non-0-sized entry begins");
            if (entry.offset < dataStart_) dataStart_ = entry.offset;
        } else {
            // 0 marks an empty entry until the lowest offset is known. No accepted offset is 0, as
            // those below descriptorsEnd were refused above.
            entry.offset = 0;
        }
        entries_[entry.id] = entry;
    }
    if (dataStart_ == kUnset) dataStart_ = descriptorsEnd;
    for (auto& [id, entry] : entries_)
        if (entry.offset == 0) entry.offset = static_cast<std::uint32_t>(dataStart_);

    // Goes by offset, whatever the order of the descriptors. Room reaches to the next start:
    // entries at 146 and 200 give the first 54 bytes, so a length of 60 is refused. Empty entries
    // are not in this map and keep room 0.
    for (auto at = idsByOffset.begin(); at != idsByOffset.end(); ++at) {
        AppleDoubleEntry& entry = entries_[at->second];
        const auto next = std::next(at);
        if (next != idsByOffset.end()) {
            entry.room = next->first - entry.offset;
            Refuse(entry.length > entry.room, entry, " overlaps with next chunk");
        } else {
            // The last entry owns all up to the end of the file; its length was checked against
            // that above. Room has 32 bits, so more is refused before the cast.
            const std::uint64_t space = fileLength_ - entry.offset;
            Refuse(space > kMaxFileSize, entry,
                   " too long for AppleSingle/AppleDouble (more than 2^32 bytes)");
            entry.room = static_cast<std::uint32_t>(space);
        }
    }
}

}  // namespace UNS
