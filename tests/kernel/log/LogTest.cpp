/*
 * Exercises ULog from rule to sink: which rules a record matches, in what order its targets are
 * written, what source it shows, and how threads share the writing. Tests add rules, log through
 * one of the entry points and read back what the recorder behind the sink received. Rules and
 * thread names are global state, so the fixture clears the rules before each test and tests clear
 * the names they set. The concurrent tests hold a write open in the recorder to fix the moment at
 * which other threads arrive. The last tests cover the check helpers, which log a failure before
 * throwing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <windows.h>

#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"
#include "kernel/log/Check.h"
#include "kernel/log/Log.h"

// Filled outside this file and just read here. LogStartupTest expects the count line followed by
// two messages.
extern std::vector<quortest::LogRecord> gLogAroundSinkCreation;

namespace {

using quortest::LogRecord;
using quortest::LogRecorder;

using quortest::TargetsOf;

// Starts every test without any rule.
class LogTest : public quortest::RecordingLogTest {
protected:
    void SetUp() override {
        // The base goes first, so rules it may set up are cleared as well.
        RecordingLogTest::SetUp();
        ULog::ClearRules();
    }
};

TEST(LogStartupTest, MessagesBeforeTheSinkAreCountedThenReportedFirst) {
    // An assertion that ends the test, because the lines below index all three records.
    ASSERT_EQ(gLogAroundSinkCreation.size(), 3u);
    const LogRecord& count = gLogAroundSinkCreation[0];
    EXPECT_EQ(count.facility, ULog::kFacilitySyslog);
    EXPECT_EQ(count.level, ULog::kLevelDebug);
    EXPECT_EQ(count.source, "ULog");
    EXPECT_EQ(count.target, "startup");
    EXPECT_EQ(count.message, "ULog::Log called 3 time(s) before interface was available");
    // The counter is back at 0: the second message comes without a count line.
    EXPECT_EQ(gLogAroundSinkCreation[1].message, "first after the sink");
    EXPECT_EQ(gLogAroundSinkCreation[2].message, "second after the sink");
}

TEST_F(LogTest, LevelNoneIsNeverWritten) {
    // The rule matches everything else, so the missing record is due to the level alone.
    ULog::AddRule("*", "*", "all");
    ULog::Log(ULog::kFacilityKernel, ULog::kLevelNone, "kernel", "dropped");
    EXPECT_TRUE(recorder().Records().empty());
}

TEST_F(LogTest, MatchingRulesWriteInKeyOrderThenAddedOrder) {
    // Added from the least to the most specific, the reverse of the expected order. The exact pair
    // writes first, then the facility with any level, then any facility with the level, then the
    // full wildcard. Rules sharing a key keep the order in which they were added, as with
    // "user-info 1" and "user-info 2".
    ULog::AddRule("*", "*", "any-any");
    ULog::AddRule("*", "info", "any-info");
    ULog::AddRule("user", "*", "user-any");
    ULog::AddRule("user", "info", "user-info 1");
    ULog::AddRule("user", "info", "user-info 2");

    // LogInfo logs as user and info, so all four keys match.
    ULog::LogInfo("m");
    EXPECT_EQ(TargetsOf(recorder().Records()),
              (std::vector<std::string>{"user-info 1", "user-info 2", "user-any", "any-info",
                                        "any-any"}));
    recorder().Clear();
    // For kernel the two user keys drop out and the wildcard facility remains.
    ULog::Log(ULog::kFacilityKernel, ULog::kLevelInfo, "kernel", "m");
    EXPECT_EQ(TargetsOf(recorder().Records()), (std::vector<std::string>{"any-info", "any-any"}));
    recorder().Clear();
    // For debug the two info keys drop out instead.
    ULog::LogUser(ULog::kLevelDebug, "src", "m");
    EXPECT_EQ(TargetsOf(recorder().Records()), (std::vector<std::string>{"user-any", "any-any"}));
}

TEST_F(LogTest, SameTargetTwiceIsWrittenTwice) {
    // The two rules have different keys, so a record matching both reaches the target once through
    // each.
    ULog::AddRule("user", "info", "file");
    ULog::AddRule("*", "*", "file");
    ULog::LogInfo("twice");
    EXPECT_EQ(TargetsOf(recorder().Records()), (std::vector<std::string>{"file", "file"}));
}

TEST_F(LogTest, AllLevelsMeansEmergToInfoWithoutDebug) {
    ULog::AddRuleForAllLevels("kernel", "out");
    // Logs levels 1 to 8, one record each; debug is 8 and has to be missing from the result.
    for (std::uint8_t level = ULog::kLevelEmerg; level <= ULog::kLevelDebug; ++level)
        ULog::Log(ULog::kFacilityKernel, level, "kernel", std::to_string(level));
    const auto records = recorder().Records();
    ASSERT_EQ(records.size(), 7u);
    for (std::uint8_t level = ULog::kLevelEmerg; level <= ULog::kLevelInfo; ++level)
        EXPECT_EQ(records[level - 1].level, level);
}

TEST_F(LogTest, RuleNamesMatchExactlyOrNotAtAll) {
    // Names that match nothing are accepted without an exception; the rule simply routes no
    // record.
    ULog::AddRule("User", "info", "wrong case");
    ULog::AddRule("user", "INFO", "wrong case");
    ULog::AddRule("nosuchfacility", "*", "unknown");
    ULog::LogInfo("m");
    EXPECT_TRUE(recorder().Records().empty());
}

TEST_F(LogTest, NoRulesWriteNothing) {
    ULog::Log(ULog::kFacilityKernel, ULog::kLevelEmerg, "kernel", "nowhere");
    EXPECT_TRUE(recorder().Records().empty());
}

// Records nobody routes are dropped without the lock; every change of the
// rules must be seen by the very next record.
TEST_F(LogTest, RuleChangesTakeEffectAtOnce) {
    // Steps build on each other: each change applies to the rules the step before left. "plus user
    // debug" writes info because the percent rule is still in force.
    struct Step {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing.
        void (*change)();
        bool debugWritten;
        bool infoWritten;
    };
    const Step steps[] = {
        {"no rules", [] {}, false, false},
        {"percent", [] { ULog::AddRuleForAllLevels("*", "t"); }, false, true},
        {"plus user debug", [] { ULog::AddRule("user", "debug", "t"); }, true, true},
        {"replaced by percent", [] { ULog::SetRules({{"*", "%", "t"}}); }, false, true},
        {"replaced by debug only", [] { ULog::SetRules({{"user", "debug", "t"}}); }, true, false},
        {"replaced by every level", [] { ULog::SetRules({{"*", "*", "t"}}); }, true, true},
        {"cleared", [] { ULog::ClearRules(); }, false, false},
        {"unknown level name", [] { ULog::AddRule("*", "DEBUG", "t"); }, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        recorder().Clear();
        // Only a level nothing would write is discarded: callers skip making its text.
        const bool debugDiscarded = ULog::Discards(ULog::kLevelDebug);
        const bool infoDiscarded = ULog::Discards(ULog::kLevelInfo);
        // Level none is discarded whatever the rules are.
        EXPECT_TRUE(ULog::Discards(ULog::kLevelNone));
        ULog::LogUser(ULog::kLevelDebug, "s", "debug");
        ULog::LogInfo("info");
        EXPECT_EQ(recorder().WithMessage("debug").size(), step.debugWritten ? 1u : 0u);
        EXPECT_EQ(recorder().WithMessage("info").size(), step.infoWritten ? 1u : 0u);
        // Checked in one direction. Discards gets no facility, so it may answer false for a level
        // that this facility's rules don't write, but it must never answer true for a line that
        // would be written.
        if (step.debugWritten) EXPECT_FALSE(debugDiscarded);
        if (step.infoWritten) EXPECT_FALSE(infoDiscarded);
    }
    ULog::ClearRules();
    EXPECT_TRUE(ULog::Discards(ULog::kLevelDebug));
    // With no rules left both levels have to be discarded again, so earlier rules leave nothing
    // behind.
    EXPECT_TRUE(ULog::Discards(ULog::kLevelInfo));
}

TEST_F(LogTest, LevelOutsideTheTableIsRoutedAsInfo) {
    ULog::AddRule("*", "debug", "t");
    // Level 200 is far above debug, the highest level at 8. With just a debug rule it is not
    // written, so it is not cut down to the nearest level.
    ULog::Log(ULog::kFacilityUser, 200, "s", "as info");
    EXPECT_TRUE(recorder().Records().empty());
    ULog::AddRule("*", "info", "t");
    ULog::Log(ULog::kFacilityUser, 200, "s", "as info");
    // Exactly one record: the first attempt was dropped, not kept until a rule fitted.
    EXPECT_EQ(recorder().WithMessage("as info").size(), 1u);
}

// Both rule sets route debug records once, each after a rule that does not:
// a record logged while the rules are replaced must still be written once.
TEST_F(LogTest, RecordsRoutedByOldAndNewRulesSurviveAReload) {
    // A user debug record gets past the percent rule and goes to "b". Under the second set it gets
    // past the kernel rule and goes to "d". One target either way makes the total predictable.
    const std::vector<ULog::CRule> first = {{"*", "%", "a"}, {"*", "debug", "b"}};
    const std::vector<ULog::CRule> second = {{"kernel", "info", "c"}, {"user", "*", "d"}};
    ULog::SetRules(first);
    std::atomic<bool> done{false};
    std::thread reloader([&] {
        // Starts with the second set, since the first is already in force, so the first pass is a
        // real change.
        for (bool useFirst = false; !done.load(); useFirst = !useFirst)
            ULog::SetRules(useFirst ? first : second);
    });
    constexpr int kRecords = 20000;
    for (int i = 0; i < kRecords; ++i) ULog::LogUser(ULog::kLevelDebug, "s", "x");
    // Has to come before the join, or the reloading loop would never end.
    done = true;
    reloader.join();
    // Equality catches both kinds of error: a record lost between two sets, and one written under
    // both.
    EXPECT_EQ(recorder().WithMessage("x").size(), static_cast<std::size_t>(kRecords));
}

TEST_F(LogTest, SinkReceivesNumbersSourceAndMessage) {
    // Neither name is a wildcard, so both have to translate to the numbers logged below.
    ULog::AddRule("download", "notice", "t");
    ULog::Log(ULog::kFacilityDownload, ULog::kLevelNotice, "ft-peer", "record");
    const auto records = recorder().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].facility, ULog::kFacilityDownload);
    EXPECT_EQ(records[0].level, ULog::kLevelNotice);
    EXPECT_EQ(records[0].target, "t");
    EXPECT_EQ(records[0].source, "ft-peer");
    EXPECT_EQ(records[0].message, "record");
}

TEST_F(LogTest, ShortFormsLogOnFacilityUser) {
    ULog::AddRule("*", "*", "t");
    ULog::LogUser(ULog::kLevelWarning, "src", "a");
    ULog::LogMessage(ULog::kLevelErr, "b");
    ULog::LogInfo("c");
    const auto records = recorder().Records();
    ASSERT_EQ(records.size(), 3u);
    // LogMessage and LogInfo take no source. It stays empty because this thread has no name here.
    const std::tuple<std::uint8_t, std::string, std::string> expected[] = {
        {ULog::kLevelWarning, "src", "a"}, {ULog::kLevelErr, "", "b"}, {ULog::kLevelInfo, "", "c"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].facility, ULog::kFacilityUser);
        EXPECT_EQ(std::make_tuple(records[i].level, records[i].source, records[i].message),
                  expected[i]);
    }
}

TEST_F(LogTest, NamesAndNumbers) {
    using Numbers = std::pair<std::uint8_t, std::uint8_t>;
    // An unknown facility becomes 13 and an unknown level becomes 7, each on its own. An empty
    // name counts as unknown.
    EXPECT_EQ(ULog::GetFacilityAndLevelNumbers("nosuch", "nosuch"), Numbers(13, 7));
    EXPECT_EQ(ULog::GetFacilityAndLevelNumbers("", ""), Numbers(13, 7));
    EXPECT_EQ(ULog::GetFacilityAndLevelNumbers("kernel", "none"), Numbers(0, 0));
    EXPECT_EQ(ULog::GetFacilityAndLevelNumbers("account-change", "debug"), Numbers(22, 8));
    EXPECT_EQ(ULog::GetFacilityAndLevelNumbers("Kernel", "Debug"), Numbers(13, 7));
    EXPECT_EQ(ULog::GetFacilityAndLevelNumbers("local7", "warning"), Numbers(9, 5));

    using Names = std::pair<std::string, std::string>;
    EXPECT_EQ(ULog::GetFacilityAndLevelNames(0, 0), Names("kernel", "none"));
    EXPECT_EQ(ULog::GetFacilityAndLevelNames(1, 1), Names("dameon", "emerg"));
    EXPECT_EQ(ULog::GetFacilityAndLevelNames(22, 8), Names("account-change", "debug"));
    // Turns each number into its name and back. Two facilities sharing a name could not both
    // return to their own number, and a name that was not found would come back as 13.
    for (std::uint8_t f = 0; f <= 22; ++f) {
        const auto names = ULog::GetFacilityAndLevelNames(f, 8);
        EXPECT_EQ(ULog::GetFacilityAndLevelNumbers(names.first, names.second), Numbers(f, 8));
    }
}

TEST_F(LogTest, EmptySourceShowsTheThreadName) {
    ULog::AddRule("*", "*", "t");
    ULog::LogInfo("unnamed");
    ULog::SetThreadName("first");
    // A second name replaces the first; the record must show "tracker" alone.
    ULog::SetThreadName("tracker");
    ULog::LogInfo("named");
    // A source given by the caller wins over the thread's name.
    ULog::LogUser(ULog::kLevelInfo, "given", "explicit source");
    // Logged while the main thread is named, so an empty source shows that the name belongs to one
    // thread.
    std::thread other([] { ULog::LogInfo("other thread"); });
    other.join();
    // Also keeps the name from reaching later tests, which run on this same thread.
    ULog::ClearThreadName();
    ULog::LogInfo("cleared");

    const auto records = recorder().Records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].source, "");
    EXPECT_EQ(records[1].source, "tracker");
    EXPECT_EQ(records[2].source, "given");
    EXPECT_EQ(records[3].source, "");
    EXPECT_EQ(records[4].source, "");
}

TEST_F(LogTest, ThreadNamesByIdentifier) {
    ULog::AddRule("*", "*", "t");
    std::uint32_t otherID = 0;
    // Just supplies an identifier that is not this thread's. After the join the value can be read
    // without a race, and the thread it belonged to has ended.
    std::thread other([&] { otherID = GetCurrentThreadId(); });
    other.join();
    // Naming an identifier whose thread is gone is accepted and must not affect the current
    // thread.
    ULog::SetThreadName(otherID, "someone else");
    ULog::LogInfo("mine");
    ULog::SetThreadName(GetCurrentThreadId(), "me");
    ULog::LogInfo("mine");
    ULog::ClearThreadName(GetCurrentThreadId());
    // Windows reuses thread identifiers, so a name left here could turn up on a thread of a later
    // test.
    ULog::ClearThreadName(otherID);
    ULog::LogInfo("mine");
    const auto records = recorder().Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].source, "");
    EXPECT_EQ(records[1].source, "me");
    EXPECT_EQ(records[2].source, "");
}

TEST_F(LogTest, ThrowingSinkReachesTheCallerAndFreesTheLock) {
    ULog::AddRule("*", "*", LogRecorder::kThrowingTarget);
    // The sink's exception passes through ULog to whoever logged the line.
    EXPECT_THROW(ULog::LogInfo("boom"), std::runtime_error);
    // The throwing rule has to go first, or the next line would throw too, inside a thread where
    // nothing catches it.
    ULog::ClearRules();
    ULog::AddRule("*", "*", "t");
    // Logged from another thread because a lock that its owner may take again would let the first
    // thread through even if it were still held. If it were held, the join would hang.
    std::thread other([] { ULog::LogInfo("after"); });
    other.join();
    EXPECT_EQ(recorder().WithMessage("after").size(), 1u);
}

TEST_F(LogTest, SinkCallsNeverOverlap) {
    ULog::AddRule("*", "*", "t");
    std::vector<std::thread> threads;
    // Four threads with 200 lines each give the 800 records expected below, so no line may be lost
    // while they compete.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) ULog::LogInfo("x");
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(recorder().Records().size(), 800u);
    EXPECT_FALSE(recorder().Overlapped());
}

// A line on its way to a slow target keeps no other thread waiting but
// those with lines of their own, and theirs then go to the sink together.
TEST_F(LogTest, WhileALineIsWrittenThreadsNameThemselvesAndTheirLinesGoTogether) {
    // Facility syslog goes to the target that can be held and user to an ordinary one, so the test
    // decides which line blocks.
    ULog::AddRule("syslog", "*", LogRecorder::kHeldTarget);
    ULog::AddRule("user", "*", "t");
    // Set before the slow thread starts, so its write can't slip through.
    recorder().HoldWrites(true);
    std::thread slow([] { ULog::Log(ULog::kFacilitySyslog, ULog::kLevelInfo, "", "slow"); });
    // From here on a write is known to be in progress, and whatever the other threads do happens
    // during it.
    ASSERT_TRUE(quortest::WaitUntil([&] { return recorder().InHeldWrite(); }));
    std::atomic<bool> named{false};
    std::thread naming([&] {
        ULog::SetThreadName("namer");
        ULog::ClearThreadName();
        named = true;
    });
    // The wait has a limit and its result is checked after the joins. A name call that blocked
    // would then fail the test instead of hanging it, and no early return leaves running threads
    // behind.
    const bool namedDuringWrite = quortest::WaitUntil([&] { return named.load(); }, std::chrono::seconds(5));
    std::vector<std::thread> waiting;
    for (const char* text : {"a", "b", "c"}) waiting.emplace_back([text] { ULog::LogInfo(text); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // for them to queue
    // Has to come before the joins, because the slow thread can't finish while its write is held.
    recorder().HoldWrites(false);
    slow.join();
    naming.join();
    for (std::thread& thread : waiting) thread.join();
    EXPECT_TRUE(namedDuringWrite);
    const auto records = recorder().Records();
    const auto batches = recorder().Batches();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].message, "slow");
    // Holds the batch numbers of "a", "b" and "c"; the slow line's batch at index 0 is left out.
    std::set<int> theirs(batches.begin() + 1, batches.end());
    // The slow line was already being written when the others queued, so they can't share its
    // batch.
    EXPECT_EQ(theirs.count(batches[0]), 0u);
    // Two batches are allowed because a thread may queue too late for the first. Three would mean
    // that each line was written by itself.
    EXPECT_LE(theirs.size(), 2u);
}

// A posted line keeps its caller waiting for no write: the writer at work
// takes it along, after the line it was writing.
TEST_F(LogTest, APostedLineWaitsForNoWriteAndFollowsTheLineBeingWritten) {
    ULog::AddRule("syslog", "*", LogRecorder::kHeldTarget);
    ULog::AddRule("user", "*", "t");
    recorder().HoldWrites(true);
    std::thread slow([] { ULog::Log(ULog::kFacilitySyslog, ULog::kLevelInfo, "", "slow"); });
    ASSERT_TRUE(quortest::WaitUntil([&] { return recorder().InHeldWrite(); }));
    std::atomic<bool> posted{false};
    // Posts from a thread of its own, so a Post that blocked would show as a flag never set and
    // not stop the test.
    std::thread poster([&] {
        ULog::Post(ULog::kFacilityUser, ULog::kLevelNotice, "", "posted");
        posted = true;
    });
    // Taken while the write is still held, so true means that Post returned without waiting for
    // it.
    const bool returnedDuringWrite = quortest::WaitUntil([&] { return posted.load(); }, std::chrono::seconds(5));
    recorder().HoldWrites(false);
    slow.join();
    poster.join();
    EXPECT_TRUE(returnedDuringWrite);
    const auto records = recorder().Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "slow");
    // Nobody logs after the post, so the line can have reached the sink just through the writer at
    // work or the poster.
    EXPECT_EQ(records[1].message, "posted");
}

// A line posted when nobody writes is written before Post returns; one
// posted behind a waiting caller is written by the time that caller's is.
TEST_F(LogTest, PostedLinesAreWrittenByTheWaitingCallerOrByThePosterItself) {
    ULog::AddRule("syslog", "*", LogRecorder::kHeldTarget);
    ULog::AddRule("user", "*", "t");
    // No write is held yet, so the record can be checked on the very next line.
    ULog::Post(ULog::kFacilityUser, ULog::kLevelNotice, "", "alone");
    EXPECT_EQ(recorder().WithMessage("alone").size(), 1u);
    recorder().HoldWrites(true);
    std::thread slow([] { ULog::Log(ULog::kFacilitySyslog, ULog::kLevelInfo, "", "slow"); });
    ASSERT_TRUE(quortest::WaitUntil([&] { return recorder().InHeldWrite(); }));
    std::thread waiting([] { ULog::LogInfo("waiting"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // for it to queue
    // Called on the test's own thread: if Post waited for the held write, the release below would
    // never be reached.
    ULog::Post(ULog::kFacilityUser, ULog::kLevelNotice, "", "behind");
    recorder().HoldWrites(false);
    slow.join();
    waiting.join();
    const auto records = recorder().Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].message, "slow");
    // Compared as a set, since the pause makes it likely but not certain that the waiting line
    // queued first. Index 0 is "alone" from the start of the test.
    const std::set<std::string> after{records[2].message, records[3].message};
    EXPECT_EQ(after, (std::set<std::string>{"waiting", "behind"}));
}

// A handed line waits even when no one writes: the next call that writes
// takes it along, in its order, and WriteHanded writes it alone.
TEST_F(LogTest, AHandedLineWaitsForTheNextWriteAndKeepsItsPlace) {
    ULog::AddRule("user", "*", "t");
    ULog::Hand(ULog::kFacilityUser, ULog::kLevelNotice, "", "first");
    ULog::Hand(ULog::kFacilityUser, ULog::kLevelNotice, "", "second");
    EXPECT_TRUE(recorder().Records().empty());
    // One ordinary call writes three lines, its own last.
    ULog::LogInfo("third");
    auto records = recorder().Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "first");
    EXPECT_EQ(records[1].message, "second");
    EXPECT_EQ(records[2].message, "third");

    ULog::Hand(ULog::kFacilityUser, ULog::kLevelNotice, "", "alone");
    ULog::WriteHanded();
    EXPECT_EQ(recorder().WithMessage("alone").size(), 1u);
    // Nothing is handed any more, so this call writes nothing and the total stays at 4: three
    // lines from before and "alone".
    ULog::WriteHanded();
    EXPECT_EQ(recorder().Records().size(), 4u);
}

// Checks.

struct CheckCase {
    const char* name;
    // Has the signature of Check, so one loop can call the instance for each exception type.
    void (*check)(std::uint8_t level, const std::string& where, const std::string& what);
    // A reference is enough, because type_info objects live until the program ends.
    const std::type_info& type;
};

// Takes the function and the expected type from the same E, so a table row can't pair them
// wrongly.
template <class E>
CheckCase CaseOf(const char* name) {
    return {name, &Check<E>, typeid(E)};
}

// Every type the program raises through a check. Most are related (four
// derive from logic_error, range_error from runtime_error), so a handler
// for one must never catch a check meant for another.
TEST_F(LogTest, EachCheckLogsItsPlaceThenThrowsExactlyItsOwnType) {
    ULog::AddRule("*", "*", "t");
    const CheckCase cases[] = {
        CaseOf<std::runtime_error>("runtime_error"),
        CaseOf<std::logic_error>("logic_error"),
        CaseOf<std::invalid_argument>("invalid_argument"),
        CaseOf<std::length_error>("length_error"),
        CaseOf<std::out_of_range>("out_of_range"),
        CaseOf<std::range_error>("range_error"),
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        recorder().Clear();
        // CheckLevel(false) stands for a condition that did not fail, so the check neither throws
        // nor logs.
        EXPECT_NO_THROW(c.check(CheckLevel(false), "Unit:1", "fine"));
        EXPECT_TRUE(recorder().Records().empty());
        try {
            c.check(CheckLevel(true), "Unit:42", "what went wrong");
            // Records the failure without leaving the test, so the remaining types are still
            // tried.
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            // The handler catches by base class and would accept a derived type as well. Through a
            // reference, typeid gives the type actually thrown, so an out_of_range check that
            // threw logic_error would be found.
            EXPECT_EQ(std::type_index(typeid(e)), std::type_index(c.type)) << typeid(e).name();
            EXPECT_STREQ(e.what(), "what went wrong");
            // Written before the throw.
            const auto records = recorder().Records();
            // One record from the failed check; the passing one before it added nothing.
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].facility, ULog::kFacilityUser);
            EXPECT_EQ(records[0].level, ULog::kLevelDebug);
            EXPECT_EQ(records[0].source, "Unit:42");
            EXPECT_EQ(records[0].message, "what went wrong");
        }
    }
}

TEST_F(LogTest, FailedCheckIsNotWrittenWhereDebugIsNotRouted) {
    // This rule leaves out debug, the level of a failed check, so the line is dropped while the
    // exception must still be thrown.
    ULog::AddRuleForAllLevels("*", "t");
    EXPECT_THROW(Check<std::runtime_error>(ULog::kLevelDebug, "Unit:1", "x"), std::runtime_error);
    EXPECT_TRUE(recorder().Records().empty());
}

TEST(CheckPlaceTest, UnitNameWithoutFolderOrExtension) {
    // Both kinds of slash end a folder name, and the extension goes too:
    // "C:\src\kernel\Shared.cpp" with 12 becomes "Shared:12".
    EXPECT_EQ(CheckWhere("C:\\src\\kernel\\Shared.cpp", 12), "Shared:12");
    EXPECT_EQ(CheckWhere("/work/platform/win32/Thread.cpp", 7), "Thread:7");
    EXPECT_EQ(CheckWhere("CThread", 19), "CThread:19");
    // QUOR_WHERE takes the line it stands on, so it has to stay directly below this one.
    const int line = __LINE__ + 1;
    EXPECT_EQ(QUOR_WHERE, "LogTest:" + std::to_string(line));
}

TEST(CheckPlaceTest, SystemErrorTextInUnsignedDecimal) {
    EXPECT_EQ(SystemErrorText("CThread:22", 8), "CThread:22: GetLastError() returned 8");
    // With all 32 bits set the value must print as 4294967295; a signed conversion would give -1.
    EXPECT_EQ(SystemErrorText("CEvent:69", 0xFFFFFFFFu),
              "CEvent:69: GetLastError() returned 4294967295");
}

}  // namespace
