/*
 * Exercises the process-wide table of named counts behind UStatistics: how it is read from and
 * saved to Statistics.xml, how counts change, and which notices reach front-end slots. The fixture
 * resets that shared table before a test by loading an empty file inside a temporary current
 * directory. Tests then change counts and compare the value in memory, the bytes on disk, the log
 * and the messages the probe collected. Reading the probe empties it, so a test that counts
 * notices first discards those left by its own preparation.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "kernel/core/Reloader.h"
#include "kernel/text/TimeText.h"
#include "services/Statistics.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

// Each test runs in a fresh base folder of its own, with the table emptied
// but for the date.
class StatisticsTest : public quortest::RecordingLogTest {
protected:
    // A load without the start date sets it, saves the file and sends a notice. The file, the
    // notice and the log lines are therefore dropped after the reset; the held-saves test depends
    // on Statistics.xml being absent at its start.
    void SetUp() override {
        RecordingLogTest::SetUp();
        Write("Statistics.xml", "<vek></vek>\n");
        UStatistics::Load();
        DeleteFileA("Statistics.xml");
        frontEnd_.Take();
        recorder().Clear();
    }
    void Write(const std::string& name, const std::string& bytes) { quortest::WriteFileBytes(name, bytes); }
    std::string Read(const std::string& name) { return quortest::ReadFileBytes(name); }
    bool Exists(const std::string& name) { return quortest::PathExists(folder_.Join(name)); }
    // The "(none)" fallback tells a name missing from the table apart from a stored "0" or empty
    // text.
    std::string Get(const std::string& name) { return UStatistics::GetStatistic(name, "(none)"); }
    // Counts the notices since the last call, because Take() empties the probe. A call whose
    // result is ignored serves as a reset. A notice with a parameter or data is left out of the
    // count.
    std::size_t FrontEndNotices() {
        std::size_t count = 0;
        for (const CSlotMessage& message : frontEnd_.Take())
            if (message.msg == UStatistics::kMsgStatisticsChanged && message.param == 0 && message.data.empty())
                ++count;
        return count;
    }

    // Declaration order matters: inFolder_ is built from folder_'s path and destroyed before it.
    // Windows can't remove a folder that is still a process's current directory.
    quortest::TempFolder folder_;
    quortest::CurrentDirectory inFolder_{folder_.Path()};
    quortest::SlotProbe frontEnd_{kSlotTypeFrontEnd};
};

TEST_F(StatisticsTest, StartKeepsTotalsAndZeroesRunningCounts) {
    Write("Statistics.xml",
          "<vek><statistics total-users=\"12\" user-peak=\"4\" currently-connected-users=\"3\" "
          "current-downloads=\"2\" current-uploads=\"1\" waiting-downloads=\"5\" "
          "statistics-started-on=\"Mon Jan  1 00:00:00 2024\"/></vek>\n");
    // Init zeroes the four running counts, here 3, 2, 1 and 5, but keeps the totals 12 and 4 and
    // the stored start date.
    UStatistics::Init();
    EXPECT_EQ(UStatistics::GetStatistics(),
              (StringMap{{"current-downloads", "0"},
                         {"current-uploads", "0"},
                         {"currently-connected-users", "0"},
                         {"statistics-started-on", "Mon Jan  1 00:00:00 2024"},
                         {"total-users", "12"},
                         {"user-peak", "4"},
                         {"waiting-downloads", "0"}}));
    EXPECT_EQ(UReloadManager::GetReloaders().count("statistic"), 1u);
    // The zeroes must reach the disk too, not just the table in memory.
    EXPECT_NE(Read("Statistics.xml").find("currently-connected-users=\"0\""), std::string::npos);

    // The reloader reads the file again.
    UStatistics::SetStatistic("scripted", "1");
    // This file lacks both "scripted" and the date. A reload replaces the table instead of merging
    // into it, so "scripted" disappears, while the date is set anew.
    Write("Statistics.xml", "<vek><statistics total-users=\"13\"/></vek>\n");
    // The empty argument shows that the reloader takes its values from the file, not from the
    // entries handed to it.
    UReloadManager::GetReloaders().at("statistic")->Reload({});
    EXPECT_EQ(Get("total-users"), "13");
    EXPECT_EQ(Get("scripted"), "(none)");
    EXPECT_NE(Get("statistics-started-on"), "(none)");
}

TEST_F(StatisticsTest, AMissingFileChangesNothing) {
    UStatistics::SetStatistic("kept", "1");
    // SetStatistic has just saved the file, so it must be deleted again for the load to find
    // nothing.
    DeleteFileA("Statistics.xml");
    FrontEndNotices();
    UStatistics::Load();
    EXPECT_EQ(Get("kept"), "1");
    EXPECT_FALSE(Exists("Statistics.xml"));
    EXPECT_EQ(FrontEndNotices(), 0u);
    EXPECT_EQ(recorder().WithMessage("Warning: could load statistics: Couldn't open Statistics.xml").size(), 1u);
}

// A one-digit day stands after two blanks ("Jan  2"), not as "Jan 02".
TEST_F(StatisticsTest, ALoadWithoutTheDateSetsItInTheAsctimeLayout) {
    Write("Statistics.xml", "<vek><statistics total-users=\"1\"/></vek>\n");
    const std::time_t before = std::time(nullptr);
    UStatistics::Load();
    const std::time_t after = std::time(nullptr);
    const std::string date = Get("statistics-started-on");
    bool matched = false;
    // The clock may tick between the two readings, so each second in the range is tried. With
    // before at 100 and after at 101, a date set at 101 matches on the second pass.
    for (std::time_t when = before; when <= after && !matched; ++when) matched = date == LocalTimeText(when);
    EXPECT_TRUE(matched) << date;
    EXPECT_NE(Read("Statistics.xml").find("statistics-started-on=\"" + date + "\""), std::string::npos);
}

TEST_F(StatisticsTest, CountsAreSigned32BitText) {
    EXPECT_EQ(Get("total-downloads"), "(none)");
    EXPECT_EQ(UStatistics::GetStatistic("total-downloads", ""), "");
    EXPECT_EQ(UStatistics::GetStatistics().count("total-downloads"), 0u);  // asking creates nothing
    UStatistics::IncrementStatistic("total-downloads", 3);
    EXPECT_EQ(Get("total-downloads"), "3");

    UStatistics::SetStatistic("n", "0");
    // Counts aren't clamped at zero: 0 less 1 is stored as "-1".
    UStatistics::DecrementStatistic("n", 1);
    EXPECT_EQ(Get("n"), "-1");
    UStatistics::IncrementStatistic("n", 1);
    EXPECT_EQ(Get("n"), "0");
    UStatistics::IncrementStatistic("n", -1);
    EXPECT_EQ(Get("n"), "-1");

    UStatistics::SetStatistic("text", "many");
    // Text that isn't a number counts as 0, so "many" plus 2 becomes "2".
    UStatistics::IncrementStatistic("text", 2);
    EXPECT_EQ(Get("text"), "2");
    UStatistics::SetStatistic("top", "2147483647");
    // Overflow wraps round: 2147483647 plus 1 gives -2147483648.
    UStatistics::IncrementStatistic("top", 1);
    EXPECT_EQ(Get("top"), "-2147483648");
    // The lowest int is written as a subtraction because 2147483648 doesn't fit an int literal.
    // Taking -2147483648 from itself gives 0.
    UStatistics::DecrementStatistic("top", -2147483647 - 1);
    EXPECT_EQ(Get("top"), "0");
}

TEST_F(StatisticsTest, ALoginRaisesThePeakByOne) {
    UStatistics::UserConnected();
    EXPECT_EQ(Get("currently-connected-users"), "1");
    EXPECT_EQ(Get("total-users"), "1");
    EXPECT_EQ(Get("user-peak"), "1");
    UStatistics::SetStatistic("currently-connected-users", "5");
    UStatistics::SetStatistic("user-peak", "2");
    // The peak moves by one step and isn't set to the current count: with 6 users now connected, a
    // peak of 2 becomes 3.
    UStatistics::UserConnected();
    EXPECT_EQ(Get("currently-connected-users"), "6");
    EXPECT_EQ(Get("user-peak"), "3");
    EXPECT_EQ(Get("total-users"), "2");
    // The next login makes 7 users, below the peak of 9, so the peak stays.
    UStatistics::SetStatistic("user-peak", "9");
    UStatistics::UserConnected();
    EXPECT_EQ(Get("user-peak"), "9");
}

TEST_F(StatisticsTest, EachChangeRewritesTheFileAndTellsTheFrontEnd) {
    UStatistics::Load();  // no file: nothing
    UStatistics::SetStatistic("odd", "a&b\"c<d");
    EXPECT_EQ(FrontEndNotices(), 1u);
    const std::string date = Get("statistics-started-on");
    // The comparison is byte for byte: attributes in name order, CRLF line ends, and &, the quote
    // and < escaped.
    EXPECT_EQ(Read("Statistics.xml"),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<vek>\r\n"
              "\t<statistics odd=\"a&amp;b&quot;c&lt;d\" statistics-started-on=\"" +
                  date + "\">\r\n\t</statistics>\r\n</vek>\r\n");
    // A save goes through a temporary file, which must be gone once it succeeds.
    EXPECT_FALSE(Exists("Statistics.xml.tmp"));

    const std::string file = Read("Statistics.xml");
    UStatistics::SetStatistic("odd", "changed");
    // Puts the earlier file back, so the load has to undo "changed" and turn the escapes back into
    // plain characters.
    Write("Statistics.xml", file);
    FrontEndNotices();
    UStatistics::Load();
    EXPECT_EQ(Get("odd"), "a&b\"c<d");
    EXPECT_EQ(FrontEndNotices(), 1u);  // the load saves
}

// Held saves: the changes count at once, the file is written once, when
// the outermost holder goes; another thread's saves are not held.
TEST_F(StatisticsTest, SavesHeldOnAThreadAreWrittenOnceWhenTheOutermostHolderGoes) {
    {
        const UStatistics::CHeldSaves outer;
        UStatistics::UserConnected();
        {
            const UStatistics::CHeldSaves inner;
            UStatistics::IncrementStatistic("total-downloads", 2);
        }
        EXPECT_EQ(Get("currently-connected-users"), "1");
        EXPECT_EQ(Get("total-downloads"), "2");
        EXPECT_FALSE(Exists("Statistics.xml"));
        EXPECT_EQ(FrontEndNotices(), 0u);

        // The hold belongs to the thread that made it, so this save is written at once.
        std::thread([] { UStatistics::IncrementStatistic("total-uploads", 1); }).join();
        EXPECT_NE(Read("Statistics.xml").find("total-uploads=\"1\""), std::string::npos);
        EXPECT_EQ(FrontEndNotices(), 1u);
        // With the file gone, the one read after the block can only come from the outer holder's
        // end.
        DeleteFileA("Statistics.xml");
    }
    const std::string file = Read("Statistics.xml");
    EXPECT_NE(file.find("currently-connected-users=\"1\""), std::string::npos);
    EXPECT_NE(file.find("total-downloads=\"2\""), std::string::npos);
    EXPECT_EQ(FrontEndNotices(), 1u);

    { const UStatistics::CHeldSaves nothingAsked; }
    // A holder under which nothing changed writes nothing and sends no notice.
    EXPECT_EQ(FrontEndNotices(), 0u);
}

// However the saves of many threads come in, the file ends with the last
// count, never with an older copy written after a newer one.
TEST_F(StatisticsTest, ConcurrentChangesLeaveTheLatestTableInTheFile) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 15;
    // A wrong order of writes shows only under some timings, so the race is run three times. Each
    // run must end at 6 * 15 = 90.
    for (int run = 0; run < 3; ++run) {
        UStatistics::SetStatistic("total-downloads", "0");
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([] {
                for (int n = 0; n < kRounds; ++n) UStatistics::IncrementStatistic("total-downloads", 1);
            });
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(Get("total-downloads"), ToString(kThreads * kRounds));
        EXPECT_NE(Read("Statistics.xml").find("total-downloads=\"" + ToString(kThreads * kRounds) + "\""),
                  std::string::npos)
            << "run " << run;
    }
}

TEST_F(StatisticsTest, AFailedWriteIsReportedAndKeepsTheOldFile) {
    UStatistics::SetStatistic("total-users", "7");
    const std::string saved = Read("Statistics.xml");
    FrontEndNotices();
    ASSERT_TRUE(CreateDirectoryA("Statistics.xml.tmp", nullptr));  // can't be opened as a file
    UStatistics::SetStatistic("total-users", "8");
    // The save fails at the temporary file, before the old one is touched.
    EXPECT_EQ(Read("Statistics.xml"), saved);
    EXPECT_EQ(recorder().WithMessage("Warning: couldn't save statistics: couldn't open Statistics.xml.tmp").size(),
              1u);
    // The notice goes out even though the save failed.
    EXPECT_EQ(FrontEndNotices(), 1u);
    RemoveDirectoryA("Statistics.xml.tmp");
}

TEST_F(StatisticsTest, AFileThatCannotBeParsedIsKeptAsideNotWrittenOver) {
    const std::string broken = "<vek><statistics total-users=\"41\" user-peak=\"9\"\n";
    UStatistics::SetStatistic("in-memory", "1");
    Write("Statistics.xml", broken);
    FrontEndNotices();
    UStatistics::Load();
    EXPECT_EQ(Read("Statistics.xml.bad"), broken);
    EXPECT_FALSE(Exists("Statistics.xml"));
    EXPECT_EQ(Get("in-memory"), "1");  // the table stays as it was
    EXPECT_EQ(FrontEndNotices(), 0u);
    EXPECT_EQ(recorder()
                  .WithMessage("Warning: Statistics.xml could not be read and was kept as Statistics.xml.bad")
                  .size(),
              1u);

    // The next save makes a new Statistics.xml from the table in memory and leaves the copy set
    // aside alone.
    UStatistics::UserConnected();
    EXPECT_EQ(Read("Statistics.xml.bad"), broken);
    EXPECT_NE(Read("Statistics.xml").find("in-memory=\"1\""), std::string::npos);
}

}  // namespace
