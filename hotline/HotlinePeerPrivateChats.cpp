// Private chats: create, invite, decline, join, leave and subject.

#include <cstdint>
#include <string>

#include "hotline/AccessBits.h"
#include "hotline/FieldIds.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlinePeer.h"
#include "hotline/HotlinePeerRequest.h"
#include "hotline/HotlineTask.h"
#include "hotline/HotlineUserIDs.h"
#include "hotline/TransactionIds.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "services/ChatManager.h"
#include "services/ClientAPI.h"
#include "services/Userlist.h"

namespace UHotline {
namespace {

constexpr char kPlace[] = "CHotlinePeer";

std::uint32_t ChatOf(const CHotlineTask& task) { return task.GetObject(kFieldChatId).GetNumber(); }

std::uint32_t InviteeOf(const CHotlineTask& task) {
    return HotlineIdToSlotId(static_cast<std::uint16_t>(task.GetObject(kFieldUserId).GetNumber()));
}

}  // namespace

void CHotlinePeer::AddPrivateChatTasks(CTaskTable& table) {
    table[kTranCreatePrivateChat] = {&CHotlinePeer::HandleCreatePrivateChat, true};
    table[kTranInviteToChat] = {&CHotlinePeer::HandleInviteToChat, false};
    table[kTranRejectChatInvite] = {&CHotlinePeer::HandleRejectChatInvite, true};
    table[kTranJoinChat] = {&CHotlinePeer::HandleJoinChat, true};
    table[kTranLeaveChat] = {&CHotlinePeer::HandleLeaveChat, true};
    table[kTranSetChatSubject] = {&CHotlinePeer::HandleSetChatSubject, true};
}

// A client naming itself gets a chat of its own, inviting nobody. A failed
// invitation leaves the new chat with its creator.
void CHotlinePeer::HandleCreatePrivateChat(CRequest& request) {
    api_->RequirePrivilege("create-chat");
    const std::uint32_t invitee = InviteeOf(request.task);
    const std::uint32_t chat = UChatManager::CreateChat(slotID_);
    if (invitee != slotID_) UChatManager::Invite(chat, slotID_, invitee);
    const UUserlist::CUser creator = UUserlist::GetUser(slotID_);
    request.reply.AddObject(kFieldChatId, CHotlineNumber(chat));
    request.reply.AddObject(kFieldUserId, CHotlineNumber(SlotIdToHotlineId(slotID_)));
    request.reply.AddObject(kFieldUserIconId, CHotlineNumber(std::int16_t{StringTo<short>(creator.GetAttribute("icon"))}));
    request.reply.AddObject(kFieldUserFlags, CHotlineNumber(GetUserFlags(creator)));
    request.reply.AddObject(kFieldUserName, CHotlineString(creator.GetAttribute("name")));
}

void CHotlinePeer::HandleInviteToChat(CRequest& request) {
    UChatManager::Invite(ChatOf(request.task), slotID_, InviteeOf(request.task));
}

void CHotlinePeer::HandleRejectChatInvite(CRequest& request) {
    UChatManager::DeclineInvitation(ChatOf(request.task), slotID_);
}

// The join fires the chat's bindings, which may wait for the kernel thread:
// it runs without the users lock. The members, their records and the
// subject are then read under it, at one moment.
void CHotlinePeer::HandleJoinChat(CRequest& request) {
    const std::uint32_t chat = ChatOf(request.task);
    UChatManager::AcceptInvitation(chat, slotID_);
    const CCriticalSectionInt::CLocker lock(UUserlist::gLock, kPlace, __LINE__);
    for (const std::uint32_t member : UChatManager::GetUsers(chat))
        request.reply.AddObject(kFieldUserListEntry, MakeUserEntry(member, UUserlist::GetUser(member)));
    request.reply.AddObject(kFieldChatSubject, CHotlineString(UChatManager::GetSubject(chat)));
}

void CHotlinePeer::HandleLeaveChat(CRequest& request) { UChatManager::RemoveUser(ChatOf(request.task), slotID_, ""); }

void CHotlinePeer::HandleSetChatSubject(CRequest& request) {
    const std::uint32_t chat = ChatOf(request.task);
    UChatManager::SetSubject(chat, slotID_, request.task.GetObject(kFieldChatSubject).GetString());
}

}  // namespace UHotline
