// The download queue, the bandwidth throttle and the credits for scripts
// that move file data by a protocol of their own: the steps the server's
// own transfers take, one service call a command.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "kernel/log/Check.h"
#include "kernel/slots/SlotManager.h"
#include "ns/transfer/BandwidthThrottleManager.h"
#include "ns/transfer/DownloadQueueManager.h"
#include "services/AccountManager.h"
#include "services/CreditsManager.h"
#include "tcl/TclCommandsNSBlocks.h"
#include "tcl/TclGroupCommand.h"

namespace UTclCommandsNS {
namespace {

using UTclGroup::CmdOf;
using UTclGroup::IDOf;

constexpr char kUsageAppend[] = "slotid notifier refnum";
constexpr char kUsageCompleted[] = "slotid refnum";
constexpr char kUsageSize[] = "slotid size";
constexpr char kUsageCount[] = "slotid count";
constexpr char kUsageRefundAccount[] = "namespace login count";
constexpr char kUsageRatio[] = "slotid ratio";

std::int64_t SignedOf(const std::string& word) { return StringTo<std::int64_t>(word); }

// The queue would hold an entry whose 'queu' the slot registry refuses.
std::uint32_t NotifierOf(const std::string& word) {
    const std::uint32_t notifier = IDOf(word);
    if (notifier == USlotManager::kNoSlotID)
        Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), "Notifier is not a slot ID");
    return notifier;
}

// Notices may go out before this returns, posted after the queue's lock.
void AppendToQueue(UTcl::CInterp&, const StringVector& words) {
    const std::uint32_t slotID = IDOf(words[0]);
    const std::uint32_t notifier = NotifierOf(words[1]);
    UDownloadQueueManager::AppendToQueue(slotID, notifier, IDOf(words[2]));
}

void QueueEntryCompleted(UTcl::CInterp&, const StringVector& words) {
    UDownloadQueueManager::QueueEntryCompleted(IDOf(words[0]), IDOf(words[1]));
}

void GetPermittedBytesCount(UTcl::CInterp& interp, const StringVector& words) {
    const auto wanted = StringTo<std::uint64_t>(words[1]);
    interp.SetResult(ToString(UBandwidthThrottleManager::GetPermittedBytesCount(IDOf(words[0]), wanted)));
}

// "1" once the size is charged; a charge that fails in any way changes
// nothing, since the account's file is written before the users' entries.
void CheckUserCanDownload(UTcl::CInterp& interp, const StringVector& words) {
    bool charged = true;
    try {
        UCreditsManager::ChargeDownload(IDOf(words[0]), SignedOf(words[1]));
    } catch (const std::exception&) {
        charged = false;
    }
    interp.SetResult(charged ? "1" : "0");
}

void RefundSlotID(UTcl::CInterp&, const StringVector& words) {
    UCreditsManager::RefundSlot(IDOf(words[0]), SignedOf(words[1]));
}

// The login is the account's folder name, as every account command takes
// it. No user names the account: one that can't be found, for want of its
// namespace or of a readable file, is named by the login.
void RefundAccount(UTcl::CInterp&, const StringVector& words) {
    const std::string login = UAccountManager::NormalizeLogin(words[1]);
    if (!UAccountManager::HasNamespace(words[0]))
        Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), UAccountManager::no_such_account_error(login).detail);
    try {
        UCreditsManager::RefundAccount(words[0], login, SignedOf(words[2]));
    } catch (const UAccountManager::no_such_account_error& error) {
        Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), error.detail);
    }
}

void Credit(UTcl::CInterp&, const StringVector& words) {
    UCreditsManager::Credit(IDOf(words[0]), SignedOf(words[1]));
}

void SetRatio(UTcl::CInterp&, const StringVector& words) {
    UCreditsManager::SetRatio(IDOf(words[0]), SignedOf(words[1]));
}

}  // namespace

using CmdAppendToQueue = CmdOf<3, kUsageAppend, &AppendToQueue>;
using CmdQueueEntryCompleted = CmdOf<2, kUsageCompleted, &QueueEntryCompleted>;
using CmdGetPermittedBytesCount = CmdOf<2, kUsageSize, &GetPermittedBytesCount>;
using CmdCheckUserCanDownload = CmdOf<2, kUsageSize, &CheckUserCanDownload>;
using CmdRefundSlotID = CmdOf<2, kUsageCount, &RefundSlotID>;
using CmdRefundAccount = CmdOf<3, kUsageRefundAccount, &RefundAccount>;
using CmdCredit = CmdOf<2, kUsageCount, &Credit>;
using CmdSetRatio = CmdOf<2, kUsageRatio, &SetRatio>;

void RegisterQueueCommands(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdAppendToQueue>(interp, "::vek::appendtoqueue");
    UTcl::CreateCommand<CmdQueueEntryCompleted>(interp, "::vek::queueentrycompleted");
    UTcl::CreateCommand<CmdGetPermittedBytesCount>(interp, "::vek::getpermittedbytescount");
    UTcl::CreateCommand<CmdCheckUserCanDownload>(interp, "::vek::checkusercandownload");
    UTcl::CreateCommand<CmdRefundSlotID>(interp, "::vek::refundslotid");
    UTcl::CreateCommand<CmdRefundAccount>(interp, "::vek::refundaccount");
    UTcl::CreateCommand<CmdCredit>(interp, "::vek::credit");
    UTcl::CreateCommand<CmdSetRatio>(interp, "::vek::setratio");
}

}  // namespace UTclCommandsNS
