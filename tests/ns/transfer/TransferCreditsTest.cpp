#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "ns/transfer/TransferCredits.h"
#include "tests/support/TestSupport.h"

namespace {

// Credits whose every call fails as the given exception would.
template <class E>
class FailingCredits : public UNS::CTransferCredits {
public:
    FailingCredits() { UNS::InstallTransferCredits(this); }
    ~FailingCredits() override { UNS::InstallTransferCredits(nullptr); }
    void ChargeDownload(std::uint32_t, std::uint64_t) override { Fail(); }
    void Credit(std::uint32_t, std::uint64_t) override { Fail(); }
    void RefundAccount(const std::string&, const std::string&, std::uint64_t) override { Fail(); }

private:
    static void Fail() {
        if constexpr (std::is_same_v<E, UNS::not_enough_credits>)
            throw UNS::not_enough_credits();
        else
            throw E("account file not written");
    }
};

TEST(TransferCreditsTest, TheStandInChargesNothingAndRefusesNothing) {
    EXPECT_NO_THROW(UNS::ChargeDownload(5, 1u << 30));
    EXPECT_NO_THROW(UNS::CreditUpload(5, 1u << 30));
    EXPECT_NO_THROW(UNS::RefundDownload("vek-accounts", "alice", 1u << 30));
}

TEST(TransferCreditsTest, ARefusedOrFailedChargeStopsTheTransferAFailedCreditOrRefundDoesNot) {
    {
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
