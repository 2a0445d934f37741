/*
 * Checks that the transfer credit functions in UNS pass their calls to the installed credits
 * object, and what the caller sees when that object throws. Installed puts an object in place for
 * a scope and passes null afterwards, so one test's object is not left behind for the next.
 * RefusingCredits keeps a text log of the calls it gets, while FailingCredits installs itself and
 * throws from its three overrides.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "ns/transfer/TransferCredits.h"
#include "tests/support/TestSupport.h"

namespace {

// The credits installed for a scope, the stand-in back after it.
class Installed {
public:
    explicit Installed(UNS::CTransferCredits& credits) { UNS::InstallTransferCredits(&credits); }
    ~Installed() { UNS::InstallTransferCredits(nullptr); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

// Credits, installed while they live, whose every call fails as the given
// exception would.
template <class E>
class FailingCredits : public UNS::CTransferCredits {
public:
    void ChargeDownload(std::uint32_t, std::uint64_t) override { Fail(); }
    void Credit(std::uint32_t, std::uint64_t) override { Fail(); }
    void RefundAccount(const std::string&, const std::string&, std::uint64_t) override { Fail(); }

private:
    // The branch is picked at compile time because not_enough_credits is built without arguments
    // and brings its own text, while std::runtime_error needs a message; the discarded branch need
    // not compile for E.
    static void Fail() {
        if constexpr (std::is_same_v<E, UNS::not_enough_credits>)
            throw UNS::not_enough_credits();
        else
            throw E("account file not written");
    }

    // Ends before the base subobject does, so the object is uninstalled while it is still a
    // complete CTransferCredits.
    const Installed installed_{*this};
};

// Credits that note every call and refuse every charge.
class RefusingCredits : public UNS::CTransferCredits {
public:
    void ChargeDownload(std::uint32_t slot, std::uint64_t bytes) override {
        // Noted before the throw, so a refused charge still shows up in calls.
        calls.push_back("charge " + std::to_string(slot) + " " + std::to_string(bytes));
        throw UNS::not_enough_credits();
    }
    void Credit(std::uint32_t slot, std::uint64_t bytes) override {
        calls.push_back("credit " + std::to_string(slot) + " " + std::to_string(bytes));
    }
    void RefundAccount(const std::string& accountClass, const std::string& login, std::uint64_t bytes) override {
        calls.push_back("refund " + accountClass + " " + login + " " + std::to_string(bytes));
    }
    std::vector<std::string> calls;
};

TEST(TransferCreditsTest, CallsReachTheInstalledCreditsWholeAndNoneOnceTheStandInIsBack) {
    RefusingCredits credits;
    {
        const Installed installed(credits);
        // 1 << 32 does not fit in 32 bits: a count cut short on the way would be logged as 0 here,
        // and as 1 for the credit below.
        EXPECT_THROW(UNS::ChargeDownload(5, 1ull << 32), UNS::not_enough_credits);
        UNS::CreditUpload(6, (1ull << 32) + 1);
        UNS::RefundDownload("vek-accounts", "alice", 7);
    }
    // The stand-in charges, credits and refuses nothing.
    EXPECT_NO_THROW(UNS::ChargeDownload(5, 10));
    UNS::CreditUpload(6, 10);
    UNS::RefundDownload("vek-accounts", "alice", 10);
    // Exactly three entries: the calls with 10 bytes made after the scope must have left no trace
    // in this object.
    EXPECT_EQ(credits.calls, (std::vector<std::string>{"charge 5 4294967296", "credit 6 4294967297",
                                                       "refund vek-accounts alice 7"}));
}

TEST(TransferCreditsTest, ARefusedOrFailedChargeStopsTheTransferAFailedCreditOrRefundDoesNot) {
    {
        // The inner scope ends this object's installation before the next one is installed; were
        // both alive, the later destructor would pass null while the other still counted on being
        // installed.
        FailingCredits<UNS::not_enough_credits> credits;
        EXPECT_EQ(quortest::TextOf<UNS::not_enough_credits>([] { UNS::ChargeDownload(5, 10); }),
                  "Not enough credits");
    }
    FailingCredits<std::runtime_error> credits;
    EXPECT_EQ(quortest::ThrownMessage([] { UNS::ChargeDownload(5, 10); }), "account file not written");
    EXPECT_NO_THROW(UNS::CreditUpload(5, 10));
    EXPECT_NO_THROW(UNS::RefundDownload("vek-accounts", "alice", 10));
}

}  // namespace
