#include "services/CreditsManager.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "kernel/core/Reloader.h"
#include "kernel/log/Check.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/platform/Platform.h"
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

using AccountKey = std::pair<std::string, std::string>;

// What the changes of one account's counters have reached.
struct CAccountWrites {
    std::uint64_t begun = 0;
    std::size_t underWay = 0;  // begun and not yet given to the entries
    std::uint64_t newestWritten = 0;  // the latest change its file holds
};

struct CWrites {
    // Numbers the account-file writes in their order: each is taken while
    // the account-file lock is held for its write.
    std::atomic<std::uint64_t> issued{0};
    // Held for the accounts' figures alone, never across a wait.
    const std::unique_ptr<CCriticalSectionInt> lock = UPlatform::NewCriticalSection();
    // Each account whose counters ever changed here: a few words each.
    std::map<AccountKey, CAccountWrites> accounts;
};

CWrites& GetWrites() {
    static CProcessLifetime<CWrites> writes;
    return *writes;
}

// One change of an account's counters from its start until its entries
// have what it wrote, or it failed.
class CChangeUnderWay {
public:
    explicit CChangeUnderWay(AccountKey account) : account_(std::move(account)) {
        CCriticalSectionInt::CLocker lock(GetWrites().lock, __FILE__, __LINE__);
        CAccountWrites& writes = GetWrites().accounts[account_];
        ++writes.begun;
        ++writes.underWay;
    }
    ~CChangeUnderWay() {
        CCriticalSectionInt::CLocker lock(GetWrites().lock, __FILE__, __LINE__);
        --GetWrites().accounts[account_].underWay;
    }
    CChangeUnderWay(const CChangeUnderWay&) = delete;
    CChangeUnderWay& operator=(const CChangeUnderWay&) = delete;

    void Written(std::uint64_t write) {
        CCriticalSectionInt::CLocker lock(GetWrites().lock, __FILE__, __LINE__);
        std::uint64_t& newest = GetWrites().accounts[account_].newestWritten;
        newest = std::max(newest, write);
    }
    // Whether no later change of the account is in its file: a later one
    // gives the entries its own counters, which hold this one's.
    bool NewestWritten(std::uint64_t write) {
        CCriticalSectionInt::CLocker lock(GetWrites().lock, __FILE__, __LINE__);
        return GetWrites().accounts[account_].newestWritten == write;
    }

private:
    const AccountKey account_;
};

// An account's counters are those of its file, however many of its
// connections are logged in: each change is computed from the file's
// values and written back in one step under the account-file lock, which
// opens no account and so runs no script and never waits for the kernel
// thread. The users lock is not held for the file: every login, list and
// chat line would wait for the disk. Then every connected user of the
// account takes the counters as that write left them, unless a later write
// is in the file already: its own merge, which follows, carries this one's
// too, and under load many changes of a shared account wait for the users
// lock at once, each of which would copy every entry of the account. A
// failed write leaves every entry as it was.
// Only the connection named is told of the change: on an account that many
// share (a guest account), telling each of its connections would make every
// transfer a notice from each of them to every user. The reload an account's
// refund asks for then finds every entry as the file has it and tells
// nothing either.
void UpdateAccount(const std::string& nameSpace, const std::string& login,
                   const UAccountManager::AttributesChange& change, std::uint32_t toldSlotID) {
    CChangeUnderWay underWay({nameSpace, login});
    StringMap counters;
    std::uint64_t write = 0;
    UAccountManager::UpdateAccountAttributes(nameSpace, login, [&](const StringMap& attributes) {
        StringMap changed = change(attributes);
        counters = CountersAfter(attributes, changed);
        write = ++GetWrites().issued;
        return changed;
    });
    underWay.Written(write);
    const UUserlist::CAnnouncingLock lock(__FILE__, __LINE__);
    const bool newest = underWay.NewestWritten(write);
    // One look at the table for every user, not two for each.
    for (const auto& [slotID, user] : UUserlist::GetUserRecords()) {
        if (!IsConnectionOf(*user, nameSpace, login)) continue;
        if (newest)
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

CCountersRead::CCountersRead(const std::string& nameSpace, const std::string& login)
    : nameSpace_(nameSpace), login_(login) {
    CWrites& writes = GetWrites();
    CCriticalSectionInt::CLocker lock(writes.lock, __FILE__, __LINE__);
    const auto found = writes.accounts.find({nameSpace_, login_});
    if (found == writes.accounts.end()) return;
    begunBefore_ = found->second.begun;
    underWayBefore_ = found->second.underWay != 0;
}

void CCountersRead::LeaveOutChanged(StringMap& attributes) const {
    if (!underWayBefore_) {
        CWrites& writes = GetWrites();
        CCriticalSectionInt::CLocker lock(writes.lock, __FILE__, __LINE__);
        const auto found = writes.accounts.find({nameSpace_, login_});
        if (found == writes.accounts.end() || found->second.begun == begunBefore_) return;
    }
    for (const char* const name : kCounters) attributes.erase(name);
}

}  // namespace UCreditsManager
