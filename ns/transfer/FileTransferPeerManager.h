#pragma once

// The transfer registry: per connected user, the running transfers with
// their progress, for user-information displays. Each record counts in the
// statistics "current-downloads"/"current-uploads" while it lives and once
// in "total-downloads"/"total-uploads"; its first report writes one line on
// the facility "download" or "upload". Any thread.

#include <cstdint>
#include <map>
#include <string>

namespace UFileTransferPeerManager {

inline constexpr std::int32_t kStateQueued = -1;
// Reported at the end; removes the record and is never stored.
inline constexpr std::int32_t kStateDone = -2;

struct TransferRecord {
    std::string name;
    bool isUpload = false;
    // kStateQueued, a percentage from 0 to 100, or kStateDone.
    std::int32_t state = kStateQueued;
};

// By transfer reference, ascending.
using TransferMap = std::map<std::uint32_t, TransferRecord>;

// Adds, overwrites or (kStateDone) removes the transfer's record.
void UpdateTransfer(std::uint32_t userSlotID, std::uint32_t transferReference,
                    const TransferRecord& record);
// The user left: all the user's records go, and their current counts.
void RemoveUserTransfers(std::uint32_t userSlotID);
// Empty for a user without records.
TransferMap GetTransfers(std::uint32_t userSlotID);
// "Downloads: \n" and twenty hyphens, then a row per download; the same for
// uploads. A row: an 8-character status ("(queue) " or "42%     ")
// followed by the name, rows run on without separators.
std::string GetTransfersDescription(std::uint32_t userSlotID);

// The percentage for a record: done bytes of total, from 0 to 100. A total
// of 0 (size unknown) gives 0 until the transfer reports done.
std::int32_t ProgressPercent(std::uint64_t doneBytes, std::uint64_t totalBytes);

}  // namespace UFileTransferPeerManager
