/*
 * Routes the credit calls of transfers through one atomic pointer: each call loads it once, then
 * tests and uses that same copy, so a concurrent install of nullptr cannot slip in between the
 * two.
 */
#include "ns/transfer/TransferCredits.h"

#include <atomic>

namespace UNS {

namespace {

// Null until the credits install themselves.
std::atomic<CTransferCredits*> installed{nullptr};

}  // namespace

void InstallTransferCredits(CTransferCredits* credits) { installed.store(credits); }

void ChargeDownload(std::uint32_t userSlotID, std::uint64_t bytes) {
    // No try here, unlike the two below: not_enough_credits has to reach the caller.
    if (CTransferCredits* const credits = installed.load()) credits->ChargeDownload(userSlotID, bytes);
}

void CreditUpload(std::uint32_t userSlotID, std::uint64_t bytes) {
    CTransferCredits* const credits = installed.load();
    if (credits == nullptr) return;
    try {
        credits->Credit(userSlotID, bytes);
    } catch (...) {
    }
}

void RefundDownload(const std::string& accountClass, const std::string& login, std::uint64_t bytes) {
    CTransferCredits* const credits = installed.load();
    if (credits == nullptr) return;
    try {
        credits->RefundAccount(accountClass, login, bytes);
    } catch (...) {
    }
}

}  // namespace UNS
