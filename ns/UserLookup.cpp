#include "ns/UserLookup.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include "kernel/log/Check.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/Platform.h"

namespace UNS {

namespace {

// What the namespace sees before the user list installs itself: no slot
// exists, and the lock is a real one so that lockers behave as later.
class CNoUsers : public CUserLookup {
public:
    bool HasPrivilege(std::uint32_t, const std::string&) override {
        Raise<std::logic_error>(QUOR_WHERE, "Can't check existence of privilege: no such slot ID");
    }
    std::string GetAttribute(std::uint32_t, const std::string&) override {
        Raise<std::logic_error>(QUOR_WHERE, "Can't get attribute: no such slot ID");
    }
    std::map<std::string, std::string> GetAttributes(std::uint32_t) override {
        Raise<std::logic_error>(QUOR_WHERE, "Can't get attribute: no such slot ID");
    }
    void LockUsers() override { lock_->Enter(__FILE__, __LINE__); }
    void UnlockUsers() override { lock_->Leave(__FILE__, __LINE__); }

private:
    const std::unique_ptr<CCriticalSectionInt> lock_ = UPlatform::NewCriticalSection();
};

// Never destroyed: detached threads may still ask while the process ends.
CUserLookup& NoUsers() {
    static CProcessLifetime<CNoUsers> noUsers;
    return *noUsers;
}

// The hook the user list registers; null until then.
std::atomic<CUserLookup*> installed{nullptr};

}  // namespace

void InstallUserLookup(CUserLookup* lookup) { installed.store(lookup); }

CUserLookup& GetUserLookup() {
    CUserLookup* const lookup = installed.load();
    return lookup != nullptr ? *lookup : NoUsers();
}

CUsersLocker::CUsersLocker() : lookup_(GetUserLookup()) { lookup_.LockUsers(); }

CUsersLocker::~CUsersLocker() { lookup_.UnlockUsers(); }

}  // namespace UNS
