#pragma once

// The file namespace's view of the connected users, answered by the user
// list; installed once at start-up.

#include <cstdint>
#include <string>

#include "ns/UserLookup.h"

namespace UUserlist {

class CUserLookupService : public UNS::CUserLookup {
public:
    bool HasPrivilege(std::uint32_t slotID, const std::string& privilege) override;
    std::string GetAttribute(std::uint32_t slotID, const std::string& attribute) override;
    std::map<std::string, std::string> GetAttributes(std::uint32_t slotID) override;
    void LockUsers() override;
    void UnlockUsers() override;
};

// Makes the namespace ask the user list.
void InstallUserLookup();

}  // namespace UUserlist
