// Writers of the Hotline field values and the readers of paths and resume
// data, which meet raw client bytes: every read is checked against the size.

#include "hotline/FieldValues.h"

#include <utility>

#include "hotline/HotlineBytes.h"
#include "hotline/ProtocolErrors.h"
#include "kernel/log/Check.h"
#include "kernel/platform/FileServices.h"
#include "ns/Permissions.h"

namespace UHotline {

namespace {

constexpr const char* kPlace = "CHotlineObject";
constexpr std::uint16_t kEmptyPathCount = 0xFFFF;  // read as no components
constexpr std::size_t kComponentHeadSize = 3;

}  // namespace

void CHotlineNumber::Serialize(std::string& out) const {
    // The short form stops at 0x7FFF, so its top bit is never set and a reader that takes it as
    // signed gets the same number. 32767 is written as 7F FF, 32768 as 00 00 80 00.
    if (value_ < 0x8000)
        out += ToBytes(static_cast<std::uint16_t>(value_));
    else
        out += ToBytes(value_);
}

void CHotlineString::Serialize(std::string& out) const { out += value_; }

std::string XorEncode(const std::string& text) {
    std::string encoded = text;
    // Inverts all eight bits, so a second pass restores the text: 0x61 becomes 0x9E and 0x9E
    // becomes 0x61 again.
    for (char& c : encoded) c = static_cast<char>(c ^ 0xFF);
    return encoded;
}

CHotlineEncodedString::CHotlineEncodedString(const std::string& text)
    : CHotlineString(XorEncode(text)) {}

void CHotlineFileEntry::Serialize(std::string& out) const {
    out += ToBytes(type_);
    out += ToBytes(creator_);
    // Size and item count share one 32-bit field as their sum, so an entry that sets only one of
    // them shows just that one.
    out += ToBytes(static_cast<std::uint32_t>(fileSize_ + folderItemCount_));
    out += ToBytes(std::uint32_t{0});
    out += ToBytes(static_cast<std::uint32_t>(name_.size()));
    out += name_;
}

// Reads a 2-byte count, then for each component two ignored bytes, a length byte and the name. The
// bytes 00 01 00 00 03 61 62 63 hold the one component abc. Bytes behind the last component are
// ignored.
CHotlinePath CHotlinePath::Unserialize(const char* data, std::uint16_t size) {
    const char* const text = "Object too small for a path";
    CHotlinePath path;
    // Some clients send a field of no bytes for the root.
    if (size == 0) return path;
    Check<object_too_short>(CheckLevel(size < 2), QUOR_WHERE_AS(kPlace), text);
    const std::uint16_t count = ReadBigEndian16(data);
    if (count == kEmptyPathCount) return path;
    std::size_t at = 2;
    for (std::uint16_t i = 0; i < count; ++i) {
        // Both checks come before at moves on, so at never passes size and the subtraction cannot
        // wrap.
        if (size - at < kComponentHeadSize) Raise<object_too_short>(QUOR_WHERE_AS(kPlace), text);
        // Through a signed char a length of 200 would turn negative and then into a huge size_t.
        const std::size_t length = static_cast<unsigned char>(data[at + 2]);
        at += kComponentHeadSize;
        if (size - at < length) Raise<object_too_short>(QUOR_WHERE_AS(kPlace), text);
        path.components_.push_back(UKernel::SanitizeFileName(std::string(data + at, length)));
        at += length;
    }
    return path;
}

void CHotlinePath::Serialize(std::string& out) const {
    out += ToBytes(static_cast<std::uint16_t>(components_.size()));
    for (const std::string& component : components_) {
        // The length is written as a single byte: 256 would go out as 0 and the reader would take
        // the name for the next component's head.
        Check<std::runtime_error>(CheckLevel(component.size() > kMaxComponentLength),
                                  QUOR_WHERE_AS(kPlace), "Directory name too long");
        out += ToBytes(std::uint16_t{0});
        out += static_cast<char>(component.size());
        out += component;
    }
}

bool CHotlinePath::HasDropBox() const {
    for (const std::string& component : components_)
        if (UNS::IsDropBoxPath(component)) return true;
    return false;
}

bool CHotlinePath::HasUploadOrDropBox() const {
    for (const std::string& component : components_)
        if (UNS::IsUploadFolderPath(component) || UNS::IsDropBoxPath(component)) return true;
    return false;
}

void CHotlineUser::Serialize(std::string& out) const {
    out += ToBytes(id_);
    out += ToBytes(icon_);
    out += ToBytes(flags_);
    out += ToBytes(static_cast<std::uint16_t>(name_.size()));
    out += name_;
}

bool CHotlineUser::operator==(const CHotlineUser& other) const {
    return id_ == other.id_ && icon_ == other.icon_ && flags_ == other.flags_ && name_ == other.name_;
}

// The year is the base that the seconds count from, not the year of t: t = 0 gives 1904 and
// 2,082,844,800 seconds. The sum is made in 64 bits and then cut to 32.
CHotlineDate::CHotlineDate(std::time_t t)
    : year_(1904),
      seconds_(static_cast<std::uint32_t>(static_cast<std::int64_t>(t) + kSecondsFrom1904To1970)) {}

void CHotlineDate::Serialize(std::string& out) const {
    out += ToBytes(year_);
    out += ToBytes(std::uint16_t{0});  // milliseconds
    out += ToBytes(seconds_);
}

// The magic stands at 0, the version at 4 and the fork count at 40, with the bytes between them
// ignored. The 16-byte entries start at 42.
CHotlineResume CHotlineResume::Unserialize(const char* data, std::uint16_t size) {
    Check<object_too_short>(CheckLevel(size < kHeaderSize), QUOR_WHERE_AS(kPlace),
                            "Object too small for a resume entry");
    const std::uint32_t magic = ReadBigEndian32(data);
    Check<wrong_magic>(CheckLevel(magic != kMagic), QUOR_WHERE_AS(kPlace), "Wrong magic for resume object");
    CHotlineResume resume(magic, ReadBigEndian16(data + 4));
    const std::uint16_t count = ReadBigEndian16(data + 40);
    // The count is the client's claim, so the size bounds the loop as well. With count 2 and size
    // 60 the first entry ends at 58 and is read; the second would end at 74 and is left out
    // without an error.
    for (std::size_t i = 0; i < count && kHeaderSize + kForkEntrySize * (i + 1) <= size; ++i) {
        const char* const entry = data + kHeaderSize + kForkEntrySize * i;
        // A fork type named twice keeps its last offset.
        resume.forks_[ReadBigEndian32(entry)] = ReadBigEndian32(entry + 4);
    }
    return resume;
}

void CHotlineResume::Serialize(std::string& out) const {
    out += ToBytes(kMagic);
    out += ToBytes(std::uint16_t{1});
    // 4 + 2 + 34 puts the count at offset 40, where Unserialize reads it.
    out.append(34, '\0');
    out += ToBytes(static_cast<std::uint16_t>(forks_.size()));
    // The map runs in ascending order of type, so DATA comes before MACR. The 8 zero bytes fill
    // each entry up to kForkEntrySize.
    for (const auto& [type, offset] : forks_) {
        out += ToBytes(type);
        out += ToBytes(offset);
        out.append(8, '\0');
    }
}

std::uint32_t CHotlineResume::GetForkOffset(std::uint32_t forkType) const {
    const auto found = forks_.find(forkType);
    // 0 stands for the fork's start, so a fork that is not named is sent whole.
    return found == forks_.end() ? 0 : found->second;
}

}  // namespace UHotline
