/*
 * Decides which queued downloads may run under a total and a per-user limit, and tells their
 * notifier slots. Each change to the queue or the limits is made under the lock and followed by
 * Schedule, which plans a pass under the lock and sends its messages after releasing it. A started
 * entry stays in the queue and holds its place until it is completed, its slot is removed or its
 * notifier proves unreachable. The waiting statistic is counted up on append and down once per
 * entry, either on removal while waiting or by the pass that started it.
 */
#include "ns/transfer/DownloadQueueManager.h"

#include <algorithm>
#include <limits>
#include <string>

#include "kernel/core/Options.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/StringUtils.h"
#include "ns/transfer/TransferStatistics.h"

namespace UDownloadQueueManager {

namespace {

constexpr std::uint32_t kUnlimited = std::numeric_limits<std::uint32_t>::max();

// Maps 0 to the largest value, so Plan can compare counts with a limit without asking whether
// there is one.
std::uint32_t LimitOrUnlimited(std::uint32_t limit) { return limit != 0 ? limit : kUnlimited; }

bool TrySend(std::uint32_t slotID, std::uint32_t code, std::uint32_t value) {
    try {
        USlotManager::SendMessage(slotID, CSlotMessage(code, value, std::string()));
        return true;
    } catch (...) {
        return false;
    }
}

// A post to a slot that is gone is dropped silently; only the table tells.
bool SlotExists(std::uint32_t slotID) { return USlotManager::GetSlots().count(slotID) != 0; }

std::uint32_t ReadLimit(const char* option) {
    return ToUnsigned(UOptionsManager::GetOption(option, std::string()).c_str());
}

}  // namespace

void CDownloadQueue::AppendToQueue(std::uint32_t userSlotID, std::uint32_t notifierSlotID,
                                   std::uint32_t referenceNumber) {
    // Counted before any pass can see the entry, so no pass counts it down
    // first and the statistic never dips below 0.
    UNS::IncrementTransferStatistic(UNS::kStatWaitingDownloads);
    {
        CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
        queue_.push_back({userSlotID, notifierSlotID, referenceNumber, false});
    }
    // Outside the block above, because Schedule takes the lock itself.
    Schedule();
}

void CDownloadQueue::QueueEntryCompleted(std::uint32_t userSlotID, std::uint32_t referenceNumber) {
    bool removedWaiting = false;
    {
        CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
        const auto found = std::find_if(queue_.begin(), queue_.end(), [&](const QueueEntry& entry) {
            return entry.userSlotID == userSlotID && entry.referenceNumber == referenceNumber;
        });
        if (found != queue_.end()) {
            // A started entry gives its place back; its waiting count is left to the Notify of the
            // pass that started it, so it is not counted down twice.
            if (found->started)
                ForgetStarted(*found);
            else
                removedWaiting = true;
            queue_.erase(found);
        }
    }
    if (removedWaiting) UNS::DecrementTransferStatistic(UNS::kStatWaitingDownloads);
    // Runs even when nothing matched; such a pass just repeats the positions to those still
    // waiting.
    Schedule();
}

void CDownloadQueue::RemoveSlot(std::uint32_t slotID) {
    std::int32_t removedWaiting = 0;
    {
        CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
        for (auto entry = queue_.begin(); entry != queue_.end();) {
            // The slot may be the user or only the notifier of an entry; either way the entry
            // goes, started or not.
            if (entry->userSlotID != slotID && entry->notifierSlotID != slotID) {
                ++entry;
                continue;
            }
            if (entry->started)
                ForgetStarted(*entry);
            else
                ++removedWaiting;
            entry = queue_.erase(entry);
        }
    }
    if (removedWaiting != 0) UNS::DecrementTransferStatistic(UNS::kStatWaitingDownloads, removedWaiting);
    Schedule();
}

void CDownloadQueue::SetLimits(std::uint32_t maxTransfers, std::uint32_t maxTransfersPerUser) {
    {
        CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
        maxTransfers_ = maxTransfers;
        maxTransfersPerUser_ = maxTransfersPerUser;
    }
    // Raised limits let waiting entries start at once. Lowered ones stop nothing that runs: with 5
    // running and a new limit of 3, three must end before another starts.
    Schedule();
}

void CDownloadQueue::Schedule() {
    // Plans again only after Notify has dropped an entry and so freed a place. With a limit of 1
    // and two entries, the first with its notifier gone, pass one starts and drops the first, and
    // pass two starts the second.
    for (;;) {
        Pass pass;
        {
            CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
            pass = Plan();
        }
        if (!Notify(pass)) return;
    }
}

std::vector<QueueEntry> CDownloadQueue::GetEntries() const {
    CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
    return std::vector<QueueEntry>(queue_.begin(), queue_.end());
}

// Needs the lock held. Entries start in queue order: with limits 3 and 1 and the queue A, A, B,
// the first A and B start, and the second A waits at position 1.
CDownloadQueue::Pass CDownloadQueue::Plan() {
    const std::uint32_t maxTransfers = LimitOrUnlimited(maxTransfers_);
    const std::uint32_t maxTransfersPerUser = LimitOrUnlimited(maxTransfersPerUser_);
    Pass pass;
    for (QueueEntry& entry : queue_) {
        if (running_ >= maxTransfers) break;
        if (entry.started) continue;
        const auto user = runningPerUser_.find(entry.userSlotID);
        // A user at the limit waits; later entries of others may still start.
        if (user != runningPerUser_.end() && user->second >= maxTransfersPerUser) continue;
        // Marked and counted before the lock is released, so a pass on another thread neither
        // starts the entry again nor gives its place away.
        entry.started = true;
        ++runningPerUser_[entry.userSlotID];
        ++running_;
        pass.started.push_back(entry);
    }
    // Goes through the whole queue again, since the loop above may have stopped early at the total
    // limit.
    for (const QueueEntry& entry : queue_)
        if (!entry.started) pass.waiting.push_back(entry);
    return pass;
}

// Needs the lock held, and a started entry that the caller then erases. Users whose count falls to
// 0 leave the map, so it holds only those with running downloads.
void CDownloadQueue::ForgetStarted(const QueueEntry& entry) {
    --running_;
    const auto user = runningPerUser_.find(entry.userSlotID);
    if (user != runningPerUser_.end() && --user->second == 0) runningPerUser_.erase(user);
}

bool CDownloadQueue::DropUnreachable(const QueueEntry& entry) {
    CCriticalSectionInt::CLocker locker(lock_, __FILE__, __LINE__);
    // Searched anew, because the lock was free since Plan and the queue may have changed. When the
    // entry is gone, false is right: whoever removed it also ran a pass.
    const auto found = std::find_if(queue_.begin(), queue_.end(), [&](const QueueEntry& candidate) {
        return candidate.started && candidate.userSlotID == entry.userSlotID &&
               candidate.notifierSlotID == entry.notifierSlotID &&
               candidate.referenceNumber == entry.referenceNumber;
    });
    // A deletion of the slot may have removed it already.
    if (found == queue_.end()) return false;
    ForgetStarted(*found);
    queue_.erase(found);
    return true;
}

bool CDownloadQueue::Notify(const Pass& pass) {
    bool dropped = false;
    for (const QueueEntry& entry : pass.started) {
        // The table is asked after the post, so a slot that vanished before or during it is
        // noticed too.
        const bool told = TrySend(entry.notifierSlotID, kMsgQueueStarted, entry.referenceNumber) &&
                          SlotExists(entry.notifierSlotID);
        // Counted down whether or not the notifier was reached: the entry has stopped waiting
        // either way.
        UNS::DecrementTransferStatistic(UNS::kStatWaitingDownloads);
        // Nobody would ever complete it: its place goes to the next.
        if (!told && DropUnreachable(entry)) dropped = true;
    }
    // The next pass tells the places, which the drop has changed.
    if (dropped) return true;
    std::uint32_t position = 0;
    // Positions start at 1 and count all users together. A failed post is ignored here; the entry
    // stays queued until it is started or removed.
    for (const QueueEntry& entry : pass.waiting) TrySend(entry.notifierSlotID, kMsgQueuePosition, ++position);
    return false;
}

CDownloadQueue& GetQueue() {
    // Never destroyed: transfer threads may still complete entries at exit.
    static CProcessLifetime<CDownloadQueue> queue;
    return *queue;
}

void AppendToQueue(std::uint32_t userSlotID, std::uint32_t notifierSlotID,
                   std::uint32_t referenceNumber) {
    GetQueue().AppendToQueue(userSlotID, notifierSlotID, referenceNumber);
}

void QueueEntryCompleted(std::uint32_t userSlotID, std::uint32_t referenceNumber) {
    GetQueue().QueueEntryCompleted(userSlotID, referenceNumber);
}

void RemoveSlot(std::uint32_t slotID) { GetQueue().RemoveSlot(slotID); }

void ReadOptions() {
    // Asked before the queue's lock is taken: an options hook may wait for
    // the kernel thread, which may itself be waiting for that lock.
    const std::uint32_t maxTransfers = ReadLimit(kMaxTransfersOption);
    const std::uint32_t maxTransfersPerUser = ReadLimit(kMaxTransfersPerUserOption);
    // Hands over both limits in one call, so no pass sees a new one beside an old one.
    GetQueue().SetLimits(maxTransfers, maxTransfersPerUser);
}

void Schedule() { GetQueue().Schedule(); }

}  // namespace UDownloadQueueManager
