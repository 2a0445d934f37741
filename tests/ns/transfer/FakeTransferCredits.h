/*
 * Takes the place of the credit accounts while a test runs transfers, and keeps what they were
 * asked to do for the test to read afterwards. Transfers call in from threads of their own, so one
 * mutex covers all state and the readers return copies.
 */
#pragma once

// Credits for the transfer tests: records every charge, credit and refund,
// and refuses charges on demand, as the quota does.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ns/transfer/TransferCredits.h"

namespace quortest {

// Filled by position, and the first two fields are both strings: swapping them would still
// compile.
struct Refund {
    std::string accountClass;
    std::string login;
    std::uint64_t bytes;
};

// Installed while the object lives, the stand-in after.
class FakeTransferCredits : public UNS::CTransferCredits {
public:
    // Only one may live at a time, since the destructor installs null without looking at what was
    // there before.
    FakeTransferCredits() { UNS::InstallTransferCredits(this); }
    ~FakeTransferCredits() override { UNS::InstallTransferCredits(nullptr); }
    FakeTransferCredits(const FakeTransferCredits&) = delete;
    FakeTransferCredits& operator=(const FakeTransferCredits&) = delete;

    void ChargeDownload(std::uint32_t userSlotID, std::uint64_t bytes) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // Thrown before the charge is recorded, so a refused download leaves Charges() empty. The
        // guard releases the mutex as the exception passes.
        if (refuse_) throw UNS::not_enough_credits();
        charges_.push_back(bytes);
    }
    void Credit(std::uint32_t userSlotID, std::uint64_t bytes) override {
        std::lock_guard<std::mutex> guard(mutex_);
        credited_ += bytes;
        ++creditCalls_;
    }
    void RefundAccount(const std::string& accountClass, const std::string& login,
                       std::uint64_t bytes) override {
        std::lock_guard<std::mutex> guard(mutex_);
        refunds_.push_back({accountClass, login, bytes});
    }

    // Holds for the rest of the object's life; call it before the transfer is launched.
    void Refuse() {
        std::lock_guard<std::mutex> guard(mutex_);
        refuse_ = true;
    }
    std::vector<std::uint64_t> Charges() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return charges_;
    }
    std::uint64_t Credited() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return credited_;
    }
    std::size_t CreditCalls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return creditCalls_;
    }
    std::vector<Refund> Refunds() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return refunds_;
    }

private:
    mutable std::mutex mutex_;
    bool refuse_ = false;
    std::vector<std::uint64_t> charges_;
    std::uint64_t credited_ = 0;
    std::size_t creditCalls_ = 0;
    std::vector<Refund> refunds_;
};

}  // namespace quortest
