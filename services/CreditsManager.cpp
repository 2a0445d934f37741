#include "services/CreditsManager.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <utility>

#include "kernel/core/Reloader.h"
#include "kernel/log/Check.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/StringUtils.h"
#include "services/AccountManager.h"
#include "services/Userlist.h"

namespace UCreditsManager {
namespace {

using Limits = std::numeric_limits<std::int64_t>;

std::int64_t SaturatedSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? Limits::max() : Limits::min();
    return sum;
}

std::int64_t SaturatedDifference(std::int64_t a, std::int64_t b) {
    std::int64_t difference;
    if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? Limits::max() : Limits::min();
    return difference;
}

std::int64_t SaturatedProduct(std::int64_t a, std::int64_t b) {
    std::int64_t product;
    if (__builtin_mul_overflow(a, b, &product)) return (a < 0) != (b < 0) ? Limits::min() : Limits::max();
    return product;
}

std::int64_t Counter(const StringMap& attributes, const char* name) {
    const auto found = attributes.find(name);
    return found == attributes.end() ? 0 : StringTo<std::int64_t>(found->second);
}

bool UsesQuotas(const StringMap& attributes) {
    const auto found = attributes.find(UUserlist::kUseQuotas);
    return found != attributes.end() && StringTo<bool>(found->second);
}

// A refund takes the total down to 0 at most and leaves one already below 0
// where it is; a negative refund raises it.
std::int64_t Refunded(std::int64_t downloaded, std::int64_t bytes) {
    if (bytes < 0) return SaturatedDifference(downloaded, bytes);
    return std::min(downloaded, std::max<std::int64_t>(0, SaturatedDifference(downloaded, bytes)));
}

// No connection asked for the change (an account's refund): none is told.
constexpr std::uint32_t kNoConnection = USlotManager::kNoSlotID;

bool IsConnectionOf(const UUserlist::CUser& user, const std::string& nameSpace, const std::string& login) {
    return user.GetAttribute(UUserlist::kAccountClass) == nameSpace && user.GetAttribute(UUserlist::kLogin) == login;
}

// The counters of an account that its connections' entries hold.
const char* const kCounters[] = {UUserlist::kBytesDownloaded, UUserlist::kBytesUploaded, UUserlist::kBytesRatio,
                                 UUserlist::kUseQuotas};

// The counters the file holds once the change is written.
StringMap CountersAfter(StringMap attributes, const StringMap& changed) {
    for (const auto& [name, value] : changed) attributes[name] = value;
    StringMap counters;
    for (const char* const name : kCounters)
        if (const auto found = attributes.find(name); found != attributes.end()) counters.insert(*found);
    return counters;
}

struct CWrites {
    // Numbers the account-file writes in their order: each is taken while
    // the account-file lock is held for its write.
    std::atomic<std::uint64_t> issued{0};
    // (namespace, login) to the latest write its entries were given; gLock.
    std::map<std::pair<std::string, std::string>, std::uint64_t> merged;
};

CWrites& GetWrites() {
    static CProcessLifetime<CWrites> writes;
    return *writes;
}

// An account's counters are those of its file, however many of its
// connections are logged in: each change is computed from the file's
// values and written back in one step under the account-file lock, which
// opens no account and so runs no script and never waits for the kernel
// thread. The users lock is not held for the file: every login, list and
// chat line would wait for the disk. Then every connected user of the
// account takes the counters as that write left them, unless a later write
// reached the entries first; a failed write leaves every entry as it was.
// Only the connection named is told of the change: on an account that many
// share (a guest account), telling each of its connections would make every
// transfer a notice from each of them to every user. The reload an account's
// refund asks for then finds every entry as the file has it and tells
// nothing either.
void UpdateAccount(const std::string& nameSpace, const std::string& login,
                   const UAccountManager::AttributesChange& change, std::uint32_t toldSlotID) {
    StringMap counters;
    std::uint64_t write = 0;
    UAccountManager::UpdateAccountAttributes(nameSpace, login, [&](const StringMap& attributes) {
        StringMap changed = change(attributes);
        counters = CountersAfter(attributes, changed);
        write = ++GetWrites().issued;
        return changed;
    });
    const UUserlist::CAnnouncingLock lock(__FILE__, __LINE__);
    std::uint64_t& merged = GetWrites().merged[{nameSpace, login}];
    const bool latest = write > merged;
    if (latest) merged = write;
    // One look at the table for every user, not two for each.
    for (const auto& [slotID, user] : UUserlist::GetUserRecords()) {
        if (!IsConnectionOf(*user, nameSpace, login)) continue;
        if (latest)
            UUserlist::MergeUserAttributes(slotID, counters, slotID == toldSlotID);
        else if (slotID == toldSlotID)
            UUserlist::MergeUserAttributes(slotID, {}, true);
    }
}

void UpdateAccountOf(std::uint32_t slotID, const UAccountManager::AttributesChange& change) {
    UpdateAccount(UUserlist::GetAttribute(slotID, UUserlist::kAccountClass),
                  UUserlist::GetAttribute(slotID, UUserlist::kLogin), change, slotID);
}

StringMap Refund(const StringMap& attributes, std::int64_t bytes) {
    const std::int64_t downloaded = Counter(attributes, UUserlist::kBytesDownloaded);
    return {{UUserlist::kBytesDownloaded, ToString(Refunded(downloaded, bytes))}};
}

}  // namespace

void ChargeDownload(std::uint32_t slotID, std::int64_t bytes) {
    UpdateAccountOf(slotID, [bytes](const StringMap& attributes) {
        const std::int64_t downloaded = SaturatedSum(Counter(attributes, UUserlist::kBytesDownloaded), bytes);
        const std::int64_t allowed = SaturatedProduct(Counter(attributes, UUserlist::kBytesUploaded),
                                                      Counter(attributes, UUserlist::kBytesRatio));
        if (UsesQuotas(attributes) && allowed < downloaded) throw not_enough_credits();
        return StringMap{{UUserlist::kBytesDownloaded, ToString(downloaded)}};
    });
}

void RefundSlot(std::uint32_t slotID, std::int64_t bytes) {
    UpdateAccountOf(slotID, [bytes](const StringMap& attributes) { return Refund(attributes, bytes); });
}

void RefundAccount(const std::string& nameSpace, const std::string& login, std::int64_t bytes) {
    UpdateAccount(
        nameSpace, login, [bytes](const StringMap& attributes) { return Refund(attributes, bytes); },
        kNoConnection);
    UReloadManager::RequestReload("account");
}

void Credit(std::uint32_t slotID, std::int64_t bytes) {
    UpdateAccountOf(slotID, [bytes](const StringMap& attributes) {
        const std::int64_t uploaded = SaturatedSum(Counter(attributes, UUserlist::kBytesUploaded), bytes);
        return StringMap{{UUserlist::kBytesUploaded, ToString(uploaded)}};
    });
}

// The ratio is merged into the user's attributes, and a slot of no user
// fails as that merge does.
void SetRatio(std::uint32_t slotID, std::int64_t ratio) {
    {
        CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
        Check<std::logic_error>(CheckLevel(!UUserlist::Exists(slotID)), QUOR_WHERE,
                                "Can't merge user attributes: no such slot ID");
    }
    UpdateAccountOf(slotID, [ratio](const StringMap&) {
        return StringMap{{UUserlist::kBytesRatio, ToString(ratio)}, {UUserlist::kUseQuotas, ratio == 0 ? "0" : "1"}};
    });
}

}  // namespace UCreditsManager
