#pragma once

// Logged-in clients with a fixture tree as their file root, and the table
// of pending transfers dropping a user's entries as the program has it.

#include <filesystem>
#include <memory>
#include <string>

#include "hotline/TransferRegistry.h"
#include "tests/hotline/PeerFixture.h"
#include "tests/ns/support/FixtureTree.h"

namespace quortest::hotlinepeer {

class HotlineTransferTest : public HotlineDispatchTest {
protected:
    static void SetUpTestSuite() {
        HotlineDispatchTest::SetUpTestSuite();
        static const bool hooked = [] {
            USlotManager::AddDeleteSlotHook(&UHotline::DropUserTransfers);
            return true;
        }();
        (void)hooked;
    }

    void SetUp() override {
        HotlineDispatchTest::SetUp();
        std::filesystem::create_directory(root_);
        tree_ = std::make_unique<quortest::FixtureTree>(root_);
    }

    void TearDown() override {
        tree_.reset();
        HotlineDispatchTest::TearDown();
    }

    const std::string root_ = base_.Join("Files");
    std::unique_ptr<quortest::FixtureTree> tree_;
};

}  // namespace quortest::hotlinepeer
