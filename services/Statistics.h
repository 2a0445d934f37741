#pragma once

// The server's statistics: named counters and the date they began, kept in
// memory as text and rewritten to "Statistics.xml" in the base folder on
// every change. Any thread; the statistics lock is never held during file
// work, logging or slot posts.

#include <cstdint>
#include <string>

#include "kernel/core/Reloader.h"
#include "kernel/slots/SlotMessage.h"
#include "kernel/text/StringUtils.h"

namespace UStatistics {

// To every front-end slot after each save: refresh from GetStatistics.
constexpr std::uint32_t kMsgStatisticsChanged = MakeFourCharCode("fstt");

extern const char* const kFileName;
// Where a file that can't be parsed is kept instead of being written over.
extern const char* const kUnreadableFileName;

extern const char* const kCurrentlyConnectedUsers;
extern const char* const kUserPeak;
extern const char* const kTotalUsers;
extern const char* const kTotalDownloads;
extern const char* const kTotalUploads;
extern const char* const kStartedOn;
extern const char* const kCurrentDownloads;
extern const char* const kCurrentUploads;
extern const char* const kWaitingDownloads;

// The reloader "statistic": loads the file again; the configuration is not read.
class CReloadStatistics : public CReloader {
public:
    CReloadStatistics();
    void Reload(const CXMLSimple::Entries& configuration) override;
};

// Creates the reloader, loads, zeroes the running counts and saves; once.
void Init();

std::string GetStatistic(const std::string& name, const std::string& fallback);
StringMap GetStatistics();
StringVector GetStatisticNames();
// Each change saves at once.
void SetStatistic(const std::string& name, const std::string& value);
// A value that is not a number counts as 0; the sum wraps as a signed
// 32-bit number.
void IncrementStatistic(const std::string& name, std::int32_t amount);
void DecrementStatistic(const std::string& name, std::int32_t amount);
// One login: the connected count and the total up by one, the peak raised
// by one when it is below the new count.
void UserConnected();

// Writes the file through "Statistics.xml.tmp", which replaces it in one
// step; a failed write is logged and leaves the old file. The front end is
// told in every case.
void Save();

// While one lives on a thread, the saves asked for on that thread are held,
// and the outermost saves once as it goes. Made before a lock, it saves
// after the lock is released: a login counts under the users lock, and the
// file's open, write and rename there kept every other user waiting.
class CHeldSaves {
public:
    CHeldSaves();
    ~CHeldSaves();
    CHeldSaves(const CHeldSaves&) = delete;
    CHeldSaves& operator=(const CHeldSaves&) = delete;
};
// Replaces the table from the file and saves. A file that can't be read
// leaves table and file as they are; one that can't be parsed is moved to
// kUnreadableFileName so that no save writes over it.
void Load();

}  // namespace UStatistics
