#pragma once

// The file side of a Hotline client, written from the wire format alone:
// folder paths, file list entries and resume data as transaction fields,
// and the file-transfer connection with its hello, flattened files and the
// item exchange of folder transfers.

#include <winsock2.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/clients/HotlineClient.h"

namespace quortest::hotlinetransfer {

using hotlineclient::Read16;
using hotlineclient::Read32;
using hotlineclient::Word16;
using hotlineclient::Word32;

// Four-character codes travel first character first.
inline const std::string kDataFork = "DATA";
inline const std::string kResourceFork = "MACR";

// Item actions of folder transfers.
constexpr std::uint16_t kSendFile = 1;
constexpr std::uint16_t kResumeFile = 2;
constexpr std::uint16_t kNextItem = 3;

constexpr std::uint16_t kFolderItemFile = 0;
constexpr std::uint16_t kFolderItemFolder = 1;

// Fields 202 and 212: the folders from the file root down.
inline std::string PathField(const std::vector<std::string>& components) {
    std::string bytes = Word16(static_cast<std::uint16_t>(components.size()));
    for (const std::string& component : components)
        bytes += Word16(0) + static_cast<char>(component.size()) + component;
    return bytes;
}

// Field 200; the size shows a folder's item count.
struct FileEntry {
    std::string type, creator;
    std::uint32_t size = 0;
    std::string name;
};

inline FileEntry ParseFileEntry(const std::string& bytes) {
    if (bytes.size() < 20) return {};
    return {bytes.substr(0, 4), bytes.substr(4, 4), Read32(bytes, 8), bytes.substr(20, Read16(bytes, 18))};
}

// Every entry of a file list reply, by name.
inline std::map<std::string, FileEntry> FileEntries(const hotlineclient::Received& reply) {
    std::map<std::string, FileEntry> entries;
    for (const auto& field : reply.fieldList)
        if (field.first == 200) {
            const FileEntry entry = ParseFileEntry(field.second);
            entries[entry.name] = entry;
        }
    return entries;
}

// Where each fork starts, by fork type.
using ForkOffsets = std::vector<std::pair<std::string, std::uint32_t>>;

inline std::string ResumeData(const ForkOffsets& forks) {
    std::string bytes = "RFLT" + Word16(1) + std::string(34, '\0') + Word16(static_cast<std::uint16_t>(forks.size()));
    for (const auto& fork : forks) bytes += fork.first + Word32(fork.second) + std::string(8, '\0');
    return bytes;
}

// The forks in the order sent; empty unless the magic is right.
inline ForkOffsets ParseResumeData(const std::string& bytes) {
    ForkOffsets forks;
    if (bytes.size() < 42 || bytes.compare(0, 4, "RFLT") != 0) return forks;
    const std::uint32_t count = Read16(bytes, 40);
    for (std::uint32_t i = 0; i < count && 42 + 16 * (i + 1) <= bytes.size(); ++i)
        forks.emplace_back(bytes.substr(42 + 16 * i, 4), Read32(bytes, 46 + 16 * i));
    return forks;
}

// The first bytes on the file-transfer port: magic, reference, the size
// of what the client sends, 4 reserved bytes.
inline std::string TransferHello(std::uint32_t reference, std::uint32_t size = 0, const std::string& magic = "HTXF") {
    return magic + Word32(reference) + Word32(size) + Word32(0);
}

// Field 107 of a file transfer's reply: 4 bytes; of the banner's: a number.
inline std::uint32_t Reference(const std::string& field) { return hotlineclient::Number(field); }

// A Hotline date: year 1904, 0, seconds since 1904.
inline std::string HotlineDate(std::uint32_t seconds) { return Word16(1904) + Word16(0) + Word32(seconds); }

struct FlatFile {
    std::string type = "????", creator = "????";
    std::string name, comment;
    std::string data, resource;
    std::string created = HotlineDate(0), modified = HotlineDate(0);
};

inline std::string ForkHeader(const std::string& type, std::uint32_t size) {
    return type + Word32(0) + Word32(0) + Word32(size);
}

inline std::string InfoFork(const FlatFile& file) {
    return "AMAC" + file.type + file.creator + Word32(0) + Word32(0x100) + std::string(32, '\0') + file.created +
           file.modified + Word16(0) + Word16(static_cast<std::uint16_t>(file.name.size())) + file.name +
           Word16(static_cast<std::uint16_t>(file.comment.size())) + file.comment;
}

// 'FILP' with its INFO, DATA and MACR forks.
inline std::string Flatten(const FlatFile& file) {
    const std::string info = InfoFork(file);
    return "FILP" + Word16(1) + std::string(16, '\0') + Word16(3) + ForkHeader("INFO", static_cast<std::uint32_t>(info.size())) +
           info + ForkHeader(kDataFork, static_cast<std::uint32_t>(file.data.size())) + file.data +
           ForkHeader(kResourceFork, static_cast<std::uint32_t>(file.resource.size())) + file.resource;
}

// The byte count that goes ahead of a file in a folder transfer.
inline std::string FileBlock(const FlatFile& file) {
    const std::string flat = Flatten(file);
    return Word32(static_cast<std::uint32_t>(flat.size())) + flat;
}

// A folder transfer's item header: the names below the transfer's folder,
// the item's own last.
inline std::string FolderItemHeader(std::uint16_t type, const std::vector<std::string>& names) {
    std::string body = Word16(type) + Word16(static_cast<std::uint16_t>(names.size()));
    for (const std::string& name : names) body += std::string(1, '\0') + Word16(static_cast<std::uint16_t>(name.size())) + name;
    return Word16(static_cast<std::uint16_t>(body.size())) + body;
}

inline std::string ResumeBlock(const ForkOffsets& forks) {
    const std::string data = ResumeData(forks);
    return Word16(static_cast<std::uint16_t>(data.size())) + data;
}

// A connection to the file-transfer port, from the given loopback address
// (another address than the client connection's is a way to be a stranger).
class DataConnection {
public:
    explicit DataConnection(std::uint16_t port, const char* from = "127.0.0.1") {
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr(from);
        bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        DWORD timeout = 5000;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    }
    ~DataConnection() { Close(); }
    DataConnection(const DataConnection&) = delete;
    DataConnection& operator=(const DataConnection&) = delete;

    bool Connected() const { return connected_; }
    void Send(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const int n = send(socket_, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
            if (n <= 0) {
                // The system tells a reset once: a send that meets it leaves
                // the receive after it an orderly end.
                if (WSAGetLastError() == WSAECONNRESET) reset_ = true;
                return;
            }
            at += static_cast<std::size_t>(n);
        }
    }
    // Fewer bytes when the connection ended or nothing came for 5 seconds.
    std::string Receive(std::size_t length) {
        std::string bytes;
        std::vector<char> buffer(65536);
        while (bytes.size() < length) {
            const int wanted = static_cast<int>(std::min<std::size_t>(buffer.size(), length - bytes.size()));
            const int n = Recv(buffer.data(), wanted);
            if (n <= 0) break;
            bytes.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return bytes;
    }
    std::uint32_t Receive16() {
        const std::string bytes = Receive(2);
        return bytes.size() == 2 ? Read16(bytes, 0) : 0xFFFFFFFF;
    }
    std::uint32_t Receive32() {
        const std::string bytes = Receive(4);
        return bytes.size() == 4 ? Read32(bytes, 0) : 0xFFFFFFFF;
    }
    // True when the server's orderly close or reset arrives within 5
    // seconds with no byte before it.
    bool SeesClose() {
        char byte;
        return Recv(&byte, 1) <= 0 && WSAGetLastError() != WSAETIMEDOUT;
    }
    // True once the connection was reset with not one byte received on it:
    // what a client in a closing listener's queue sees.
    bool ResetUnread() const { return reset_ && received_ == 0; }
    void ShutdownSend() { shutdown(socket_, SD_SEND); }
    // Goes with a reset: what either side still had queued is dropped.
    void Reset() {
        if (socket_ == INVALID_SOCKET) return;
        const linger abort{1, 0};
        setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
        Close();
    }
    void Close() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

private:
    int Recv(char* buffer, int length) {
        const int n = recv(socket_, buffer, length, 0);
        if (n > 0) received_ += static_cast<std::size_t>(n);
        if (n < 0 && WSAGetLastError() == WSAECONNRESET) reset_ = true;
        if (n == 0 && ErrorPending()) reset_ = true;
        return n;
    }
    // Wine takes a reset that comes while no call waits on the socket as
    // its own: the next receive reads an orderly end, and only a poll
    // still tells the error.
    bool ErrorPending() const {
        WSAPOLLFD state{};
        state.fd = socket_;
        state.events = POLLRDNORM;
        return WSAPoll(&state, 1, 0) == 1 && (state.revents & POLLERR) != 0;
    }

    SOCKET socket_ = INVALID_SOCKET;
    bool connected_ = false;
    bool reset_ = false;
    std::size_t received_ = 0;
};

// A flattened file as it arrived; complete when every announced byte came.
struct ReceivedFile {
    bool complete = false;
    std::uint32_t version = 0, forkCount = 0;
    std::string platform, type, creator, platformFlags, created, modified, name, comment;
    // Fork type to bytes, and the types in the order sent.
    std::map<std::string, std::string> forks;
    std::vector<std::string> forkOrder;
    std::uint32_t bytesRead = 0;
};

inline ReceivedFile ReceiveFlattenedFile(DataConnection& connection) {
    ReceivedFile file;
    const std::string header = connection.Receive(24);
    if (header.size() < 24 || header.compare(0, 4, "FILP") != 0) return file;
    file.version = Read16(header, 4);
    file.forkCount = Read16(header, 22);
    file.bytesRead = 24;
    for (std::uint32_t n = 0; n < file.forkCount; ++n) {
        const std::string forkHeader = connection.Receive(16);
        if (forkHeader.size() < 16) return file;
        const std::string type = forkHeader.substr(0, 4);
        const std::uint32_t size = Read32(forkHeader, 12);
        const std::string bytes = connection.Receive(size);
        if (bytes.size() < size) return file;
        file.bytesRead += 16 + size;
        file.forkOrder.push_back(type);
        file.forks[type] = bytes;
        if (type != "INFO" || bytes.size() < 74) continue;
        file.platform = bytes.substr(0, 4);
        file.type = bytes.substr(4, 4);
        file.creator = bytes.substr(8, 4);
        file.platformFlags = bytes.substr(16, 4);
        file.created = bytes.substr(52, 8);
        file.modified = bytes.substr(60, 8);
        const std::uint32_t nameLength = Read16(bytes, 70);
        file.name = bytes.substr(72, nameLength);
        if (72 + nameLength + 2 <= bytes.size())
            file.comment = bytes.substr(74 + nameLength, Read16(bytes, 72 + nameLength));
    }
    file.complete = true;
    return file;
}

// An item header of a folder download; names empty when none came.
struct FolderItem {
    std::uint32_t length = 0, type = 0;
    std::vector<std::string> names;
};

inline FolderItem ReceiveFolderItemHeader(DataConnection& connection) {
    FolderItem item;
    const std::string head = connection.Receive(2);
    if (head.size() < 2) return item;
    item.length = Read16(head, 0);
    const std::string body = connection.Receive(item.length);
    if (body.size() < item.length || body.size() < 4) return item;
    item.type = Read16(body, 0);
    std::size_t at = 4;
    for (std::uint32_t n = Read16(body, 2); n > 0 && at + 3 <= body.size(); --n) {
        const std::uint32_t length = Read16(body, at + 1);
        item.names.push_back(body.substr(at + 3, length));
        at += 3 + length;
    }
    return item;
}

}  // namespace quortest::hotlinetransfer
