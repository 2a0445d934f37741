// The field head reader and the typed views of a field's bytes; nothing is
// copied until a handler asks for a value.

#include "hotline/HotlineObject.h"

#include "hotline/FieldValues.h"
#include "hotline/HotlineBytes.h"
#include "hotline/ProtocolErrors.h"
#include "kernel/log/Check.h"

namespace UHotline {

namespace {
constexpr const char* kPlace = "CHotlineObject";
}

CHotlineObject::CHotlineObject(const char*& position, const char* end) {
    // Raise, not Check: no strings are built for the field that fits.
    if (end - position < static_cast<std::ptrdiff_t>(kHeadSize))
        Raise<object_too_short>(QUOR_WHERE_AS(kPlace), "Object is too short");
    id_ = ReadBigEndian16(position);
    size_ = ReadBigEndian16(position + 2);
    position += kHeadSize;
    if (end - position < size_)
        Raise<object_too_short_for_data>(QUOR_WHERE_AS(kPlace), "Object is too short for promised data length");
    data_ = position;
    position += size_;
}

CHotlineObject::CHotlineObject(std::uint16_t id, const CSerializableHotlineObject& value) : id_(id) {
    value.Serialize(storage_);
}

std::uint32_t CHotlineObject::GetNumber() const {
    if (size_ == 4) return ReadBigEndian32(data_);
    if (size_ != 2)
        Raise<data_too_small>(QUOR_WHERE_AS(kPlace), "Data is not a valid number size: " + ToString(std::uint32_t{size_}));
    return ReadBigEndian16(data_);
}

std::string CHotlineObject::GetString() const { return std::string(data_, size_); }

std::string CHotlineObject::GetEncodedString() const { return XorEncode(GetString()); }

CHotlinePath CHotlineObject::GetPath() const { return CHotlinePath::Unserialize(data_, size_); }

CHotlineResume CHotlineObject::GetResume() const { return CHotlineResume::Unserialize(data_, size_); }

}  // namespace UHotline
