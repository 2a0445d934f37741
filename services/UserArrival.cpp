#include "services/UserArrival.h"

#include "kernel/slots/SlotManager.h"
#include "ns/transfer/FileTransferPeerManager.h"
#include "services/ChatManager.h"
#include "services/Statistics.h"

namespace UUserlist {

void AddUser(std::uint32_t slotID, const CUser& user) {
    // Saved once gLock is let go.
    const UStatistics::CHeldSaves saves;
    const CAnnouncingLock lock(__FILE__, __LINE__);
    if (!Exists(slotID)) InsertUser(slotID, user);
    // Before the type change: a connection that logs in hears no 'join' of its own.
    USlotManager::BroadcastMessageToType(kSlotTypeLoggedIn, CSlotMessage(kMsgJoin, slotID, user.Describe()),
                                         CSlot::EUrgency::kMayWait);
    USlotManager::SetSlotType(slotID, kSlotTypeLoggedIn);
    UStatistics::UserConnected();
}

void RemoveUser(std::uint32_t slotID) {
    // Freed once gLock is let go: each record's lock goes with a call to
    // the wineserver, and with hundreds leaving each waited behind the others'.
    CUserRecord gone;
    const UStatistics::CHeldSaves saves;
    const CAnnouncingLock lock(__FILE__, __LINE__);
    if (const CUserRecord user = FindUserRecord(slotID)) {
        const CSlotMessage part(kMsgPart, slotID, user->Describe());
        USlotManager::BroadcastMessageToType(kSlotTypeLoggedIn, part, CSlot::EUrgency::kMayWait);
        USlotManager::BroadcastMessageToType(kSlotTypeTransfer, part, CSlot::EUrgency::kMayWait);
        UStatistics::DecrementStatistic(UStatistics::kCurrentlyConnectedUsers, 1);
        gone = EraseUser(slotID);
    }
    // Leaving the server fires no chat binding, so this may run under gLock.
    UChatManager::RemoveUserFromAllChats(slotID, "");
    USlotManager::DeleteSlot(slotID);
    UFileTransferPeerManager::RemoveUserTransfers(slotID);
}

}  // namespace UUserlist
