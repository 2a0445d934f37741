#include "services/UserLookupService.h"

#include "kernel/object/ProcessLifetime.h"
#include "services/Userlist.h"

namespace UUserlist {

bool CUserLookupService::HasPrivilege(std::uint32_t slotID, const std::string& privilege) {
    return UUserlist::HasPrivilege(slotID, privilege);
}

std::string CUserLookupService::GetAttribute(std::uint32_t slotID, const std::string& attribute) {
    return UUserlist::GetAttribute(slotID, attribute);
}

void CUserLookupService::LockUsers() { gLock.Enter(__FILE__, __LINE__); }

void CUserLookupService::UnlockUsers() { gLock.Leave(__FILE__, __LINE__); }

void InstallUserLookup() {
    // Transfer threads may still look users up at exit.
    static CProcessLifetime<CUserLookupService> service;
    UNS::InstallUserLookup(service.Get());
}

}  // namespace UUserlist
