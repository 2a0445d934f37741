#pragma once

// What the namespace asks of the connected users: two lookups and the
// shared users lock. The user list sits above this library and installs
// itself at start-up; until then no slot is known.

#include <cstdint>
#include <map>
#include <string>

namespace UNS {

class CUserLookup {
public:
    virtual ~CUserLookup() = default;
    // Both fail with std::logic_error for a slot that is not in the list:
    // "Can't check existence of privilege: no such slot ID",
    // "Can't get attribute: no such slot ID".
    virtual bool HasPrivilege(std::uint32_t slotID, const std::string& privilege) = 0;
    virtual std::string GetAttribute(std::uint32_t slotID, const std::string& attribute) = 0;
    // Every attribute as one change left them, so several are of one login
    // without the users lock; fails as GetAttribute does.
    virtual std::map<std::string, std::string> GetAttributes(std::uint32_t slotID) = 0;
    // The re-entrant shared users lock.
    virtual void LockUsers() = 0;
    virtual void UnlockUsers() = 0;
};

// nullptr puts back the stand-in that knows no slot. The lookup must
// outlive every later call.
void InstallUserLookup(CUserLookup* lookup);
CUserLookup& GetUserLookup();

// Holds the shared users lock for a scope.
class CUsersLocker {
public:
    CUsersLocker();
    ~CUsersLocker();
    CUsersLocker(const CUsersLocker&) = delete;
    CUsersLocker& operator=(const CUsersLocker&) = delete;

private:
    CUserLookup& lookup_;
};

}  // namespace UNS
