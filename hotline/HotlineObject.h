#pragma once

// One field of a Hotline transaction: a received one is a view into the
// transaction's bytes (valid only while that transaction is handled, and
// so is every copy); one built for sending holds its encoded value.

#include <cstdint>
#include <string>

namespace UHotline {

class CSerializableHotlineObject;
class CHotlinePath;
class CHotlineResume;

class CHotlineObject {
public:
    static constexpr std::size_t kHeadSize = 4;

    CHotlineObject() = default;
    // Reads the field at position, refusing one that passes end, and
    // advances position past it.
    CHotlineObject(const char*& position, const char* end);
    CHotlineObject(std::uint16_t id, const CSerializableHotlineObject& value);
    virtual ~CHotlineObject() = default;

    std::uint16_t Id() const { return id_; }
    // Received bytes; 0 for a built field.
    std::uint16_t Size() const { return size_; }
    const char* Data() const { return data_; }
    // The encoded value of a built field; empty for a received one.
    const std::string& Storage() const { return storage_; }

    // 2 bytes zero-extended or 4 bytes; any other size is data_too_small.
    std::uint32_t GetNumber() const;
    std::string GetString() const;
    std::string GetEncodedString() const;
    CHotlinePath GetPath() const;
    CHotlineResume GetResume() const;
    void AppendData(std::string& out) const { out += storage_; }

private:
    std::uint16_t id_ = 0;
    std::uint16_t size_ = 0;
    const char* data_ = nullptr;
    std::string storage_;
};

}  // namespace UHotline
