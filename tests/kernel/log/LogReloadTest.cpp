/*
 * Feeds hand-built configuration entries to ULog::Reload and checks which targets a message then
 * reaches. Configuration puts the rules into the shape the reloader reads, Route logs one message
 * and returns its targets in the order written, and the tests compare those lists. The last test
 * goes through ULog::Init and the registered "log" reloader instead of calling ULog::Reload
 * directly. Rules are global to ULog, so a test depends on its own reload replacing what was there
 * before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/LogRecorder.h"
#include "kernel/log/LogReload.h"

namespace {

using quortest::LogRecord;

// Adds one entry per rule, all under the key "vek-log", so repeated rules stay separate entries.
CXMLSimple::Entries Configuration(const std::vector<CXML::Attributes>& logElements) {
    CXMLSimple::Entries document;
    document.emplace("vek-name", CXML::Attributes{{"", "Test server"}});
    for (const auto& attributes : logElements) document.emplace("vek-log", attributes);
    // Same element name elsewhere in the tree: not a routing rule.
    document.emplace("vek-server-log", CXML::Attributes{{"facility", "*"}, {"level", "*"}, {"target", "wrong"}});
    return document;
}

CXML::Attributes Rule(const std::string& facility, const std::string& level,
                      const std::string& target) {
    return {{"facility", facility}, {"level", level}, {"target", target}};
}

using quortest::TargetsOf;

class LogReloadTest : public quortest::RecordingLogTest {
protected:
    // The targets one message reaches.
    std::vector<std::string> Route(std::uint8_t facility, std::uint8_t level) {
        // Earlier records are dropped first, so the result belongs to this one message.
        recorder().Clear();
        ULog::Log(facility, level, "test", "m");
        return TargetsOf(recorder().Records());
    }
};

using Targets = std::vector<std::string>;

TEST_F(LogReloadTest, ConfiguredRulesReplaceTheEarlierOnes) {
    // The percent sign covers emerg to info and leaves out debug, which is why the user debug
    // message below reaches nothing.
    ULog::Reload(Configuration({Rule("*", "%", "/dev/stdout"), Rule("download", "info", "C:\\dl.log")}));
    // The exact download and info rule writes before the wildcard one, although it comes second in
    // the configuration.
    EXPECT_EQ(Route(ULog::kFacilityDownload, ULog::kLevelInfo), (Targets{"C:\\dl.log", "/dev/stdout"}));
    EXPECT_EQ(Route(ULog::kFacilityKernel, ULog::kLevelEmerg), Targets{"/dev/stdout"});
    EXPECT_EQ(Route(ULog::kFacilityUser, ULog::kLevelDebug), Targets{});
    EXPECT_EQ(Route(ULog::kFacilityUpload, ULog::kLevelWarning), Targets{"/dev/stdout"});
}

TEST_F(LogReloadTest, WithoutLogElementsEmergToInfoGoToStandardOutput) {
    ULog::Reload(Configuration({}));
    // Goes through every facility number from 0 to 22, so the default can't depend on the
    // facility.
    for (std::uint8_t facility = 0; facility <= 22; ++facility) {
        for (std::uint8_t level = ULog::kLevelEmerg; level <= ULog::kLevelInfo; ++level)
            EXPECT_EQ(Route(facility, level), Targets{"/dev/stdout"});
        EXPECT_EQ(Route(facility, ULog::kLevelDebug), Targets{});
    }
}

TEST_F(LogReloadTest, IdenticalElementsWriteTwice) {
    ULog::Reload(Configuration({Rule("user", "info", "f"), Rule("user", "info", "f")}));
    EXPECT_EQ(Route(ULog::kFacilityUser, ULog::kLevelInfo), (Targets{"f", "f"}));
}

TEST_F(LogReloadTest, IncompleteElementsAreSkippedButStillCount) {
    // Each element lacks a different attribute: the target, the facility, then the level.
    ULog::Reload(Configuration({{{"facility", "*"}, {"level", "*"}},
                                {{"level", "*"}, {"target", "t"}},
                                {{"facility", "*"}, {"target", "t"}}}));
    // Present, so no default either: nothing is written anywhere.
    EXPECT_EQ(Route(ULog::kFacilityKernel, ULog::kLevelEmerg), Targets{});
    // An incomplete element must not keep the complete one after it from taking effect.
    ULog::Reload(Configuration({{{"facility", "*"}, {"level", "*"}}, Rule("kernel", "*", "k")}));
    EXPECT_EQ(Route(ULog::kFacilityKernel, ULog::kLevelDebug), Targets{"k"});
}

TEST_F(LogReloadTest, NamesAreTakenAsWritten) {
    // One wrong capital is enough to disable a rule: "Kernel" fails on the facility and "Info" on
    // the level, though the other half of each is right.
    ULog::Reload(Configuration({Rule("Kernel", "%", "case"), Rule("kernel", "Info", "case"),
                                Rule("*", "debug", "debug")}));
    EXPECT_EQ(Route(ULog::kFacilityKernel, ULog::kLevelInfo), Targets{});
    EXPECT_EQ(Route(ULog::kFacilityKernel, ULog::kLevelDebug), Targets{"debug"});
}

TEST_F(LogReloadTest, InitRegistersTheLogReloaderOnce) {
    ULog::Init();
    // The second call must neither throw over the name "log" being taken nor replace the reloader
    // with another type.
    ULog::Init();
    const auto& reloaders = UReloadManager::GetReloaders();
    const auto log = reloaders.find("log");
    ASSERT_NE(log, reloaders.end());
    EXPECT_NE(dynamic_cast<ULog::CReloadLog*>(log->second), nullptr);
    // Init adds to the rules instead of replacing them: "test" is still there, and /dev/stderr is
    // written twice after two calls.
    EXPECT_EQ(Route(ULog::kFacilityKernel, ULog::kLevelDebug),
              (Targets{"test", "/dev/stderr", "/dev/stderr"}));
    // Reloading through the registry drops all three targets at once.
    log->second->Reload(Configuration({Rule("kernel", "debug", "k")}));
    EXPECT_EQ(Route(ULog::kFacilityKernel, ULog::kLevelDebug), Targets{"k"});
}

}  // namespace
