#include "ns/transfer/FileTransferPeerManager.h"

#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/text/StringUtils.h"
#include "ns/UserLookup.h"
#include "ns/transfer/TransferStatistics.h"
#include "platform/win32/CriticalSection.h"

namespace UFileTransferPeerManager {

namespace {

struct State {
    CCriticalSection lock;
    // Only users with at least one record: a user's map goes with its last
    // record, so users who left leave nothing behind.
    std::map<std::uint32_t, TransferMap> users;
};

// Never destroyed: transfer threads may still report while the process ends.
State& GetState() {
    static CProcessLifetime<State> state;
    return *state;
}

const char* CurrentStatistic(bool isUpload) {
    return isUpload ? UNS::kStatCurrentUploads : UNS::kStatCurrentDownloads;
}

const char* TotalStatistic(bool isUpload) {
    return isUpload ? UNS::kStatTotalUploads : UNS::kStatTotalDownloads;
}

// "ip", "account-name", "name" and the item, tab-separated. A user that is
// not (or no longer) in the list gives no line.
void LogNewTransfer(std::uint32_t userSlotID, const TransferRecord& record) {
    try {
        // One lookup: the three are of one login.
        const StringMap attributes = UNS::GetUserLookup().GetAttributes(userSlotID);
        std::string line;
        for (const char* attribute : {"ip", "account-name", "name"}) line += ValueOf(attributes, attribute) + "\t";
        line += record.name;
        const char* const facilityName = record.isUpload ? "upload" : "download";
        ULog::Log(record.isUpload ? ULog::kFacilityUpload : ULog::kFacilityDownload,
                  ULog::kLevelInfo, facilityName, line);
    } catch (...) {
        // A transfer goes on without its log line.
    }
}

// The first 8 characters of a row.
std::string StatusColumn(std::int32_t state) {
    if (state == kStateQueued) return "(queue) ";
    std::string status = ToString(state) + "%";
    if (status.size() < 8) status.append(8 - status.size(), ' ');
    return status;
}

std::string DescribeRows(const TransferMap& transfers, bool uploads) {
    std::string rows;
    for (const auto& [reference, record] : transfers)
        if (record.isUpload == uploads) rows += StatusColumn(record.state) + record.name;
    return rows;
}

}  // namespace

void UpdateTransfer(std::uint32_t userSlotID, std::uint32_t transferReference,
                    const TransferRecord& record) {
    State& state = GetState();
    bool added = false;
    bool removed = false;
    bool removedUpload = false;
    {
        CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
        if (record.state == kStateDone) {
            const auto user = state.users.find(userSlotID);
            if (user == state.users.end()) return;
            const auto found = user->second.find(transferReference);
            if (found == user->second.end()) return;
            // The stored kind is the one that was counted.
            removedUpload = found->second.isUpload;
            user->second.erase(found);
            if (user->second.empty()) state.users.erase(user);
            removed = true;
        } else {
            added = state.users[userSlotID].insert_or_assign(transferReference, record).second;
        }
    }
    if (removed) UNS::DecrementTransferStatistic(CurrentStatistic(removedUpload));
    if (added) {
        LogNewTransfer(userSlotID, record);
        UNS::IncrementTransferStatistic(CurrentStatistic(record.isUpload));
        UNS::IncrementTransferStatistic(TotalStatistic(record.isUpload));
    }
}

void RemoveUserTransfers(std::uint32_t userSlotID) {
    State& state = GetState();
    std::int32_t downloads = 0;
    std::int32_t uploads = 0;
    {
        CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
        const auto user = state.users.find(userSlotID);
        if (user == state.users.end()) return;
        for (const auto& [reference, record] : user->second) ++(record.isUpload ? uploads : downloads);
        state.users.erase(user);
    }
    if (downloads != 0) UNS::DecrementTransferStatistic(UNS::kStatCurrentDownloads, downloads);
    if (uploads != 0) UNS::DecrementTransferStatistic(UNS::kStatCurrentUploads, uploads);
}

TransferMap GetTransfers(std::uint32_t userSlotID) {
    State& state = GetState();
    CCriticalSectionInt::CLocker locker(state.lock, __FILE__, __LINE__);
    const auto user = state.users.find(userSlotID);
    return user != state.users.end() ? user->second : TransferMap();
}

std::string GetTransfersDescription(std::uint32_t userSlotID) {
    const TransferMap transfers = GetTransfers(userSlotID);
    const std::string rule = "--------------------\n";
    return "Downloads: \n" + rule + DescribeRows(transfers, false) + "\n\nUploads: \n" + rule +
           DescribeRows(transfers, true);
}

std::int32_t ProgressPercent(std::uint64_t doneBytes, std::uint64_t totalBytes) {
    if (totalBytes == 0) return 0;
    if (doneBytes >= totalBytes) return 100;
    // In 128 bits: doneBytes * 100 overflows 64 for the largest sizes.
    using Wide = unsigned __int128;
    return static_cast<std::int32_t>(Wide(doneBytes) * 100 / totalBytes);
}

}  // namespace UFileTransferPeerManager
