// The entry operations of an AppleDouble side file: data is written at its
// final place, later data moves up when an entry needs more space, and the
// descriptors are rewritten after every change. An entry is never written
// beyond its room, and the file never shrinks.

#include <algorithm>

#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "ns/appledouble/AppleDoubleReader.h"
#include "ns/appledouble/StreamWriter.h"

namespace UNS {
namespace {

constexpr std::uint64_t kDescriptorGrowth = 120;
constexpr std::uint64_t kForkGrowthStep = 4000;
constexpr std::uint64_t kForkSlack = 8000;
constexpr std::size_t kFinderInfoSize = 16;

const char* const kDamaged =
    "An AppleDouble file has just been damaged: its entry table could not be written. "
    "This is a problem of the hard disk that the server can do nothing about.";

// Appends the low size bytes of value, most significant first, which is the byte order of
// AppleDouble numbers: 0x1234 in 2 bytes becomes 12 34. Higher bytes are dropped.
void PutNumber(std::string& bytes, std::uint64_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>(value >> shift & 0xFF));
}

// The reverse of PutNumber. The caller makes sure that at + size lies within bytes; the unsigned
// cast keeps a byte such as 0xFF from being sign-extended over the digits already gathered.
std::uint64_t TakeNumber(const std::string& bytes, std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The fields fill exactly kFinderInfoSize bytes (4 + 4 + 2 + 2 + 2 + 2 = 16), in the order
// FinderInfoFrom reads them. A coordinate of -1 is stored as FF FF and comes back as -1 through
// the int16_t cast there.
std::string FinderInfoBytes(const FinderInfo& info) {
    std::string bytes;
    PutNumber(bytes, info.type, 4);
    PutNumber(bytes, info.creator, 4);
    PutNumber(bytes, info.flags, 2);
    PutNumber(bytes, static_cast<std::uint16_t>(info.locationV), 2);
    PutNumber(bytes, static_cast<std::uint16_t>(info.locationH), 2);
    PutNumber(bytes, static_cast<std::uint16_t>(info.folder), 2);
    return bytes;
}

FinderInfo FinderInfoFrom(const std::string& bytes) {
    FinderInfo info;
    info.type = static_cast<std::uint32_t>(TakeNumber(bytes, 0, 4));
    info.creator = static_cast<std::uint32_t>(TakeNumber(bytes, 4, 4));
    info.flags = static_cast<std::uint16_t>(TakeNumber(bytes, 8, 2));
    info.locationV = static_cast<std::int16_t>(TakeNumber(bytes, 10, 2));
    info.locationH = static_cast<std::int16_t>(TakeNumber(bytes, 12, 2));
    info.folder = static_cast<std::int16_t>(TakeNumber(bytes, 14, 2));
    return info;
}

std::uint32_t Narrow(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace

std::uint64_t CAppleDoubleReader::ComputeRoom(std::uint8_t id, std::uint64_t length) {
    // A fixed room smaller than the data would let the data run into the
    // next entry: such an entry gets exactly its length.
    switch (id) {
        // Leaves 4001 to 8000 bytes beyond the length, so a fork written in small pieces is not
        // resized at each append: 5000 gives 5000 - 1000 + 8000 = 12000.
        case kResourceFork: return length - length % kForkGrowthStep + kForkSlack;
        case kFileName: return std::max<std::uint64_t>(32, length);
        case kComment: return std::max<std::uint64_t>(200, length);
        case kShortName: return std::max<std::uint64_t>(15, length);
        default: return length;
    }
}

// A new entry goes to the end unless that would put it behind a resource fork. A fork that is last
// can grow without moving other data.
bool CAppleDoubleReader::BelongsAtEnd(std::uint8_t id) const {
    return id == kResourceFork || entries_.count(kResourceFork) == 0;
}

void CAppleDoubleReader::RefuseWhenReadOnly(const char* message) const {
    Check<std::logic_error>(CheckLevel(readOnly_), QUOR_WHERE, message);
}

const AppleDoubleEntry& CAppleDoubleReader::FindEntry(std::uint8_t id) const {
    const auto found = entries_.find(id);
    Check<std::runtime_error>(CheckLevel(found == entries_.end()), QUOR_WHERE, "No such entry");
    return found->second;
}

// Enlarges the stream only; the caller must add the returned bytes to fileLength_. The spare space
// is optional: when the larger size fails, as on a full disk, the exact need is tried, and a
// failure of that reaches the caller.
std::uint64_t CAppleDoubleReader::Grow(std::uint64_t wanted, std::uint64_t needed) {
    // Offsets and rooms are 32-bit: the generous growth never takes the
    // file past what they can address.
    Check<std::runtime_error>(CheckLevel(needed > kMaxFileSize - fileLength_), QUOR_WHERE,
                              "Can't add chunk that big");
    // With 5000 bytes left below the limit, a wish for 8000 and a need of 500 give 5000.
    wanted = std::min(wanted, kMaxFileSize - fileLength_);
    try {
        stream_->SetSize(fileLength_ + wanted);
        return wanted;
    } catch (...) {
        stream_->SetSize(fileLength_ + needed);
        return needed;
    }
}

void CAppleDoubleReader::MoveTail(std::uint64_t position, std::uint64_t distance) {
    stream_->ShiftStream(position, distance);
}

// Changes the offsets in memory only, so WriteEntries must follow. An entry that starts exactly at
// from moves too, since its bytes belong to the moved tail.
void CAppleDoubleReader::ShiftOffsets(std::uint64_t from, std::uint64_t distance,
                                      const AppleDoubleEntry* except) {
    for (auto& [id, entry] : entries_)
        if (&entry != except && entry.offset >= from) entry.offset = Narrow(entry.offset + distance);
}

void CAppleDoubleReader::AppendToEntry(std::uint8_t id, const std::string& data) {
    RefuseWhenReadOnly("Can't append to entry of a read-only AppleDouble reader!");
    // An empty file gets its header first, so that the size check below counts the header as well.
    MakeLive();
    Check<std::runtime_error>(CheckLevel(data.size() > kMaxFileSize - fileLength_), QUOR_WHERE,
                              "Can't add chunk that big");
    const auto found = entries_.find(id);
    if (found != entries_.end())
        AppendToExisting(found->second, data);
    else
        AddEntry(id, data);
}

void CAppleDoubleReader::AppendToExisting(AppleDoubleEntry& entry, const std::string& data) {
    const std::uint64_t length = std::uint64_t{entry.length} + data.size();
    if (length > entry.room) {
        // The new space is computed from the shortfall, not from the whole length: a comment with
        // room 200 and length 190 that receives 30 bytes is 20 short, gains 200 and ends with room
        // 400.
        const std::uint64_t shortfall = length - entry.room;
        const std::uint64_t roomEnd = std::uint64_t{entry.offset} + entry.room;
        const std::uint64_t growth =
            Grow(ComputeRoom(static_cast<std::uint8_t>(entry.id), shortfall), shortfall);
        entry.room = Narrow(entry.room + growth);
        fileLength_ += growth;
        // When the entry was last, the new space already lies behind it. Otherwise everything from
        // its old end moves up. The entry itself is excepted, because with a room of 0 its offset
        // equals roomEnd and would be shifted too.
        if (std::uint64_t{entry.offset} + entry.room != fileLength_) {
            MoveTail(roomEnd, growth);
            ShiftOffsets(roomEnd, growth, &entry);
        }
    }
    stream_->CopyFromString(data, std::uint64_t{entry.offset} + entry.length);
    entry.length = Narrow(length);
    WriteEntries();
}

void CAppleDoubleReader::GrowDescriptorArea() {
    const std::uint64_t descriptorEnd = kHeaderSize + kDescriptorSize * (entries_.size() + 1);
    if (descriptorEnd <= dataStart_) return;
    const std::uint64_t shortfall = descriptorEnd - dataStart_;
    // With no gap before the data, one descriptor of 12 bytes is short and the growth is 120 - 12
    // = 108 bytes: space for this descriptor and eight later ones.
    const std::uint64_t growth = Grow(kDescriptorGrowth - shortfall, shortfall);
    fileLength_ += growth;
    // The move starts where the descriptors in use end. The new entry is not in the map yet, so
    // the table written below still lists the old entries, at their new offsets.
    MoveTail(descriptorEnd - kDescriptorSize, growth);
    dataStart_ += growth;
    ShiftOffsets(0, growth);
    WriteEntries();
}

// Adding id 2 beside an entry 258 fails, since 258 - 256 = 2. An entry with exactly this id does
// not get here: AppendToEntry extends it instead.
void CAppleDoubleReader::RefuseIdClash(std::uint8_t id) const {
    // The parse refuses two ids alike in their low 8 bits: adding one beside
    // an entry above 255 would leave a file that no reader opens again.
    for (const auto& [key, entry] : entries_)
        Check<format_inconsistent>(CheckLevel(static_cast<std::uint8_t>(key) == id), QUOR_WHERE,
                                   "Entry id " + std::to_string(id) + " clashes with entry " +
                                       std::to_string(key));
}

void CAppleDoubleReader::AddEntry(std::uint8_t id, const std::string& data) {
    RefuseIdClash(id);
    AppleDoubleEntry entry;
    entry.index = static_cast<std::uint16_t>(entries_.size());
    entry.id = id;
    entry.length = Narrow(data.size());
    // Must come before an offset is chosen, since it can raise both dataStart_ and fileLength_.
    // For the same reason the size is checked again below.
    GrowDescriptorArea();
    if (BelongsAtEnd(id)) {
        Check<std::runtime_error>(CheckLevel(data.size() > kMaxFileSize - fileLength_),
                                  QUOR_WHERE, "Can't add chunk that big");
        entry.offset = Narrow(fileLength_);
        // No slack at first: a fork created with 100 bytes has room 100, and a later append of 50
        // adds 8000.
        entry.room = entry.length;
        stream_->SetSize(fileLength_ + data.size());
        fileLength_ += data.size();
        stream_->CopyFromString(data, entry.offset);
    } else {
        // With a resource fork present, the new entry takes the front of the data area and all
        // other entries move up by its room, so the fork is not followed by new data.
        const std::uint64_t room = Grow(ComputeRoom(id, data.size()), data.size());
        fileLength_ += room;
        entry.offset = Narrow(dataStart_);
        entry.room = Narrow(room);
        MoveTail(dataStart_, room);
        ShiftOffsets(0, room);
        // Stores the moved offsets before the new data is copied. The new entry joins the map only
        // once its data is in place.
        WriteEntries();
        stream_->CopyFromString(data, entry.offset);
    }
    entries_[id] = entry;
    WriteEntries();
}

// Keeps the entry's place and room, so data that fits the room moves nothing. ClearEntry ignores
// an absent entry, which the append then creates.
void CAppleDoubleReader::SetEntry(std::uint8_t id, const std::string& data) {
    RefuseWhenReadOnly("Can't set entry of a read-only AppleDouble reader!");
    ClearEntry(id);
    AppendToEntry(id, data);
}

void CAppleDoubleReader::ClearEntry(std::uint8_t id) {
    RefuseWhenReadOnly("Can't clear entry of a read-only AppleDouble reader!");
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    found->second.length = 0;
    WriteEntries();
}

// An entry of length 0 gives an empty string; a missing one throws in FindEntry. The count after
// Read tells how much arrived, so a file cut short is an error and not a string padded with zeros.
std::string CAppleDoubleReader::GetEntry(std::uint8_t id) {
    const AppleDoubleEntry& entry = FindEntry(id);
    stream_->Seek(0, entry.offset);
    std::string bytes(entry.length, '\0');
    std::uint64_t count = bytes.size();
    stream_->Read(count, bytes.data());
    Check<std::runtime_error>(CheckLevel(count != bytes.size()), QUOR_WHERE,
                              "Couldn't read all data");
    return bytes;
}

std::uint64_t CAppleDoubleReader::GetEntryLength(std::uint8_t id) {
    return FindEntry(id).length;
}

// The stream is made from the offset and length of this moment, while a later append or new entry
// can move the data. It works on the reader's own stream_.
CVirtualInputStream* CAppleDoubleReader::GetEntryStream(std::uint8_t id) {
    const AppleDoubleEntry& entry = FindEntry(id);
    return new CVirtualInputStream(stream_, entry.offset, entry.length);
}

// The writer is given the id instead of an offset, and no entry is looked up here, so the id need
// not exist yet.
CStreamWriter* CAppleDoubleReader::GetEntryWriter(std::uint8_t id) {
    RefuseWhenReadOnly("Can't get entry as writable stream of a read-only AppleDouble reader!");
    return new CStreamWriter(this, id);
}

void CAppleDoubleReader::MakeLive() {
    RefuseWhenReadOnly("Can't make a read-only AppleDouble reader live!");
    if (fileLength_ >= kHeaderSize) return;
    stream_->SetSize(kNewFileSize);
    stream_->Seek(0, 0);
    // Set before WriteEntries, which calls MakeLive again: that inner call has to find a file with
    // a header and return at once.
    dataStart_ = fileLength_ = kNewFileSize;
    WriteU32(kMagic, "Couldn't write magic");
    WriteU32(kNewFileVersion, "Couldn't write version");
    WriteEntries();
}

// Writes at the current stream position, so successive calls fill successive fields and the caller
// seeks beforehand.
void CAppleDoubleReader::WriteU32(std::uint32_t value, const char* failure) {
    std::string bytes;
    PutNumber(bytes, value, 4);
    std::uint64_t count = bytes.size();
    stream_->Write(count, bytes.data());
    Check<std::runtime_error>(CheckLevel(count != bytes.size()), QUOR_WHERE, failure);
}

void CAppleDoubleReader::WriteEntries() {
    RefuseWhenReadOnly("Can't write entries of a read-only AppleDouble reader!");
    MakeLive();
    // The count takes bytes 24 and 25, and the descriptors follow directly with 12 bytes each:
    // three entries end at 26 + 36 = 62. GrowDescriptorArea must have kept that space free of
    // data. Rooms are not stored.
    stream_->Seek(0, 24);
    std::string count;
    PutNumber(count, entries_.size(), 2);
    std::uint64_t written = count.size();
    stream_->Write(written, count.data());
    Check<std::runtime_error>(CheckLevel(written != count.size()), QUOR_WHERE,
                              "Couldn't write number of entries");
    // A table written in part no longer describes the file: that is an
    // error for the caller, not only a line in the log.
    try {
        for (const auto& [id, entry] : entries_) {
            WriteU32(entry.id, "Couldn't write entry id");
            WriteU32(entry.offset, "Couldn't write entry offset");
            WriteU32(entry.length, "Couldn't write entry length");
        }
    } catch (const std::runtime_error&) {
        ULog::LogMessage(ULog::kLevelCrit, kDamaged);
        throw;
    }
}

// FinderInfoFrom reads 16 bytes without a check of its own, so a shorter entry is refused here.
// Bytes after the first 16 are ignored.
FinderInfo CAppleDoubleReader::GetFinderInfo() {
    const std::string bytes = GetEntry(kFinderInfo);
    Check<std::runtime_error>(CheckLevel(bytes.size() < kFinderInfoSize), QUOR_WHERE,
                              "Finder info too small");
    return FinderInfoFrom(bytes);
}

std::uint32_t CAppleDoubleReader::GetType() { return GetFinderInfo().type; }

std::uint32_t CAppleDoubleReader::GetCreator() { return GetFinderInfo().creator; }

void CAppleDoubleReader::SetFinderInfo(const FinderInfo& info) {
    RefuseWhenReadOnly("Can't set file info of a read-only AppleDouble reader!");
    SetEntry(kFinderInfo, FinderInfoBytes(info));
}

namespace {

// The stored record, or the default one when there is none to read.
FinderInfo StoredOrDefault(CAppleDoubleReader& reader) {
    try {
        return reader.GetFinderInfo();
    } catch (...) {
        return FinderInfo{};
    }
}

}  // namespace

// Changes one field of the stored record and writes the whole record back, so creator, flags and
// location survive. Without a readable record the other fields take their defaults.
void CAppleDoubleReader::SetType(std::uint32_t type) {
    RefuseWhenReadOnly("Can't set type of a read-only AppleDouble reader!");
    FinderInfo info = StoredOrDefault(*this);
    info.type = type;
    SetFinderInfo(info);
}

void CAppleDoubleReader::SetCreator(std::uint32_t creator) {
    RefuseWhenReadOnly("Can't set creator of a read-only AppleDouble reader!");
    FinderInfo info = StoredOrDefault(*this);
    info.creator = creator;
    SetFinderInfo(info);
}

}  // namespace UNS
