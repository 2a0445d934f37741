/*
 * Gives the 16-bit field numbers names as compile-time constants, so that the units that write a
 * field and those that read it agree on its number.
 */
#pragma once

// Field numbers of Hotline transactions that more than one unit names.

#include <cstdint>

namespace UHotline {

// The numbers are part of the wire format: a changed value breaks the exchange with clients, and
// the gaps between them are not free to be closed up.
constexpr std::uint16_t kFieldErrorText = 100;
constexpr std::uint16_t kFieldData = 101;
constexpr std::uint16_t kFieldUserName = 102;
constexpr std::uint16_t kFieldUserId = 103;
constexpr std::uint16_t kFieldUserIconId = 104;
constexpr std::uint16_t kFieldUserLogin = 105;
constexpr std::uint16_t kFieldUserPassword = 106;
constexpr std::uint16_t kFieldReferenceNumber = 107;
constexpr std::uint16_t kFieldTransferSize = 108;
constexpr std::uint16_t kFieldChatOptions = 109;
constexpr std::uint16_t kFieldUserAccess = 110;
constexpr std::uint16_t kFieldUserFlags = 112;
constexpr std::uint16_t kFieldOptions = 113;
// A chat line notification carries its chat here, next to the line itself in field 101.
constexpr std::uint16_t kFieldChatId = 114;
constexpr std::uint16_t kFieldChatSubject = 115;
constexpr std::uint16_t kFieldWaitingCount = 116;
constexpr std::uint16_t kFieldBannerType = 152;
constexpr std::uint16_t kFieldBannerUrl = 153;
constexpr std::uint16_t kFieldServerVersion = 160;
constexpr std::uint16_t kFieldLoginReplyReserved = 161;
constexpr std::uint16_t kFieldFilePath = 202;
constexpr std::uint16_t kFieldFileNewPath = 212;
constexpr std::uint16_t kFieldQuotingMessage = 214;
constexpr std::uint16_t kFieldUserListEntry = 300;

}  // namespace UHotline
