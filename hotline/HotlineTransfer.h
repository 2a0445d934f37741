#pragma once

// What a file-transfer connection on the "hotlinedata" port carries: the
// registration it took from the table of pending transfers, and the calls
// through which the file and folder streams use that connection. The data
// peer reads the hello, takes the registration, queues downloads and then
// hands the item to one of the stream calls below; they move the bytes and
// throw on any failure, which the data peer logs and reports to the user.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hotline/FieldValues.h"

namespace UNS {
class CFile;
class CFolder;
}  // namespace UNS

namespace UHotline {

enum : std::uint8_t {
    kTransferDownload = 0,
    kTransferUpload = 1,
    kTransferBanner = 2,
};

enum : std::uint8_t {
    kTransferKindFile = 0,
    kTransferKindFolder = 1,
    kTransferKindBanner = 2,
};

// The user slot of a banner: it belongs to nobody, so no queue, no progress
// and no failure report.
inline constexpr std::uint32_t kNoTransferUser = 0xFFFFFFFF;

// One registered transfer, copied out of the table once.
struct CPendingTransfer {
    std::uint32_t reference = 0;
    std::uint32_t userSlot = kNoTransferUser;
    // IPv4 of the client connection that asked, network order.
    std::uint32_t clientAddress = 0;
    // The folder that holds the item, from the user's file root.
    CHotlinePath path;
    // Download: where each fork starts.
    CHotlineResume resume{CHotlineResume::Forks()};
    std::string name;
    // The banner's bytes, shared by every registration of one connection.
    std::shared_ptr<const std::string> banner;
    // Of the user at registration, so a refund reaches the account after
    // the user has left.
    std::string accountClass;
    std::string login;
    std::uint8_t direction = kTransferDownload;
    std::uint8_t kind = kTransferKindFile;
    // Download: bytes to send (resume offsets taken off). File upload: bytes
    // already in the partial file's data fork.
    std::uint32_t size = 0;
    // Download: items (1 for a file; a folder counts itself and all below).
    // File upload: bytes already in the partial file's resource fork.
    std::uint32_t count = 0;
    // Download: the data fork alone, raw. File upload: resume. Folder upload: 1.
    std::uint8_t options = 0;
    // Upload: the total the client announced, the base of its percentage.
    std::uint32_t uploadSize = 0;
};

// The data connection as the streams see it. Every call runs on the
// connection's own thread; waits end with an exception when the client
// goes or the user leaves ("User left").
class CTransferConnection {
public:
    virtual ~CTransferConnection() = default;

    virtual const CPendingTransfer& Transfer() const = 0;
    // Received and not yet consumed; consumers erase what they take from
    // its start.
    virtual std::string& ReceiveBuffer() = 0;
    // Returns once ReceiveBuffer holds n bytes or more; 0 polls once.
    // Never consumes.
    virtual void WaitForBytes(std::uint32_t n) = 0;
    // One socket write each; false when some of it stays queued.
    virtual bool Write(const std::string& bytes) = 0;
    virtual bool Write(const void* data, std::uint32_t length) = 0;
    // Returns once the queued output has been sent.
    virtual void WaitUntilWritable() = 0;
    // Downloads: at most wanted bytes, granted by the bandwidth throttle;
    // waits while it grants none.
    virtual std::uint64_t WaitForAllowance(std::uint64_t wanted) = 0;
    // Bytes sent or written: the progress of the whole connection, over
    // every fork and file.
    virtual void AddProgress(std::uint64_t bytes) = 0;
    // The connection's one piece buffer, kept across forks and files.
    virtual std::vector<char>& TransferBuffer() = 0;
    virtual void ReleaseTransferBuffer() = 0;
};

// The streams. The user's credits are charged, credited and refunded
// through ns/transfer/TransferCredits.h with the registration's user slot,
// account class and login.

// A file as a flattened file from the resume offsets on; with totalFirst
// (folder downloads) its byte count goes ahead of it.
void SendFlattenedFile(CTransferConnection& connection, UNS::CFile& file, const CHotlineResume& resume,
                       bool totalFirst);
// A download whose options are set: the data fork's bytes alone.
void SendRawDataFork(CTransferConnection& connection, UNS::CFile& file);
// A flattened file into the partial upload file, which takes its final
// name when complete. With told, the offsets the client was given: a fork
// whose partial bytes no longer end there fails the upload.
void ReceiveFlattenedFile(CTransferConnection& connection, UNS::CFile& partial,
                          const CHotlineResume* told = nullptr);
// A folder download; the hello's remaining bytes are already consumed.
void SendFolder(CTransferConnection& connection, UNS::CFolder& folder);
// A folder upload of the registration's name into its path; the hello's
// remaining bytes are already consumed. Returns or throws when the client
// is done.
void ReceiveFolder(CTransferConnection& connection);

}  // namespace UHotline
