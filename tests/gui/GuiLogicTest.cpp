/*
 * Checks the front end's decisions as plain calls, with no window, registry or second thread: what
 * to append to the log control, when to tell its reader, which titles and statistic texts to show,
 * which links to open and how window placements are loaded and saved. Table tests build a fresh
 * object for each case, so no state leaks between rows. The placement tests hand LoadPlacements
 * and SavePlacements a map-backed store and fake windows, then look at what those recorded.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gui/GuiState.h"
#include "gui/LogLineQueue.h"
#include "gui/ShellOpen.h"
#include "gui/StatFieldTexts.h"
#include "gui/StatWindow.h"
#include "gui/WindowPlacements.h"

namespace {

using namespace UGUIWin32;

// The length is what the control holds before the append, and the new line's own size plays no
// part: at 32768 the 37-character line and its separator are still added, although the result lies
// past the threshold.
TEST(LogAppendRuleTest, SeparatorAndClearingThreshold) {
    const std::string line = "Dec 14 16:39:41 kernel.info kernel: x";
    struct Case {
        std::size_t length;
        bool emptyFirst;
        std::string text;
    } cases[] = {
        {0, false, line},               // first line of a fresh control
        {1, false, "\n" + line},
        {32767, false, "\n" + line},
        {32768, false, "\n" + line},    // exactly at the threshold: kept
        {32769, true, line},            // past it: emptied, then a first line
        {1u << 20, true, line},
    };
    for (const Case& c : cases) {
        const CLogAppend append = PlanLogAppend(c.length, line);
        EXPECT_EQ(c.emptyFirst, append.emptyFirst) << c.length;
        EXPECT_EQ(c.text, append.text) << c.length;
    }
}

// Push answers true when the caller has to tell the reader that lines are waiting. After that it
// answers false until TakeAll empties the queue or TellingFailed withdraws the telling, so a burst
// of lines costs one message.
TEST(LogLineQueueTest, TellsOnceUntilTakenAndKeepsOrder) {
    CLogLineQueue queue;
    EXPECT_TRUE(queue.Push("a"));
    EXPECT_FALSE(queue.Push("b"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), queue.TakeAll());
    EXPECT_TRUE(queue.Push("c"));
    // A post that could not be made: the next line tells again.
    queue.TellingFailed();
    EXPECT_TRUE(queue.Push("d"));
    EXPECT_EQ((std::vector<std::string>{"c", "d"}), queue.TakeAll());
    EXPECT_TRUE(queue.TakeAll().empty());
}

TEST(TitleTest, NameAndStateText) {
    EXPECT_EQ("Quor Server: Starting Up", BuildTitle("", EGUIState::kStartingUp));
    EXPECT_EQ("Quor Server: Running", BuildTitle("", EGUIState::kRunning));
    EXPECT_EQ("My server: Cleaning Up", BuildTitle("My server", EGUIState::kCleaningUp));
    EXPECT_EQ("My server: Dead", BuildTitle("My server", EGUIState::kDead));
}

// A tick counts only while starting up: it moves to running once, then reports no change, and it
// cannot undo a quit or the kernel's end. In the last row the kernel has already ended, so the
// quit answers false, yet the state still goes on from dead to cleaning up.
TEST(GUIStateMachineTest, TimerQuitAndDead) {
    enum Event { kTick, kQuit, kKernelEnded };
    struct Case {
        std::vector<Event> events;
        EGUIState state;
        std::vector<bool> results;  // per event: tick changed, quit asks the kernel
    } cases[] = {
        {{kTick}, EGUIState::kRunning, {true}},
        {{kTick, kTick}, EGUIState::kRunning, {true, false}},
        {{kQuit, kTick}, EGUIState::kCleaningUp, {true, false}},
        {{kTick, kQuit, kQuit}, EGUIState::kCleaningUp, {true, true, true}},
        {{kKernelEnded, kTick}, EGUIState::kDead, {false, false}},
        {{kTick, kKernelEnded, kQuit}, EGUIState::kCleaningUp, {true, false, false}},
    };
    for (const Case& c : cases) {
        CGUIStateMachine machine;
        machine.SetTitleName("S");
        std::vector<bool> results;
        for (const Event event : c.events) {
            switch (event) {
                case kTick: results.push_back(machine.OnStartupTick()); break;
                case kQuit:
                    results.push_back(machine.OnQuitRequest());
                    machine.SetQuitRequested();
                    break;
                case kKernelEnded:
                    machine.OnKernelEnded();
                    // No result is taken from OnKernelEnded; the false keeps one entry per event
                    // so that both vectors line up.
                    results.push_back(false);
                    break;
            }
        }
        EXPECT_EQ(c.state, machine.GetState());
        EXPECT_EQ(c.results, results);
        EXPECT_EQ(BuildTitle("S", c.state), machine.Title());
    }
}

// Leading blanks are skipped, reading stops at the first character that is no digit, and text
// without digits gives 0: "7x" becomes 7 and "abc" becomes 0. Both ends of the signed 32-bit range
// must come through unchanged.
TEST(StatisticsTest, FieldTextsAreSigned32BitNumbers) {
    const StringMap statistics = {
        {"total-users", "abc"},        {"user-peak", " 12"},   {"currently-connected-users", "-3"},
        {"total-downloads", "7x"},     {"current-downloads", "2147483647"},
        {"waiting-downloads", ""},     {"total-uploads", "-2147483648"},
    };
    const std::map<std::string, std::string> expected = {
        {"total-users", "0"},         {"user-peak", "12"},          {"currently-connected-users", "-3"},
        {"total-downloads", "7"},     {"current-downloads", "2147483647"},
        {"waiting-downloads", "0"},   {"total-uploads", "-2147483648"},
        {"current-uploads", "0"},  // missing
    };
    for (const auto& entry : expected)
        EXPECT_EQ(entry.second, StatisticFieldText(statistics, entry.first)) << entry.first;
}

// The position in kStatFields is also the field number that CStatFieldTexts reports, so reordering
// the table changes the numbers expected in the next test. The control ids do not ascend.
TEST(StatisticsTest, FieldsInRefreshOrder) {
    std::vector<std::pair<int, std::string>> fields;
    for (const CStatField& field : kStatFields) fields.emplace_back(field.id, field.statistic);
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{
                  {1001, "total-users"}, {1002, "user-peak"}, {1000, "currently-connected-users"},
                  {1004, "total-downloads"}, {1003, "current-downloads"},
                  {1005, "waiting-downloads"}, {1007, "total-uploads"}, {1006, "current-uploads"}}),
              fields);
}

// Fields are set only when their text changes; one that could not be set
// stays due.
TEST(StatisticsTest, ARefreshSetsOnlyTheFieldsThatChange) {
    using Changes = std::vector<std::pair<std::size_t, std::string>>;
    auto changes = [](const CStatFieldTexts& texts, const StringMap& statistics) {
        Changes result;
        for (const auto& change : texts.Changes(statistics)) result.emplace_back(change.field, change.text);
        return result;
    };
    auto showAll = [](CStatFieldTexts& texts, const StringMap& statistics) {
        for (const auto& change : texts.Changes(statistics)) texts.Shown(change);
    };
    CStatFieldTexts texts;
    // Before the first refresh every field is due, "0" included.
    EXPECT_EQ((Changes{{0, "5"}, {1, "2"}, {2, "1"}, {3, "0"}, {4, "0"}, {5, "0"}, {6, "0"}, {7, "0"}}),
              changes(texts, {{"total-users", "5"}, {"user-peak", "2"}, {"currently-connected-users", "1"}}));
    showAll(texts, {{"total-users", "5"}, {"user-peak", "2"}, {"currently-connected-users", "1"}});
    EXPECT_EQ(Changes{}, changes(texts, {{"total-users", "5"}, {"user-peak", "2"}, {"currently-connected-users", "1"}}));
    // A login: the current and total counts, nothing else; a value that
    // reads as the same number is no change.
    const StringMap login = {{"total-users", "6"}, {"user-peak", "02"}, {"currently-connected-users", "2"},
                             {"current-uploads", "x"}};
    // Field 0 goes from 5 to 6 and field 2 from 1 to 2. "02" still reads as 2 and "x" as 0, the
    // texts already shown, so fields 1 and 7 stay out.
    EXPECT_EQ((Changes{{0, "6"}, {2, "2"}}), changes(texts, login));
    texts.Shown({2, "2"});  // the total's set failed
    EXPECT_EQ((Changes{{0, "6"}}), changes(texts, login));
}

TEST(LinkTest, OnlyWebAddressesOpen) {
    for (const char* yes : {"http://example.com/", "https://example.com/a?b", "HTTP://EXAMPLE.COM"})
        EXPECT_TRUE(IsWebAddress(yes)) << yes;
    for (const char* no : {"file://c:/windows/system32/calc.exe", "\\\\server\\share\\x.exe",
                           "mailto:a@b.c", "ftp://example.com", "http://", "", "www.example.com",
                           "news:comp.lang", " http://example.com"})
        EXPECT_FALSE(IsWebAddress(no)) << no;
}

// Placements over a store and windows of the test's own.
class CFakeStore : public CPlacementStore {
public:
    bool exists = true;
    std::map<std::string, std::string> values;
    int writes = 0;
    // False stands for a missing key, unlike an existing key without values, which gives true and
    // an empty map. Records longer than kPlacementSize are left out here while shorter ones go
    // through, so refusing a short record is up to LoadPlacements.
    bool ReadAll(std::map<std::string, std::string>& out) override {
        if (!exists) return false;
        for (const auto& value : values)
            if (value.second.size() <= kPlacementSize) out.insert(value);
        return true;
    }
    void WriteAll(const std::map<std::string, std::string>& in) override {
        ++writes;
        for (const auto& value : in) values[value.first] = value.second;
    }
};

class CFakeWindow : public CPlacedWindow {
public:
    WINDOWPLACEMENT placement{};
    bool placed = false;
    // -1 means Show was not called; the SW_ commands start at 0.
    int shownWith = -1;
    bool visible = false;
    bool minimised = false;
    bool readable = true;
    bool GetPlacement(WINDOWPLACEMENT& out) override {
        if (!readable) return false;
        out = placement;
        return true;
    }
    void SetPlacement(const WINDOWPLACEMENT& in) override {
        placement = in;
        placed = true;
    }
    void Show(int command) override { shownWith = command; }
    bool IsVisible() override { return visible; }
    bool IsMinimised() override { return minimised; }
};

// The left edge tells the records apart, so a test can see which window got which one. The string
// takes an explicit size because the structure contains zero bytes, which would end a C string
// early.
std::string Record(UINT showCommand, LONG left) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    placement.showCmd = showCommand;
    placement.rcNormalPosition = {left, 20, left + 300, 220};
    return std::string(reinterpret_cast<const char*>(&placement), sizeof placement);
}

struct CWindows {
    CFakeWindow main, log, stat;
};

// A window with a usable record is placed and gets no Show, as the record carries its own show
// command. Without one, the main window falls back to the start command, the log window is left
// alone, and the statistics window is shown only when the key itself is missing.
TEST(PlacementsTest, LoadRules) {
    struct Case {
        const char* what;
        bool keyExists;
        std::map<std::string, std::string> values;
        int mainShown, logShown, statShown;  // -1: not shown by command
        bool mainPlaced, logPlaced, statPlaced;
    } cases[] = {
        {"no key: first run", false, {}, SW_SHOWNORMAL, -1, SW_SHOWNORMAL, false, false, false},
        {"key without values", true, {}, SW_SHOWNORMAL, -1, -1, false, false, false},
        {"all three",
         true,
         {{"LogoWindow", Record(SW_SHOWNORMAL, 1)}, {"LogWindow", Record(SW_SHOWNORMAL, 2)},
          {"StatWindow", Record(SW_HIDE, 3)}},
         -1, -1, -1, true, true, true},
        {"no StatWindow",
         true,
         {{"LogoWindow", Record(SW_SHOWNORMAL, 1)}, {"LogWindow", Record(SW_HIDE, 2)}},
         -1, -1, -1, true, true, false},
        {"a 40-byte LogoWindow",
         true,
         {{"LogoWindow", Record(SW_SHOWNORMAL, 1).substr(0, 40)},
          {"StatWindow", Record(SW_SHOWNORMAL, 3)}},
         SW_SHOWNORMAL, -1, -1, false, false, true},
        {"a 48-byte LogWindow",
         true,
         {{"LogWindow", Record(SW_SHOWNORMAL, 2) + "more"}},
         SW_SHOWNORMAL, -1, -1, false, false, false},
    };
    for (const Case& c : cases) {
        CFakeStore store;
        store.exists = c.keyExists;
        store.values = c.values;
        CWindows w;
        LoadPlacements(store, w.main, w.log, w.stat, SW_SHOWNORMAL);
        EXPECT_EQ(c.mainShown, w.main.shownWith) << c.what;
        EXPECT_EQ(c.logShown, w.log.shownWith) << c.what;
        EXPECT_EQ(c.statShown, w.stat.shownWith) << c.what;
        EXPECT_EQ(c.mainPlaced, w.main.placed) << c.what;
        EXPECT_EQ(c.logPlaced, w.log.placed) << c.what;
        EXPECT_EQ(c.statPlaced, w.stat.placed) << c.what;
        // Left edge 2 is the mark Record put in the LogWindow value, so this catches a record
        // handed to the wrong window.
        if (c.logPlaced) {
            EXPECT_EQ(2, w.log.placement.rcNormalPosition.left) << c.what;
        }
        EXPECT_EQ(0, store.writes) << c.what;
    }
}

UINT ShowCommandOf(const std::string& record) {
    WINDOWPLACEMENT placement;
    EXPECT_EQ(kPlacementSize, record.size());
    std::memcpy(&placement, record.data(), sizeof placement);
    return placement.showCmd;
}

// A window that is neither visible nor minimised is saved with show command 0, whatever its
// placement says. The minimised state counts separately because the main window here has visible
// false and must still keep SW_SHOWMINIMIZED.
TEST(PlacementsTest, SaveWritesAllThreeHiddenAsZeroMinimisedKept) {
    CFakeStore store;
    CWindows w;
    w.main.placement = {sizeof(WINDOWPLACEMENT), 0, SW_SHOWMINIMIZED, {}, {}, {1, 2, 3, 4}};
    w.main.minimised = true;  // minimised windows are not visible here
    w.log.placement = {sizeof(WINDOWPLACEMENT), 0, SW_SHOWNORMAL, {}, {}, {5, 6, 7, 8}};
    w.log.visible = true;
    w.stat.placement = {sizeof(WINDOWPLACEMENT), 0, SW_SHOWNORMAL, {}, {}, {9, 10, 11, 12}};
    SavePlacements(store, w.main, w.log, w.stat);
    // Has to stop the test on a wrong count: the lookups below use operator[], which would add an
    // empty record for a missing name.
    ASSERT_EQ(3u, store.values.size());
    EXPECT_EQ(static_cast<UINT>(SW_SHOWMINIMIZED), ShowCommandOf(store.values["LogoWindow"]));
    EXPECT_EQ(static_cast<UINT>(SW_SHOWNORMAL), ShowCommandOf(store.values["LogWindow"]));
    // Closed by its own button: hidden, so saved as 0.
    EXPECT_EQ(0u, ShowCommandOf(store.values["StatWindow"]));
    // The first field is the structure's length, 44 or 0x2c, stored low byte first; the explicit 4
    // keeps the zero bytes in the string.
    for (const auto& value : store.values)
        EXPECT_EQ(std::string("\x2c\0\0\0", 4), value.second.substr(0, 4)) << value.first;

    // A window whose placement cannot be read is left out.
    CFakeStore second;
    w.log.readable = false;
    SavePlacements(second, w.main, w.log, w.stat);
    EXPECT_EQ(0u, second.values.count("LogWindow"));
    EXPECT_EQ(2u, second.values.size());
}

}  // namespace
