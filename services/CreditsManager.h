#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "kernel/text/StringUtils.h"

// Upload and download accounting of accounts and the optional download
// quota: with "use-quotas" on, an account may have downloaded at most
// "bytes-uploaded" × "bytes-ratio" bytes. The counters live in the
// account's file and in the entry of every connected user of the account;
// each change is written to the file first, then to those entries. Any
// thread, with or without the users lock held; nothing here waits for the
// kernel thread. Counters saturate at the ends of the signed 64-bit range.
namespace UCreditsManager {

// A charge the quota refuses.
class not_enough_credits : public std::runtime_error {
public:
    not_enough_credits() : std::runtime_error("Not enough credits") {}
};

// The slot ID is a connected user's; another fails with std::logic_error.
// A failure of the account file passes out with nothing changed.

// Adds bytes to "bytes-downloaded" when the quota allows it; otherwise
// not_enough_credits and nothing changes.
void ChargeDownload(std::uint32_t slotID, std::int64_t bytes);
// Both subtract from "bytes-downloaded", never below 0; a negative count
// adds to it. A transfer refunds at most what it charged (the bytes it did
// not send). The account's refund also asks for the accounts' reload.
void RefundSlot(std::uint32_t slotID, std::int64_t bytes);
void RefundAccount(const std::string& nameSpace, const std::string& login, std::int64_t bytes);
// Adds bytes to "bytes-uploaded".
void Credit(std::uint32_t slotID, std::int64_t bytes);
// Sets "bytes-ratio"; the quota is on for every ratio but 0. A slot of no
// user fails with "Can't merge user attributes: no such slot ID".
void SetRatio(std::uint32_t slotID, std::int64_t ratio);

// A read of an account's file for its connections' entries (an accounts'
// reload): a change of the account's counters under way at any time of the
// read gives every entry the file's counters itself once written, so the
// read's counters must neither take the entries back nor be told of.
class CCountersRead {
public:
    // Before the read.
    CCountersRead(const std::string& nameSpace, const std::string& login);
    // After it: takes the counters out of what it read when a change of
    // them was under way meanwhile.
    void LeaveOutChanged(StringMap& attributes) const;

private:
    const std::string nameSpace_, login_;
    std::uint64_t begunBefore_ = 0;
    bool underWayBefore_ = false;
};

}  // namespace UCreditsManager
