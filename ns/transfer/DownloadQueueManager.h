#pragma once

// The download queue: limits how many downloads run at once, in all and per
// user, and keeps the others waiting in arrival order. A started entry's
// notifier slot gets 'queu' (value: reference number); after every pass each
// waiting entry's notifier gets 'quep' (value: its place from 1). The
// statistic "waiting-downloads" counts the waiting entries. Any thread.

#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "kernel/slots/SlotMessage.h"
#include "platform/win32/CriticalSection.h"

namespace UDownloadQueueManager {

inline constexpr std::uint32_t kMsgQueueStarted = MakeFourCharCode("queu");
inline constexpr std::uint32_t kMsgQueuePosition = MakeFourCharCode("quep");

inline constexpr char kMaxTransfersOption[] = "max-simultaneous-transfers";
inline constexpr char kMaxTransfersPerUserOption[] = "max-simultaneous-transfers-per-user";

struct QueueEntry {
    std::uint32_t userSlotID;
    std::uint32_t notifierSlotID;
    std::uint32_t referenceNumber;
    bool started;
};

// One queue with its lock. Messages go out and statistics change only with
// the lock released: the slot registry calls RemoveSlot with its own lock
// held, and the passes post through that registry.
class CDownloadQueue {
public:
    void AppendToQueue(std::uint32_t userSlotID, std::uint32_t notifierSlotID,
                       std::uint32_t referenceNumber);
    // The first entry of this user with this reference, waiting or started;
    // an unknown pair changes nothing.
    void QueueEntryCompleted(std::uint32_t userSlotID, std::uint32_t referenceNumber);
    // A deleted slot: the entries of its user and those it was to be
    // notified on, running ones included, so that none blocks the queue.
    void RemoveSlot(std::uint32_t slotID);
    // 0 = no limit. A raised limit starts waiting entries at once; a lowered
    // one stops nothing that runs.
    void SetLimits(std::uint32_t maxTransfers, std::uint32_t maxTransfersPerUser);
    // Starts what the limits allow, then tells every waiting entry its place.
    // A started entry whose notifier is gone or refuses the message is
    // dropped, and the pass runs again for the entries behind it.
    void Schedule();

    std::vector<QueueEntry> GetEntries() const;

private:
    struct Pass {
        std::vector<QueueEntry> started;
        std::vector<QueueEntry> waiting;
    };

    // With the lock held.
    Pass Plan();
    void ForgetStarted(const QueueEntry& entry);
    // Drops a started entry that could not be told; false when it is gone.
    bool DropUnreachable(const QueueEntry& entry);
    // Posts the pass's messages; true when an entry was dropped.
    bool Notify(const Pass& pass);

    mutable CCriticalSection lock_;
    std::list<QueueEntry> queue_;
    std::uint32_t running_ = 0;
    std::map<std::uint32_t, std::uint32_t> runningPerUser_;
    std::uint32_t maxTransfers_ = 0;
    std::uint32_t maxTransfersPerUser_ = 0;
};

// The process's queue, for the operations below.
CDownloadQueue& GetQueue();

void AppendToQueue(std::uint32_t userSlotID, std::uint32_t notifierSlotID,
                   std::uint32_t referenceNumber);
void QueueEntryCompleted(std::uint32_t userSlotID, std::uint32_t referenceNumber);
// The slot registry's deletion hook.
void RemoveSlot(std::uint32_t slotID);
// Reads both limits (empty or not a number: 0), then schedules. An options
// reader; the options are asked with no queue lock held.
void ReadOptions();
void Schedule();

}  // namespace UDownloadQueueManager
