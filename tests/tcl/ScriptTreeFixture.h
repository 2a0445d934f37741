#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ns/UserLookup.h"
#include "services/Account.h"
#include "services/UserLookupService.h"
#include "services/Userlist.h"
#include "tests/ns/support/FixtureTree.h"
#include "tests/support/TestSupport.h"
#include "tests/tcl/ScriptGroupsFixture.h"

namespace quortest {

// The script users with the standard tree as their file root: Ann may view
// drop boxes, Bob may not; Cy keeps the server's default root.
class ScriptTreeTest : public ScriptGroupsTest {
protected:
    void SetUp() override {
        ScriptGroupsTest::SetUp();
        UUserlist::InstallUserLookup();
        paths_ = StandardTree(tree_);
        UUserlist::SetUserPrivilegesAndMergeAttributes(ID(0), {{UPrivilege::kViewDropBoxes, "yes"}},
                                                       {{"file-root", tree_.Root()}});
        UUserlist::MergeUserAttributes(ID(1), {{"file-root", tree_.Root()}}, false);
        TakeAll();
        recorder().Clear();
    }
    void TearDown() override {
        UNS::InstallUserLookup(nullptr);
        ScriptGroupsTest::TearDown();
    }

    // "::vek::ns::<command> <Ann's ID> " + rest.
    std::string AsAnn(const std::string& command, const std::string& rest) const {
        return "::vek::ns::" + command + " " + Id(0) + " " + rest;
    }
    std::string AsBob(const std::string& command, const std::string& rest) const {
        return "::vek::ns::" + command + " " + Id(1) + " " + rest;
    }

    FixtureTree tree_;
    StandardTreePaths paths_;
};

}  // namespace quortest
