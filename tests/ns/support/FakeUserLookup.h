/*
 * Answers privilege and attribute queries from a map keyed by slot ID; the queries share Find,
 * which throws for an unknown slot. Construction installs the object globally and destruction
 * installs null, so lifetimes must not overlap: the end of one would uninstall the other. Queries
 * take no lock themselves.
 */
#pragma once

// A user list for tests: fill users[slot] with privileges ("yes" grants)
// and attributes; it is installed while the object lives, the stand-in after.

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "ns/UserLookup.h"

namespace quortest {

struct FakeUser {
    std::map<std::string, std::string> privileges;
    std::map<std::string, std::string> attributes;
};

class FakeUserLookup : public UNS::CUserLookup {
public:
    FakeUserLookup() { UNS::InstallUserLookup(this); }
    ~FakeUserLookup() override { UNS::InstallUserLookup(nullptr); }
    FakeUserLookup(const FakeUserLookup&) = delete;
    FakeUserLookup& operator=(const FakeUserLookup&) = delete;

    // Only the exact value "yes" grants; a missing privilege or any other text, such as "Yes", is
    // a refusal and not an error.
    bool HasPrivilege(std::uint32_t slotID, const std::string& privilege) override {
        const FakeUser& user = Find(slotID, "Can't check existence of privilege: no such slot ID");
        const auto found = user.privileges.find(privilege);
        return found != user.privileges.end() && found->second == "yes";
    }
    // An attribute the user lacks gives an empty string; only an unknown slot throws.
    std::string GetAttribute(std::uint32_t slotID, const std::string& attribute) override {
        const FakeUser& user = Find(slotID, "Can't get attribute: no such slot ID");
        const auto found = user.attributes.find(attribute);
        return found != user.attributes.end() ? found->second : std::string();
    }
    std::map<std::string, std::string> GetAttributes(std::uint32_t slotID) override {
        return Find(slotID, "Can't get attribute: no such slot ID").attributes;
    }
    // The depth changes only while the mutex is held. The mutex is recursive, so two nested calls
    // on one thread give depth 2 and need two unlocks.
    void LockUsers() override {
        lock_.lock();
        ++lockDepth_;
    }
    void UnlockUsers() override {
        --lockDepth_;
        lock_.unlock();
    }

    // How often the lock is held now; for the lock's holder only.
    int LockDepth() const { return lockDepth_; }

    std::map<std::uint32_t, FakeUser> users;

private:
    const FakeUser& Find(std::uint32_t slotID, const char* missing) const {
        const auto found = users.find(slotID);
        if (found == users.end()) throw std::logic_error(missing);
        return found->second;
    }

    std::recursive_mutex lock_;
    int lockDepth_ = 0;
};

}  // namespace quortest
