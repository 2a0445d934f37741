#pragma once

// One Hotline transaction: a 20-byte header and a counted list of fields.
// A received task is a view into the connection's input (valid while it is
// handled); a factory task is built by a handler and serialized to send.

#include <cstdint>
#include <map>
#include <string>

#include "hotline/HotlineObject.h"

class CTCPSocketInt;

namespace UHotline {

class CSerializableHotlineObject;

class CHotlineTask {
public:
    // Field ID to field; equal IDs keep their order of arrival or insertion.
    using Objects = std::multimap<std::uint16_t, CHotlineObject>;

    static constexpr std::size_t kHeaderSize = 20;
    // The longest value ever written: 0xFFFF itself was never sent, and
    // peers may read it as a marker (a path count of 0xFFFF means none).
    // Longer values are cut to it.
    static constexpr std::size_t kMaxFieldSize = 0xFFFE;
    static constexpr std::uint16_t kFlagsReply = 1;

    // From a received header, its data part right behind it; no fields
    // until SetupObjects.
    explicit CHotlineTask(const char* header);
    // A factory task, to be sent.
    CHotlineTask(std::uint16_t flags, std::uint16_t type, std::uint32_t id, std::uint32_t errorCode);
    // Over a bare field list nested inside a field's value.
    CHotlineTask(const char* fields, std::uint32_t length);
    virtual ~CHotlineTask() = default;

    // Parses the data part into fields; a field that passes the data part's
    // end is a protocol error. Refused on a factory task.
    void SetupObjects();
    bool HasObject(std::uint16_t id) const { return objects_.count(id) != 0; }
    // The first field with the ID; std::runtime_error when there is none.
    CHotlineObject GetObject(std::uint16_t id) const;
    const Objects& GetObjects() const { return objects_; }
    // Inserted after the fields with the same ID.
    void AddObject(std::uint16_t id, const CSerializableHotlineObject& value);

    // Appends the wire form: fields in ID order, the sizes computed from
    // what is written.
    void Serialize(std::string& out) const;
    // One write of the whole transaction.
    bool SendTo(CTCPSocketInt& socket) const;

    CHotlineTask MakeReply(std::uint32_t errorCode = 0) const;
    // Error code 1 with the text as field 100.
    CHotlineTask MakeErrorReply(const std::string& text) const;

    std::uint16_t GetFlags() const { return flags_; }
    std::uint16_t GetType() const { return type_; }
    std::uint32_t GetId() const { return id_; }
    std::uint32_t GetErrorCode() const { return errorCode_; }
    std::uint32_t GetTotalSize() const { return totalSize_; }
    std::uint32_t GetDataSize() const { return dataSize_; }
    const char* GetData() const { return data_; }

private:
    std::uint16_t flags_ = 0;
    std::uint16_t type_ = 0;
    std::uint32_t id_ = 0;
    std::uint32_t errorCode_ = 0;
    std::uint32_t totalSize_ = 0;
    std::uint32_t dataSize_ = 0;
    const char* data_ = nullptr;
    Objects objects_;
};

}  // namespace UHotline
