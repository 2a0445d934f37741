#pragma once

// The users' download and upload credits as the file-transfer peer moves
// them. The credits live above this library and install themselves at
// start-up; until then the stand-in charges and credits nothing.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace UNS {

// A download the user's credits do not cover.
class not_enough_credits : public std::runtime_error {
public:
    not_enough_credits() : std::runtime_error("Not enough credits") {}
};

class CTransferCredits {
public:
    virtual ~CTransferCredits() = default;
    // All three on the transfer's thread, with no lock of this library held.
    // Throws not_enough_credits, and charges nothing, when refused.
    virtual void ChargeDownload(std::uint32_t userSlotID, std::uint64_t bytes) = 0;
    virtual void Credit(std::uint32_t userSlotID, std::uint64_t bytes) = 0;
    // The account's file only, so the user need not be connected.
    virtual void RefundAccount(const std::string& accountClass, const std::string& login,
                               std::uint64_t bytes) = 0;
};

// nullptr puts back the stand-in. The credits must outlive every later call.
void InstallTransferCredits(CTransferCredits* credits);

// Forward to the installed credits. A refusal of the charge, and any other
// failure of it, goes to the caller: no byte may leave uncharged. Failures
// of a credit or a refund are dropped, so a failed account write never
// stops a transfer.
void ChargeDownload(std::uint32_t userSlotID, std::uint64_t bytes);
void CreditUpload(std::uint32_t userSlotID, std::uint64_t bytes);
void RefundDownload(const std::string& accountClass, const std::string& login, std::uint64_t bytes);

}  // namespace UNS
