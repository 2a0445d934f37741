#pragma once

// A Hotline client written from the wire format alone: the framing of
// transactions, their fields, the hello and the login fields.

#include <winsock2.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/NetTestSupport.h"

namespace quortest::hotlineclient {

inline std::string Word16(std::uint16_t value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}
inline std::string Word32(std::uint32_t value) { return Word16(value >> 16) + Word16(value & 0xFFFF); }
inline std::uint32_t Read16(const std::string& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]);
}
inline std::uint32_t Read32(const std::string& bytes, std::size_t at) { return Read16(bytes, at) << 16 | Read16(bytes, at + 2); }
inline std::string Xor(std::string text) {
    for (char& c : text) c = static_cast<char>(~c);
    return text;
}

inline const std::string kHello = std::string("TRTPHOTL") + Word32(0x00010002);
inline const std::string kHelloAnswer = std::string("TRTP") + Word32(0);

using Fields = std::vector<std::pair<std::uint16_t, std::string>>;

// A count, then each field's number, size and bytes: a transaction's data,
// and the form of an account record inside a field.
inline std::string FieldListBytes(const Fields& fields) {
    std::string data = Word16(static_cast<std::uint16_t>(fields.size()));
    for (const auto& field : fields)
        data += Word16(field.first) + Word16(static_cast<std::uint16_t>(field.second.size())) + field.second;
    return data;
}

inline std::string Transaction(std::uint16_t type, std::uint32_t id, const Fields& fields) {
    const std::string data = FieldListBytes(fields);
    const auto size = static_cast<std::uint32_t>(data.size());
    return Word16(0) + Word16(type) + Word32(id) + Word32(0) + Word32(size) + Word32(size) + data;
}

struct Received {
    bool complete = false;
    std::uint32_t flags = 0, type = 0, id = 0, error = 0;
    std::map<std::uint32_t, std::string> fields;
    // Every field in the order of arrival, repeated IDs included.
    std::vector<std::pair<std::uint32_t, std::string>> fieldList;
};

// A client connection that reads exactly what it asks for: the bytes of
// one read that belong to the next answer wait for it.
class Client {
public:
    explicit Client(quortest::PlainClient& plain) : plain_(plain) {}
    void Send(const std::string& bytes) { plain_.Send(bytes); }
    bool SeesClose() { return pending_.empty() && plain_.SeesClose(); }
    // Fewer bytes when the connection ended or nothing came for 5 seconds.
    std::string Receive(std::size_t length) {
        while (pending_.size() < length) {
            const std::string more = plain_.Receive(length - pending_.size());
            if (more.empty()) break;
            pending_ += more;
        }
        const std::string taken = pending_.substr(0, length);
        pending_.erase(0, taken.size());
        return taken;
    }

private:
    quortest::PlainClient& plain_;
    std::string pending_;
};

// The fields of FieldListBytes' form, in order; a field cut short ends it.
inline std::vector<std::pair<std::uint32_t, std::string>> ParseFieldList(const std::string& data) {
    std::vector<std::pair<std::uint32_t, std::string>> fields;
    std::size_t at = 2;
    for (std::uint32_t n = data.size() < 2 ? 0 : Read16(data, 0); n > 0 && at + 4 <= data.size(); --n) {
        const std::uint32_t length = Read16(data, at + 2);
        fields.emplace_back(Read16(data, at), data.substr(at + 4, length));
        at += 4 + length;
    }
    return fields;
}

// Reads one transaction; incomplete when the connection ended first.
inline Received ReadTransaction(Client& client) {
    Received task;
    const std::string header = client.Receive(20);
    if (header.size() < 20) return task;
    task.flags = Read16(header, 0);
    task.type = Read16(header, 2);
    task.id = Read32(header, 4);
    task.error = Read32(header, 8);
    const std::uint32_t size = Read32(header, 16);
    const std::string data = client.Receive(size);
    if (data.size() < size) return task;
    task.fieldList = ParseFieldList(data);
    for (const auto& field : task.fieldList) task.fields[field.first] = field.second;
    task.complete = true;
    return task;
}

inline Fields LoginFields(const std::string& login, const std::string& password) {
    return {{105, Xor(login)}, {106, Xor(password)}};
}

// The 8-byte access bitmap with the bits numbered, bit 0 the highest of
// the first byte.
inline std::string AccessBits(std::initializer_list<int> bits) {
    std::string bitmap(8, '\0');
    for (const int bit : bits) bitmap[bit / 8] = static_cast<char>(bitmap[bit / 8] | (0x80 >> bit % 8));
    return bitmap;
}

// A folder path as field 202 carries it: a count, then each name after two
// zero bytes and its length byte.
inline std::string PathBytes(const std::vector<std::string>& names) {
    std::string path = Word16(static_cast<std::uint16_t>(names.size()));
    for (const std::string& name : names) path += Word16(0) + static_cast<char>(name.size()) + name;
    return path;
}

// An entry of a file list (field 200). The size is a folder's item count.
struct FileEntry {
    std::string type, creator;
    std::uint32_t size = 0;
    std::string name;
};
inline FileEntry FileEntryOf(const std::string& bytes) {
    if (bytes.size() < 20) return {};
    return {bytes.substr(0, 4), bytes.substr(4, 4), Read32(bytes, 8), bytes.substr(20, Read16(bytes, 18))};
}

// Two or four bytes, as numbers travel.
inline std::uint32_t Number(const std::string& value) { return value.size() == 2 ? Read16(value, 0) : Read32(value, 0); }

// Reads until a transaction of the type, passing the notifications that
// other users' comings and goings bring.
inline Received NextOfType(Client& client, std::uint32_t type) {
    for (int n = 0; n < 20; ++n) {
        const Received task = ReadTransaction(client);
        if (!task.complete || task.type == type) return task;
    }
    return {};
}

}  // namespace quortest::hotlineclient
