/*
 * Checks how UTrackerManager turns configured tracker elements into registrations, with a
 * recording kind standing in for a real tracker. The fixture registers that kind as "fake" before
 * each test; Configure passes elements to UTrackerManager::Reload, RegisterOnTrackers runs one
 * cycle, and the tests compare the recorded calls with the captured log. The manager's state is
 * static and outlives a test, so TearDown reloads it empty.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "directory/TrackerManager.h"
#include "kernel/core/Options.h"
#include "kernel/core/PathBase.h"
#include "services/Statistics.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

// A kind that remembers what it was asked to register.
class RecordingKind : public UTrackerManager::CTracker {
public:
    struct Call {
        std::string name, description;
        std::uint32_t users;
        StringMap attributes;
    };
    void Register(const std::string& name, const std::string& description, std::uint32_t users,
                  const StringMap& attributes) override {
        // Stored before the throw below, so a registration that fails still counts among the
        // calls.
        calls.push_back({name, description, users, attributes});
        // The attribute's text becomes the exception's message, which lets a test find that very
        // failure in the log.
        if (attributes.count("fail") != 0) throw std::runtime_error(attributes.at("fail"));
    }
    std::vector<Call> calls;
};

class TrackerManagerTest : public quortest::RecordingLogTest {
protected:
    void SetUp() override {
        RecordingLogTest::SetUp();
        UPathBase::Init();
        quortest::WriteFileBytes("Statistics.xml", "<vek></vek>\n");
        UStatistics::Load();
        // The manager has to work on this very object, since the tests read its calls afterwards;
        // each fixture therefore registers its own under the same name.
        UTrackerManager::RegisterTrackerKind("fake", kind_);
    }
    void TearDown() override {
        UTrackerManager::Reload({});
        RecordingLogTest::TearDown();
    }

    // All elements go in under one key, so the order tests rely on Entries keeping duplicates in
    // the order they were added. An empty list leaves no tracker configured.
    static void Configure(const std::vector<CXML::Attributes>& trackers) {
        CXMLSimple::Entries configuration;
        for (const auto& attributes : trackers) configuration.emplace("vek-tracker", attributes);
        UTrackerManager::Reload(configuration);
    }
    std::size_t Logged(const std::string& message) { return recorder().WithMessage(message).size(); }

    // Declared before inBase_, which is built from its path; members are destroyed in reverse, so
    // inBase_ goes before the folder does.
    quortest::TempFolder base_;
    quortest::CurrentDirectory inBase_{base_.Path()};
    RecordingKind kind_;
};

TEST_F(TrackerManagerTest, WithoutTrackersACycleLogsAndRegistersNothing) {
    UTrackerManager::RegisterOnTrackers();
    EXPECT_EQ(Logged("Registering on enabled trackers"), 0u);
    EXPECT_TRUE(kind_.calls.empty());
}

// Two of the five elements survive. "yes" and a missing "enabled" both count as off, and the
// element without a type is dropped during the reload, which is why its warning is expected before
// the first cycle runs.
TEST_F(TrackerManagerTest, OnlyElementsEnabledWithOneAreRegisteredInFileOrder) {
    UStatistics::SetStatistic("currently-connected-users", "12");
    Configure({
        {{"type", "fake"}, {"enabled", "1"}, {"address", "first"}},
        {{"type", "fake"}, {"enabled", "yes"}, {"address", "yes"}},
        {{"type", "fake"}, {"address", "absent"}},
        {{"enabled", "1"}, {"address", "no type"}},
        {{"type", "fake"}, {"enabled", "1"}, {"address", "second"}},
    });
    EXPECT_EQ(Logged("Warning: tracker defined without type is useless"), 1u);
    UTrackerManager::RegisterOnTrackers();
    EXPECT_EQ(Logged("Registering on enabled trackers"), 1u);
    ASSERT_EQ(kind_.calls.size(), 2u);
    EXPECT_EQ(kind_.calls[0].attributes.at("address"), "first");
    EXPECT_EQ(kind_.calls[1].attributes.at("address"), "second");
    EXPECT_EQ(kind_.calls[1].attributes.at("type"), "fake");
    EXPECT_EQ(kind_.calls[0].users, 12u);
}

// Two cycles show that neither an unknown kind nor an exception takes an element out of the
// configuration: two warnings, two failures and 2 x 2 calls, the last one being "after" in the
// second cycle.
TEST_F(TrackerManagerTest, AnUnknownKindOrAFailingOneIsLoggedAndTheCycleGoesOn) {
    Configure({
        {{"type", "irc"}, {"enabled", "1"}},
        {{"type", "fake"}, {"enabled", "1"}, {"fail", "tracker unreachable"}},
        {{"type", "fake"}, {"enabled", "1"}, {"address", "after"}},
    });
    UTrackerManager::RegisterOnTrackers();
    UTrackerManager::RegisterOnTrackers();
    EXPECT_EQ(Logged("Warning: tracker type \"irc\" is unknown, no action taken"), 2u);
    const auto failures = recorder().WithMessage("tracker unreachable");
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].level, ULog::kLevelDebug);
    ASSERT_EQ(kind_.calls.size(), 4u);
    EXPECT_EQ(kind_.calls[3].attributes.at("address"), "after");
}

TEST_F(TrackerManagerTest, AReloadTakesEffectAtTheNextCycle) {
    Configure({{{"type", "fake"}, {"enabled", "1"}}});
    UTrackerManager::RegisterOnTrackers();
    Configure({});
    UTrackerManager::RegisterOnTrackers();
    EXPECT_EQ(kind_.calls.size(), 1u);
    EXPECT_EQ(Logged("Registering on enabled trackers"), 1u);
}

// Calls RegisterOnTracker directly, past the reload that would have dropped such an element.
TEST_F(TrackerManagerTest, AnEntryWithoutTypeNeverGetsThatFar) {
    UTrackerManager::RegisterOnTracker({{"enabled", "1"}});
    EXPECT_EQ(Logged("Tracker defined without type should not go that far"), 2u);  // the check, then the catch
    EXPECT_TRUE(kind_.calls.empty());
}

// Text that is no plain number gives the default of 600, while a number below 5 is raised to 5. So
// "3" becomes 5, but "-5" becomes 600, because the sign already makes it invalid.
TEST_F(TrackerManagerTest, TheDelayBetweenCyclesNeverSpinsTheThread) {
    const struct {
        const char* option;
        std::uint32_t seconds;
    } cases[] = {{nullptr, 600}, {"60", 60}, {" 7", 7}, {"x", 600}, {"-5", 600}, {"0", 5}, {"3", 5}};
    for (const auto& c : cases) {
        CXMLSimple::Entries configuration;
        if (c.option != nullptr) configuration.emplace("vek-options", CXML::Attributes{{"tracker-delay", c.option}});
        UOptionsManager::Reload(configuration);
        EXPECT_EQ(UTrackerManager::GetCycleDelaySeconds(), c.seconds) << (c.option ? c.option : "(none)");
    }
    // TearDown empties only the trackers, so the options are cleared here.
    UOptionsManager::Reload({});
}

// The kind itself reports the missing address, so this message proves that "hotline" was looked up
// and called.
TEST_F(TrackerManagerTest, TheHotlineKindIsKnown) {
    UTrackerManager::RegisterTrackerKinds();
    Configure({{{"type", "hotline"}, {"enabled", "1"}}});  // no address: logged, nothing sent
    UTrackerManager::RegisterOnTrackers();
    EXPECT_EQ(Logged("No address for Hotline tracker, can't register"), 1u);
}

}  // namespace
