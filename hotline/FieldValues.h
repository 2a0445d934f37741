#pragma once

// The values a Hotline field carries and how each is written into the
// field's bytes (readers of paths and resume data too). Only the bytes of
// one field live here; the field head and the transaction are framed
// elsewhere. Values own their data and share nothing.

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <utility>

#include "kernel/text/StringUtils.h"

namespace UHotline {

class CSerializableHotlineObject {
public:
    virtual ~CSerializableHotlineObject() = default;
    // Appends the value's bytes; never clears out.
    virtual void Serialize(std::string& out) const = 0;
};

// 2 bytes up to 32,767, 4 bytes above.
class CHotlineNumber : public CSerializableHotlineObject {
public:
    explicit CHotlineNumber(std::uint32_t value) : value_(value) {}
    explicit CHotlineNumber(std::uint16_t value) : value_(value) {}
    // Sign-extended: -1 is written as FF FF FF FF.
    explicit CHotlineNumber(std::int16_t value) : value_(static_cast<std::uint32_t>(std::int32_t{value})) {}
    void Serialize(std::string& out) const override;
    std::uint32_t Value() const { return value_; }

private:
    std::uint32_t value_;
};

// The bytes as they are: no length, no terminator, no conversion.
class CHotlineString : public CSerializableHotlineObject {
public:
    explicit CHotlineString(const std::string& value) : value_(value) {}
    void Serialize(std::string& out) const override;

protected:
    std::string value_;
};

// Login and password: every byte XOR 0xFF, held already encoded.
class CHotlineEncodedString : public CHotlineString {
public:
    explicit CHotlineEncodedString(const std::string& text);
};

// Every byte XOR 0xFF, both ways.
std::string XorEncode(const std::string& text);

// One entry of a file list.
class CHotlineFileEntry : public CSerializableHotlineObject {
public:
    CHotlineFileEntry(std::uint32_t type, std::uint32_t creator, std::uint32_t fileSize,
                      std::uint32_t folderItemCount, const std::string& name)
        : type_(type), creator_(creator), fileSize_(fileSize), folderItemCount_(folderItemCount),
          name_(name) {}
    void Serialize(std::string& out) const override;

private:
    std::uint32_t type_;
    std::uint32_t creator_;
    std::uint32_t fileSize_;
    std::uint32_t folderItemCount_;
    std::string name_;
};

// A folder path, the outermost folder first. Components read from a
// client are sanitized file names, possibly empty.
class CHotlinePath : public CSerializableHotlineObject {
public:
    static constexpr std::size_t kMaxComponentLength = 255;

    CHotlinePath() = default;
    explicit CHotlinePath(StringVector components) : components_(std::move(components)) {}
    // No bytes are the empty path; a single byte, or a component that
    // passes the end, is object_too_short.
    static CHotlinePath Unserialize(const char* data, std::uint16_t size);
    // Throws std::runtime_error for a component over 255 bytes, leaving
    // what was appended before it.
    void Serialize(std::string& out) const override;

    const StringVector& Components() const { return components_; }
    // Each component tested alone, never the joined path.
    bool HasDropBox() const;
    bool HasUploadOrDropBox() const;

private:
    StringVector components_;
};

// One entry of the user list.
class CHotlineUser : public CSerializableHotlineObject {
public:
    CHotlineUser() = default;
    CHotlineUser(std::uint16_t id, std::uint16_t icon, std::uint16_t flags, const std::string& name)
        : id_(id), icon_(icon), flags_(flags), name_(name) {}
    void Serialize(std::string& out) const override;
    bool operator==(const CHotlineUser& other) const;
    bool operator!=(const CHotlineUser& other) const { return !(*this == other); }
    std::uint16_t GetIcon() const { return icon_; }
    std::uint16_t GetFlags() const { return flags_; }
    const std::string& GetName() const { return name_; }

private:
    std::uint16_t id_ = 0;
    std::uint16_t icon_ = 0;
    std::uint16_t flags_ = 0;
    std::string name_;
};

// A moment as seconds since 1904-01-01 00:00:00 on the local scale.
class CHotlineDate : public CSerializableHotlineObject {
public:
    // Seconds between 1904-01-01 and 1970-01-01.
    static constexpr std::int64_t kSecondsFrom1904To1970 = 2082844800;

    // t: local seconds since 1970-01-01 00:00:00.
    explicit CHotlineDate(std::time_t t);
    void Serialize(std::string& out) const override;
    std::uint16_t Year() const { return year_; }
    std::uint32_t Seconds() const { return seconds_; }

private:
    std::uint16_t year_;
    std::uint32_t seconds_;
};

// Where an interrupted transfer goes on, per fork.
class CHotlineResume : public CSerializableHotlineObject {
public:
    using Forks = std::map<std::uint32_t, std::uint32_t>;  // fork type to offset
    static constexpr std::uint32_t kMagic = 0x52464C54;     // 'RFLT'
    static constexpr std::uint32_t kDataFork = 0x44415441;  // 'DATA'
    static constexpr std::uint32_t kResourceFork = 0x4D414352;  // 'MACR'
    static constexpr std::size_t kHeaderSize = 42;
    static constexpr std::size_t kForkEntrySize = 16;

    explicit CHotlineResume(const Forks& forks) : magic_(kMagic), version_(1), forks_(forks) {}
    static CHotlineResume Unserialize(const char* data, std::uint16_t size);
    // Always 'RFLT' and version 1, whatever was read.
    void Serialize(std::string& out) const override;

    std::uint32_t Magic() const { return magic_; }
    std::uint16_t Version() const { return version_; }
    const Forks& GetForks() const { return forks_; }
    // 0 for a fork not named.
    std::uint32_t GetForkOffset(std::uint32_t forkType) const;

private:
    CHotlineResume(std::uint32_t magic, std::uint16_t version) : magic_(magic), version_(version) {}

    std::uint32_t magic_;
    std::uint16_t version_;
    Forks forks_;
};

}  // namespace UHotline
