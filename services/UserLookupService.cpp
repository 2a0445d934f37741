/*
 * Forwards the file namespace's questions about users to the user list's functions of the same
 * names, and lends it gLock.
 */
#include "services/UserLookupService.h"

#include "kernel/log/Check.h"
#include "kernel/object/ProcessLifetime.h"
#include "services/Userlist.h"

namespace UUserlist {

bool CUserLookupService::HasPrivilege(std::uint32_t slotID, const std::string& privilege) {
    // The qualifier matters: without it the call would find this method itself.
    return UUserlist::HasPrivilege(slotID, privilege);
}

std::string CUserLookupService::GetAttribute(std::uint32_t slotID, const std::string& attribute) {
    return UUserlist::GetAttribute(slotID, attribute);
}

std::map<std::string, std::string> CUserLookupService::GetAttributes(std::uint32_t slotID) {
    try {
        return UUserlist::GetAttributes(slotID);
    } catch (const std::logic_error&) {
        // The namespace knows the one text of its attribute lookups.
        Raise<std::logic_error>(QUOR_WHERE, "Can't get attribute: no such slot ID");
    }
}

// Until the matching UnlockUsers on the same thread, no user is added to or erased from the list,
// since both need gLock.
void CUserLookupService::LockUsers() { gLock.Enter(__FILE__, __LINE__); }

void CUserLookupService::UnlockUsers() { gLock.Leave(__FILE__, __LINE__); }

void InstallUserLookup() {
    // Transfer threads may still look users up at exit.
    static CProcessLifetime<CUserLookupService> service;
    // The namespace is handed the one static object, so a repeated call installs the same service
    // again.
    UNS::InstallUserLookup(service.Get());
}

}  // namespace UUserlist
