#pragma once

// The server statistics that the transfer registry and the download queue
// move. The statistics live above this library and install themselves at
// start-up; until then changes go nowhere.

#include <cstdint>
#include <string>

namespace UNS {

inline constexpr char kStatCurrentDownloads[] = "current-downloads";
inline constexpr char kStatCurrentUploads[] = "current-uploads";
inline constexpr char kStatTotalDownloads[] = "total-downloads";
inline constexpr char kStatTotalUploads[] = "total-uploads";
inline constexpr char kStatWaitingDownloads[] = "waiting-downloads";

class CTransferStatistics {
public:
    virtual ~CTransferStatistics() = default;
    // Any thread; never called with a lock of the registry or queue held.
    virtual void Increment(const std::string& name, std::int32_t amount) = 0;
    virtual void Decrement(const std::string& name, std::int32_t amount) = 0;
};

// nullptr puts back the stand-in that counts nothing. The statistics must
// outlive every later call.
void InstallTransferStatistics(CTransferStatistics* statistics);

// Forward to the installed statistics; what they throw is dropped, so a
// failed save never undoes the change of a transfer's state.
void IncrementTransferStatistic(const std::string& name, std::int32_t amount = 1);
void DecrementTransferStatistic(const std::string& name, std::int32_t amount = 1);

}  // namespace UNS
