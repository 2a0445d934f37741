/*
 * Names the 16-bit numbers by which server and clients tell one kind of Hotline transaction from
 * another, so changing a value breaks the exchange with existing clients.
 */
#pragma once

// Hotline transaction types that more than one unit names.

#include <cstdint>

namespace UHotline {

// A constexpr at namespace scope is private to each source file, so including this header in
// several of them causes no duplicate definitions.
constexpr std::uint16_t kTranNewNewsPost = 102;
constexpr std::uint16_t kTranServerMessage = 104;
constexpr std::uint16_t kTranSendChat = 105;
constexpr std::uint16_t kTranChatMessage = 106;
constexpr std::uint16_t kTranLogin = 107;
constexpr std::uint16_t kTranSendPrivateMessage = 108;
constexpr std::uint16_t kTranShowAgreement = 109;
constexpr std::uint16_t kTranDisconnectUser = 110;
constexpr std::uint16_t kTranDisconnectMessage = 111;
constexpr std::uint16_t kTranCreatePrivateChat = 112;
constexpr std::uint16_t kTranInviteToChat = 113;
constexpr std::uint16_t kTranRejectChatInvite = 114;
constexpr std::uint16_t kTranJoinChat = 115;
constexpr std::uint16_t kTranLeaveChat = 116;
constexpr std::uint16_t kTranNotifyChatUserJoined = 117;
constexpr std::uint16_t kTranNotifyChatUserLeft = 118;
constexpr std::uint16_t kTranNotifyChatSubject = 119;
constexpr std::uint16_t kTranSetChatSubject = 120;
constexpr std::uint16_t kTranAgreed = 121;
constexpr std::uint16_t kTranServerBanner = 122;
// The numbers jump here from 122 to 211 and later to 300, 354 and 500, so they suit a switch or a
// map better than an array indexed by type.
constexpr std::uint16_t kTranDownloadQueuePosition = 211;
constexpr std::uint16_t kTranDownloadBanner = 212;
constexpr std::uint16_t kTranGetUserList = 300;
constexpr std::uint16_t kTranNotifyUserChange = 301;
constexpr std::uint16_t kTranNotifyUserDelete = 302;
constexpr std::uint16_t kTranGetUserInfo = 303;
constexpr std::uint16_t kTranSetClientUserInfo = 304;
constexpr std::uint16_t kTranUserAccess = 354;
constexpr std::uint16_t kTranUserBroadcast = 355;
constexpr std::uint16_t kTranKeepAlive = 500;

}  // namespace UHotline
