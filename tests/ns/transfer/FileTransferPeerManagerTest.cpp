/*
 * Checks the process-wide registry of running transfers: what a state report does to the records,
 * the counters and the log, how the records read as text, and how progress becomes a percentage. A
 * transfer is known by its user and a number. The first report creates the record, logs a line and
 * raises two counters, later ones overwrite the state, and a done report removes the record and
 * lowers the current counter. The fixture supplies a user with the attributes the log line shows,
 * and clears that user's records after each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ns/transfer/FileTransferPeerManager.h"
#include "tests/ns/support/FakeUserLookup.h"
#include "tests/ns/transfer/TransferTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using UFileTransferPeerManager::kStateDone;
using UFileTransferPeerManager::kStateQueued;
using UFileTransferPeerManager::TransferRecord;

constexpr char kCurrentDownloads[] = "current-downloads";
constexpr char kCurrentUploads[] = "current-uploads";
constexpr char kTotalDownloads[] = "total-downloads";
constexpr char kTotalUploads[] = "total-uploads";

// The registry is process-wide: each test uses users of its own.
class TransferRegistryTest : public quortest::RecordingLogTest {
protected:
    // The three attributes become the first three tab-separated fields of the log line, ahead of
    // the file name.
    void SetUp() override {
        RecordingLogTest::SetUp();
        users_.users[kUser].attributes = {{"ip", "127.0.0.1"}, {"account-name", "guest"}, {"name", "Ann"}};
    }
    // Removes records that a failed assertion may have left behind, since the registry outlives
    // the fixture.
    void TearDown() override {
        UFileTransferPeerManager::RemoveUserTransfers(kUser);
        RecordingLogTest::TearDown();
    }

    // Keeps only lines of the two transfer facilities, so other log output cannot upset the
    // counts.
    std::vector<quortest::LogRecord> TransferLines() const {
        std::vector<quortest::LogRecord> lines;
        for (const quortest::LogRecord& record : quortest::LogRecorder::Get().Records())
            if (record.facility == ULog::kFacilityDownload || record.facility == ULog::kFacilityUpload)
                lines.push_back(record);
        return lines;
    }

    static constexpr std::uint32_t kUser = 7001;
    quortest::FakeUserLookup users_;
    quortest::FakeTransferStatistics statistics_;
};

// Runs the same life of a transfer once per direction. Both use number 5, which works because the
// done report has removed the first record before the second case begins.
TEST_F(TransferRegistryTest, FirstReportLogsAndCountsLaterOnesOverwriteDoneRemoves) {
    struct Case {
        bool isUpload;
        std::uint8_t facility;
        const char* source;
        const char* current;
        const char* total;
    };
    const Case cases[] = {
        {false, ULog::kFacilityDownload, "download", kCurrentDownloads, kTotalDownloads},
        {true, ULog::kFacilityUpload, "upload", kCurrentUploads, kTotalUploads},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Without this the second case would also count the download's line.
        recorder().Clear();
        UFileTransferPeerManager::UpdateTransfer(kUser, 5, {"file.txt", c.isUpload, kStateQueued});
        const std::vector<quortest::LogRecord> lines = TransferLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].facility, c.facility);
        EXPECT_EQ(lines[0].level, ULog::kLevelInfo);
        EXPECT_EQ(lines[0].source, c.source);
        EXPECT_EQ(lines[0].message, "127.0.0.1\tguest\tAnn\tfile.txt");
        EXPECT_EQ(statistics_.Value(c.current), 1);
        EXPECT_EQ(statistics_.Value(c.total), 1);

        // A known record changes its state in place: still one line and unchanged counters.
        UFileTransferPeerManager::UpdateTransfer(kUser, 5, {"file.txt", c.isUpload, 42});
        EXPECT_EQ(TransferLines().size(), 1u);
        EXPECT_EQ(statistics_.Value(c.current), 1);
        EXPECT_EQ(statistics_.Value(c.total), 1);
        const auto transfers = UFileTransferPeerManager::GetTransfers(kUser);
        ASSERT_EQ(transfers.size(), 1u);
        EXPECT_EQ(transfers.at(5).state, 42);

        // Lowers only the current counter; the total counts transfers ever begun and stays at 1.
        UFileTransferPeerManager::UpdateTransfer(kUser, 5, {"file.txt", c.isUpload, kStateDone});
        EXPECT_TRUE(UFileTransferPeerManager::GetTransfers(kUser).empty());
        EXPECT_EQ(statistics_.Value(c.current), 0);
        EXPECT_EQ(statistics_.Value(c.total), 1);

        // A second done report finds nothing to count down.
        UFileTransferPeerManager::UpdateTransfer(kUser, 5, {"file.txt", c.isUpload, kStateDone});
        EXPECT_EQ(statistics_.Value(c.current), 0);
        EXPECT_EQ(TransferLines().size(), 1u);
    }
}

TEST_F(TransferRegistryTest, ARecordIsCountedEvenWhenItsLineCannotBeWritten) {
    // A user unknown to the list gives no line; a sink that throws loses it.
    UFileTransferPeerManager::UpdateTransfer(kUser + 1, 1, {"a", false, kStateQueued});
    EXPECT_TRUE(TransferLines().empty());
    // Clears the existing rules so that the throwing target is what download lines meet.
    ULog::ClearRules();
    ULog::AddRule("download", "*", quortest::LogRecorder::kThrowingTarget);
    UFileTransferPeerManager::UpdateTransfer(kUser, 2, {"b", false, kStateQueued});
    // One record of each user, so 2 in all: neither the unknown user nor the failing sink kept its
    // transfer from being counted.
    EXPECT_EQ(statistics_.Value(kCurrentDownloads), 2);
    EXPECT_EQ(statistics_.Value(kTotalDownloads), 2);
    EXPECT_EQ(UFileTransferPeerManager::GetTransfers(kUser).size(), 1u);
    // TearDown clears only kUser, so the second user's record has to be removed here.
    UFileTransferPeerManager::RemoveUserTransfers(kUser + 1);
}

// The status is padded to eight characters: "(queue) " fills them, "100%" gets four spaces and
// "42%" five. Entries follow each other with no line break, and both headers appear even when the
// user has no transfers.
TEST_F(TransferRegistryTest, DescriptionShowsStatusColumnsUnderTheTwoHeaders) {
    const std::string rule = "--------------------\n";
    EXPECT_EQ(UFileTransferPeerManager::GetTransfersDescription(kUser),
              "Downloads: \n" + rule + "\n\nUploads: \n" + rule);

    UFileTransferPeerManager::UpdateTransfer(kUser, 3, {"movie.mov", false, kStateQueued});
    UFileTransferPeerManager::UpdateTransfer(kUser, 9, {"song.mp3", false, 100});
    UFileTransferPeerManager::UpdateTransfer(kUser, 4, {"notes.txt", true, 42});
    EXPECT_EQ(UFileTransferPeerManager::GetTransfersDescription(kUser),
              "Downloads: \n" + rule + "(queue) movie.mov100%    song.mp3" + "\n\nUploads: \n" + rule +
                  "42%     notes.txt");
}

// Removal lowers each current counter by that user's records, two downloads and one upload, while
// the totals keep 2 and 1.
TEST_F(TransferRegistryTest, AUserWhoLeavesTakesAllCurrentCountsAtOnce) {
    UFileTransferPeerManager::UpdateTransfer(kUser, 1, {"a", false, kStateQueued});
    UFileTransferPeerManager::UpdateTransfer(kUser, 2, {"b", false, 10});
    UFileTransferPeerManager::UpdateTransfer(kUser, 3, {"c", true, 0});
    UFileTransferPeerManager::RemoveUserTransfers(kUser);
    EXPECT_EQ(statistics_.Value(kCurrentDownloads), 0);
    EXPECT_EQ(statistics_.Value(kCurrentUploads), 0);
    EXPECT_EQ(statistics_.Value(kTotalDownloads), 2);
    EXPECT_EQ(statistics_.Value(kTotalUploads), 1);
    EXPECT_TRUE(UFileTransferPeerManager::GetTransfers(kUser).empty());

    // The transfers end later and find nothing of theirs.
    UFileTransferPeerManager::UpdateTransfer(kUser, 2, {"b", false, kStateDone});
    UFileTransferPeerManager::UpdateTransfer(kUser, 3, {"c", true, kStateDone});
    EXPECT_EQ(statistics_.Lowest(kCurrentDownloads), 0);
    EXPECT_EQ(statistics_.Lowest(kCurrentUploads), 0);
}

TEST(TransferProgressTest, PercentOfTheTotalWithoutDividingByAnUnknownSize) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t done;
        std::uint64_t total;
        std::int32_t percent;
    };
    // An unknown total gives 0, fractions are cut off (999 of 1000 is 99.9, so 99) and excess is
    // held at 100. The large values guard against overflow: kMax is odd, so kMax / 2 lies just
    // under half and gives 49, and kMax / 100 + 1 is the smallest value that no longer fits once
    // multiplied by 100.
    const Case cases[] = {
        {0, 0, 0},           {262144, 0, 0},       {0, 1000, 0},      {420, 1000, 42},
        {999, 1000, 99},     {1000, 1000, 100},    {2000, 1000, 100}, {kMax / 2, kMax, 49},
        {kMax - 1, kMax, 99}, {kMax / 100 + 1, kMax / 50, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
        EXPECT_EQ(UFileTransferPeerManager::ProgressPercent(c.done, c.total), c.percent);
    }
}

}  // namespace
