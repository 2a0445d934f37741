#pragma once

// Permissions with the three rights set by the test; the rules themselves
// are those of UNS::CPermissions.

#include "kernel/object/Shared.h"
#include "ns/Permissions.h"

namespace quortest {

struct Rights {
    bool seeHidden = false;
    bool viewDropBoxes = false;
    bool uploadAnywhere = false;
};

class CTestPermissions : public UNS::CPermissions {
public:
    explicit CTestPermissions(Rights rights = {}) : rights_(rights) {}

    bool CanUploadAnywhere() override { return rights_.uploadAnywhere; }
    bool CanSeeHidden() override { return rights_.seeHidden; }
    bool CanViewDropBoxes() override { return rights_.viewDropBoxes; }

private:
    Rights rights_;
};

// A new object held for the caller's scope.
inline CSharedPtr<UNS::CPermissions> MakePermissions(Rights rights = {}) {
    return CSharedPtr<UNS::CPermissions>(new CTestPermissions(rights));
}

}  // namespace quortest
