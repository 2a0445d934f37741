#pragma once

// The table of pending transfers: a request on the client connection checks
// and measures a download, an upload or the banner and enters it under a
// reference number; the file-transfer connection that names the number
// takes it out once, and only from the address that asked. References are
// unpredictable and never repeat; an entry nobody takes expires, and a
// user's entries go when the user's slot goes. Any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "hotline/HotlineTransfer.h"
#include "platform/win32/CriticalSection.h"

namespace UNS {
class CFile;
class CItem;
}  // namespace UNS

namespace UHotline {

class CFolderWalkEntries;

// (size, count) as CPendingTransfer holds them.
using CTransferSize = std::pair<std::uint32_t, std::uint32_t>;

class CTransferRegistry {
public:
    // A client connects right after the reply; one that never does leaves
    // nothing behind for long.
    static constexpr std::uint64_t kLifetimeMilliseconds = 5 * 60 * 1000;

    using Clock = std::function<std::uint64_t()>;  // milliseconds

    // key seeds the order in which references are handed out.
    CTransferRegistry(Clock clock, std::uint64_t key);

    // Enters the record under a new reference and returns it. owner is the
    // slot whose deletion drops the entry.
    std::uint32_t Store(CPendingTransfer record, std::uint32_t ownerSlot);
    // "No such ID found".
    CTransferSize GetSize(std::uint32_t reference);
    // Removes and returns the entry; "No such ID found", or "Wrong IP for
    // transfer" (the entry stays for its own client).
    CPendingTransfer Grab(std::uint32_t clientAddress, std::uint32_t reference);
    void DropOwner(std::uint32_t ownerSlot);
    std::size_t CountPending();

private:
    struct CEntry {
        CPendingTransfer record;
        std::uint32_t owner;
        std::uint64_t expires;
    };

    // With the lock held. Under it nothing logs or takes another lock: the
    // slot registry drops a user's entries with its own lock held.
    void DropExpired();
    std::uint32_t NextReference();

    const Clock clock_;
    const std::uint64_t key_;
    CCriticalSection lock_;
    std::map<std::uint32_t, CEntry> entries_;
    // Position in the sequence of references; wraps after 2^32.
    std::uint32_t issued_ = 0;
};

// The process's table, on the platform's clock with a key drawn at start.
CTransferRegistry& GetTransferRegistry();

// Checks and measures, then enters a file or folder transfer of the user;
// stores nothing on a failure. An upload creates nothing yet: its partial
// file is made when the connection arrives.
std::uint32_t AddTransfer(std::uint8_t kind, std::uint32_t userSlot, std::uint32_t clientAddress,
                          const CHotlinePath& path, const CHotlineResume& resume, const std::string& name,
                          std::uint8_t direction, std::uint8_t options, std::uint32_t uploadSize);
// The banner for the client connection of ownerSlot.
std::uint32_t AddBannerTransfer(std::uint32_t ownerSlot, std::uint32_t clientAddress,
                                std::shared_ptr<const std::string> banner);
CTransferSize GetTransferSize(std::uint32_t reference);
CPendingTransfer GrabTransfer(std::uint32_t clientAddress, std::uint32_t reference);
// The slot deletion hook: a departed user's transfers, and the banners of
// a closed connection, are no longer pending.
void DropUserTransfers(std::uint32_t slotID);

// The partial file (name + ".ilc", or the name itself when it is partial
// and resume is set) an upload writes into, created when missing. One
// reference for the caller.
UNS::CFile* PrepareUploadFile(std::uint32_t userSlot, const CHotlinePath& path, const std::string& name,
                              std::uint8_t resume);
// What PrepareUploadFile would find, refused alike, creating nothing:
// the (data fork, resource fork) bytes already there.
CTransferSize InspectUpload(std::uint32_t userSlot, const CHotlinePath& path, const std::string& name,
                            std::uint8_t resume);
// A file's size with resume data is what its resumed download sends.
CTransferSize GetDownloadSize(std::uint32_t userSlot, const CHotlinePath& path, const std::string& name,
                              std::uint8_t kind, const CHotlineResume* resume = nullptr);
// The bytes a file download's connection carries: the flattened file from
// the resume offsets on, or with options set the data fork alone, whole.
std::uint32_t GetFileDownloadLength(std::uint32_t userSlot, const CHotlinePath& path, const std::string& name,
                                    const CHotlineResume& resume, std::uint8_t options);
// Bytes and items of a file or a folder tree the item's user may see.
CTransferSize ComputeItemSize(UNS::CItem& item, std::uint32_t depth);
// The same, within a walk that entered those folders already.
CTransferSize ComputeItemSize(UNS::CItem& item, std::uint32_t depth, CFolderWalkEntries& entered);

}  // namespace UHotline
