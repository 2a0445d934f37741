// Reading and writing transactions. Received bytes are never copied here:
// fields point into the data part the caller keeps in place.

#include "hotline/HotlineTask.h"

#include <algorithm>

#include "hotline/FieldIds.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlineBytes.h"
#include "kernel/log/Check.h"
#include "kernel/net/TCPSocketInt.h"

namespace UHotline {

namespace {
constexpr const char* kPlace = "CHotlineTask";
constexpr std::uint32_t kErrorReplyCode = 1;
}  // namespace

// The caller must have at least 20 readable bytes here, as nothing is checked. The fields lie at
// offsets 0, 2, 4, 8, 12 and 16, all big-endian, and the buffer must stay in place while the task
// is used.
CHotlineTask::CHotlineTask(const char* header)
    : flags_(ReadBigEndian16(header)),
      type_(ReadBigEndian16(header + 2)),
      id_(ReadBigEndian32(header + 4)),
      errorCode_(ReadBigEndian32(header + 8)),
      totalSize_(ReadBigEndian32(header + 12)),
      dataSize_(ReadBigEndian32(header + 16)),
      data_(header + kHeaderSize) {}

// The data pointer stays null, which is how SetupObjects recognizes a factory task.
CHotlineTask::CHotlineTask(std::uint16_t flags, std::uint16_t type, std::uint32_t id,
                           std::uint32_t errorCode)
    : flags_(flags), type_(type), id_(id), errorCode_(errorCode) {}

// There is no header, so type and ID stay 0. The list starts with its field count, like the data
// part of a transaction, and SetupObjects reads it the same way.
CHotlineTask::CHotlineTask(const char* fields, std::uint32_t length)
    : totalSize_(length), dataSize_(length), data_(fields) {}

void CHotlineTask::SetupObjects() {
    Check<std::logic_error>(CheckLevel(data_ == nullptr), QUOR_WHERE_AS(kPlace),
                            "Can't use SetupObjects() on a factory Hotline task");
    // Too short to hold the field count, so the task simply has no fields.
    if (totalSize_ < 2) return;
    const std::uint16_t count = ReadBigEndian16(data_);
    const char* position = data_ + 2;
    const char* const end = data_ + totalSize_;
    for (std::uint16_t i = 0; i < count; ++i) {
        // Constructing the field also moves the position on to the next one; bytes left over after
        // the last counted field are ignored.
        CHotlineObject field(position, end);
        objects_.emplace(field.Id(), field);
    }
}

CHotlineObject CHotlineTask::GetObject(std::uint16_t id) const {
    const auto found = objects_.find(id);
    // Handlers rely on this for required fields: the exception ends them and the dispatcher
    // answers with an error.
    Check<std::runtime_error>(CheckLevel(found == objects_.end()), QUOR_WHERE_AS(kPlace),
                              "No such object ID: " + ToString(std::uint32_t{id}));
    return found->second;
}

void CHotlineTask::AddObject(std::uint16_t id, const CSerializableHotlineObject& value) {
    objects_.emplace(id, CHotlineObject(id, value));
}

void CHotlineTask::Serialize(std::string& out) const {
    // The data part starts with the field count. With one 3-byte field it takes 2 + 2 + 2 + 3 = 9
    // bytes, or 29 with the header.
    std::string data = ToBytes(static_cast<std::uint16_t>(objects_.size()));
    for (const auto& [id, field] : objects_) {
        // A value too long for its size word loses its tail, not the field.
        const std::size_t size = std::min(field.Storage().size(), kMaxFieldSize);
        data += ToBytes(id);
        data += ToBytes(static_cast<std::uint16_t>(size));
        data.append(field.Storage(), 0, size);
    }
    // Both length words get this value, as the reader raises an error when they differ. The task's
    // own stored sizes aren't used.
    const std::uint32_t length = static_cast<std::uint32_t>(data.size());
    out += ToBytes(flags_);
    out += ToBytes(type_);
    out += ToBytes(id_);
    out += ToBytes(errorCode_);
    out += ToBytes(length);
    out += ToBytes(length);
    out += data;
}

bool CHotlineTask::SendTo(CTCPSocketInt& socket) const {
    std::string out;
    Serialize(out);
    return socket.Write(out);
}

// The reply repeats the request's ID and has type 0, so the ID is what ties it to the request.
CHotlineTask CHotlineTask::MakeReply(std::uint32_t errorCode) const {
    return CHotlineTask(kFlagsReply, 0, id_, errorCode);
}

CHotlineTask CHotlineTask::MakeErrorReply(const std::string& text) const {
    CHotlineTask reply = MakeReply(kErrorReplyCode);
    reply.AddObject(kFieldErrorText, CHotlineString(text));
    return reply;
}

}  // namespace UHotline
