/*
 * Binds command classes to plain functions: each alias names a CmdOf with the least count of
 * words, the usage text and the body to run. That count is what lets a body index its words
 * without a test, so it must rise with any new required word. A word past the count is optional
 * only where the body looks for it itself, as with the step of a statistic. The bodies are
 * declared here because the aliases take their addresses as template arguments.
 */
#pragma once

// The kernel group's commands on the slot table and slot messages, the
// scripts' own slots, native folders, bans, a user's transfers and the
// statistics. Thin bodies: words converted, one service called, its answer
// made the result. Slot IDs, params and codes are read as exact 32-bit
// numbers and written unsigned.

#include <cstdint>

#include "tcl/TclCommandsKernelBody.h"

namespace UTclCommandsKernel {

// How long sendmsgwait waits for an answer: only the kernel answers, and
// an owner that holds the command while it waits for the kernel thread
// would otherwise stop the kernel for good.
inline constexpr std::uint32_t kReplyWaitMilliseconds = 5000;

namespace Bodies {

// Being inline, each usage array is one object across all source files, so a CmdOf built on it is
// the same type wherever this header is included.
inline constexpr char kUsageSlotID[] = "slotid";
inline constexpr char kUsageSlotIDType[] = "slotid type";
// The data is a single word: of the words ping 0 hello world the message takes hello and the last
// one is ignored, so a script has to brace or quote a text with blanks.
inline constexpr char kUsageBroadcast[] = "msg param data";
inline constexpr char kUsageBroadcastToType[] = "type msg param data";
inline constexpr char kUsageSend[] = "slotid msg param data";
inline constexpr char kUsageCreateSlot[] = "type prefix";
inline constexpr char kUsageMakeSlotClient[] = "slotid attrs privs";
inline constexpr char kUsageDirectory[] = "path";
inline constexpr char kUsageItem[] = "item";
inline constexpr char kUsageIP[] = "ip";
inline constexpr char kUsageName[] = "name";
// The question marks are Tcl's way of showing an optional word; the count asked for is therefore
// 1, not 2.
inline constexpr char kUsageStep[] = "name ?n?";
inline constexpr char kUsageNameValue[] = "name value";

void GetSlotIDs(UTcl::CInterp& interp, const StringVector& words);
void GetSlots(UTcl::CInterp& interp, const StringVector& words);
// The type's text keeps its trailing blanks here while GetSlots trims them, so a script that
// compares the two has to trim this one.
void GetSlotType(UTcl::CInterp& interp, const StringVector& words);
// A type shorter than four bytes is padded with blanks, so "ok" and "ok  " set the same type;
// bytes after the fourth are dropped.
void SetSlotType(UTcl::CInterp& interp, const StringVector& words);
void BroadcastMessage(UTcl::CInterp& interp, const StringVector& words);
void BroadcastMessageToType(UTcl::CInterp& interp, const StringVector& words);
void SendMessage(UTcl::CInterp& interp, const StringVector& words);
// Holds the calling script until the answer comes, for at most 5000 milliseconds, and returns a
// list of three elements.
void SendMessageAndWaitReply(UTcl::CInterp& interp, const StringVector& words);
void GetDirectoryItems(UTcl::CInterp& interp, const StringVector& words);
void DeleteItem(UTcl::CInterp& interp, const StringVector& words);
void CreateSlot(UTcl::CInterp& interp, const StringVector& words);
void DeleteSlot(UTcl::CInterp& interp, const StringVector& words);
void DeleteAllSlots(UTcl::CInterp& interp, const StringVector& words);
// The slot must exist already; this only adds a user to it. Each of the two texts has to arrive as
// one word.
void MakeSlotClient(UTcl::CInterp& interp, const StringVector& words);
void BanIP(UTcl::CInterp& interp, const StringVector& words);
void UnbanIP(UTcl::CInterp& interp, const StringVector& words);
void IsIPBanned(UTcl::CInterp& interp, const StringVector& words);
// One {name direction state} entry for each transfer, the direction being the word upload or
// download and the state a number.
void GetTransfers(UTcl::CInterp& interp, const StringVector& words);
void GetTransfersDescription(UTcl::CInterp& interp, const StringVector& words);
void GetStatistic(UTcl::CInterp& interp, const StringVector& words);
void GetStatistics(UTcl::CInterp& interp, const StringVector& words);
void GetStatisticNames(UTcl::CInterp& interp, const StringVector& words);
void IncrementStatistic(UTcl::CInterp& interp, const StringVector& words);
void DecrementStatistic(UTcl::CInterp& interp, const StringVector& words);
// The value is handed over as text, just as the script wrote it, while the step of the two
// commands above is read as a number.
void SetStatistic(UTcl::CInterp& interp, const StringVector& words);

}  // namespace Bodies

using CmdGetSlotIDs = CmdOf<0, kNoUsage, Bodies::GetSlotIDs>;
using CmdGetSlots = CmdOf<0, kNoUsage, Bodies::GetSlots>;
using CmdGetSlotType = CmdOf<1, Bodies::kUsageSlotID, Bodies::GetSlotType>;
using CmdSetSlotType = CmdOf<2, Bodies::kUsageSlotIDType, Bodies::SetSlotType>;
using CmdBroadcastMessage = CmdOf<3, Bodies::kUsageBroadcast, Bodies::BroadcastMessage>;
using CmdBroadcastMessageToType =
    CmdOf<4, Bodies::kUsageBroadcastToType, Bodies::BroadcastMessageToType>;
using CmdSendMessage = CmdOf<4, Bodies::kUsageSend, Bodies::SendMessage>;
using CmdSendMessageAndWaitReply = CmdOf<4, Bodies::kUsageSend, Bodies::SendMessageAndWaitReply>;
using CmdGetDirectoryItems = CmdOf<1, Bodies::kUsageDirectory, Bodies::GetDirectoryItems>;
using CmdDeleteItem = CmdOf<1, Bodies::kUsageItem, Bodies::DeleteItem>;
using CmdCreateSlot = CmdOf<2, Bodies::kUsageCreateSlot, Bodies::CreateSlot>;
using CmdDeleteSlot = CmdOf<1, Bodies::kUsageSlotID, Bodies::DeleteSlot>;
using CmdDeleteAllSlots = CmdOf<0, kNoUsage, Bodies::DeleteAllSlots>;
using CmdMakeSlotClient = CmdOf<3, Bodies::kUsageMakeSlotClient, Bodies::MakeSlotClient>;
using CmdBanIP = CmdOf<1, Bodies::kUsageIP, Bodies::BanIP>;
using CmdUnbanIP = CmdOf<1, Bodies::kUsageIP, Bodies::UnbanIP>;
using CmdIsIPBanned = CmdOf<1, Bodies::kUsageIP, Bodies::IsIPBanned>;
using CmdGetTransfers = CmdOf<1, Bodies::kUsageSlotID, Bodies::GetTransfers>;
using CmdGetTransfersDescription =
    CmdOf<1, Bodies::kUsageSlotID, Bodies::GetTransfersDescription>;
using CmdGetStatistic = CmdOf<1, Bodies::kUsageName, Bodies::GetStatistic>;
using CmdGetStatistics = CmdOf<0, kNoUsage, Bodies::GetStatistics>;
using CmdGetStatisticNames = CmdOf<0, kNoUsage, Bodies::GetStatisticNames>;
using CmdIncrementStatistic = CmdOf<1, Bodies::kUsageStep, Bodies::IncrementStatistic>;
using CmdDecrementStatistic = CmdOf<1, Bodies::kUsageStep, Bodies::DecrementStatistic>;
using CmdSetStatistic = CmdOf<2, Bodies::kUsageNameValue, Bodies::SetStatistic>;

}  // namespace UTclCommandsKernel
