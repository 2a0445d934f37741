#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <utility>

// The logging core: routes each message by facility and level to the targets
// of the routing rules and hands each copy to the one sink.
namespace ULog {

// Facility numbers (index into the facility name table).
enum : std::uint8_t {
    kFacilityKernel = 0,
    kFacilitySyslog = 12,
    kFacilityUser = 13,
    kFacilityDownload = 19,
    kFacilityUpload = 20,
    kFacilityConnect = 21,
    kFacilityAccountChange = 22,
};

// Level numbers (index into the level name table).
enum : std::uint8_t {
    kLevelNone = 0,
    kLevelEmerg = 1,
    kLevelAlert = 2,
    kLevelCrit = 3,
    kLevelErr = 4,
    kLevelWarning = 5,
    kLevelNotice = 6,
    kLevelInfo = 7,
    kLevelDebug = 8,
};

// The output object. Constructing one makes it the process-wide sink; it is
// never removed and must outlive every thread that logs.
class LogImpl {
public:
    LogImpl();
    virtual ~LogImpl();
    // One call at a time, in the order the lines were logged. The lines
    // logged while others are written come together, between one
    // BeginLines and its EndLines; a sink may hold back what it writes to
    // a target until EndLines, which must not fail.
    virtual void Write(std::uint8_t facility, std::uint8_t level, const std::string& target,
                       const std::string& source, const std::string& message) = 0;
    virtual void BeginLines();
    virtual void EndLines();
};

void Log(std::uint8_t facility, std::uint8_t level, const std::string& source,
         const std::string& message);
// As Log, but returns without waiting while another thread writes: that
// writer, or a caller waiting behind it, writes these lines in their turn.
// A failure of the sink is not reported. For threads whose every wait
// holds up others, such as a listener between two accepts.
void Post(std::uint8_t facility, std::uint8_t level, const std::string& source, const std::string& message);
// As Post, but never writes, not even when no one else does: the next call
// that writes takes these lines along, and every thread body (CThread)
// writes them as it starts. For a thread that starts another right after,
// such as a listener the thread of the connection it accepted; where it
// starts none, it calls WriteHanded itself.
void Hand(std::uint8_t facility, std::uint8_t level, const std::string& source, const std::string& message);
// Writes what Post and Hand left queued, unless another thread writes now
// or will: then that thread does. A failure of the sink is not reported.
void WriteHanded();
// True when a message at this level would be neither written nor counted
// now, so a caller may skip making its text; the rules may change at any
// moment after.
bool Discards(std::uint8_t level);
void LogUser(std::uint8_t level, const std::string& source, const std::string& message);
void LogMessage(std::uint8_t level, const std::string& message);
void LogInfo(const std::string& message);

std::pair<std::string, std::string> GetFacilityAndLevelNames(std::uint8_t facility,
                                                             std::uint8_t level);
std::pair<std::uint8_t, std::uint8_t> GetFacilityAndLevelNumbers(const std::string& facility,
                                                                 const std::string& level);

void SetThreadName(const std::string& name);
void SetThreadName(std::uint32_t threadID, const std::string& name);
void ClearThreadName();
void ClearThreadName(std::uint32_t threadID);

// Routing rules; Init adds ("*", "*") -> "/dev/stderr".
void Init();
// A facility or level of "*" matches all; other names match only exactly.
void AddRule(const std::string& facility, const std::string& level, const std::string& target);
// The seven levels "emerg" to "info" (what "%" stands for), not "debug".
void AddRuleForAllLevels(const std::string& facility, const std::string& target);
// Empties the rule table: nothing is written until rules are added again.
void ClearRules();

struct CRule {
    std::string facility;
    std::string level;  // "%" stands for "emerg" to "info"
    std::string target;
};
// Replaces the whole table at once: no line is routed by half of each.
void SetRules(const std::vector<CRule>& rules);

}  // namespace ULog
