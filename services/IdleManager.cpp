#include "services/IdleManager.h"

#include "kernel/core/Options.h"
#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/Platform.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/StringUtils.h"
#include "platform/win32/CriticalSection.h"
#include "services/Userlist.h"

namespace UIdleManager {
namespace {

const char* const kAwayDelayOption = "away-delay";
const char* const kDefaultAwayDelay = "300";
constexpr std::uint32_t kSweepSeconds = 60;

struct State {
    CCriticalSection lock;  // the delay only; never held with UUserlist::gLock
    std::int32_t awayDelay = 300;
};

State& GetState() {
    static CProcessLifetime<State> state;
    return *state;
}

void SetAwayDelay(std::int32_t delay) {
    State& state = GetState();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    state.awayDelay = delay;
}

void RunIdleThread() {
    ULog::SetThreadName("idle");
    for (;;) {
        UPlatform::Sleep(kSweepSeconds);
        UpdateAllAwayStates();
    }
}

}  // namespace

void Init() { UPlatform::StartThread(&RunIdleThread); }

void ReadOptions() {
    // Asked without the delay's lock: the option's hook may run on the
    // kernel thread, which must never wait for a lock held here.
    const std::string text = UOptionsManager::GetOption(kAwayDelayOption, kDefaultAwayDelay);
    const std::int32_t delay = static_cast<std::int32_t>(StringTo<long>(text));
    if (delay < 0) {
        ULog::LogMessage(ULog::kLevelWarning, "Ignoring the negative away-delay " + text + ", keeping " +
                                                  ToString(GetAwayDelay()) + " seconds");
    } else {
        SetAwayDelay(delay);
    }
    UpdateAllAwayStates();
}

std::int32_t GetAwayDelay() {
    State& state = GetState();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    return state.awayDelay;
}

std::int64_t GetClockSeconds() { return static_cast<std::int64_t>(UPlatform::GetMilliseconds() / 1000); }

void NoteActivity(std::uint32_t slotID) {
    // A user who is not away only has the time noted, told to nobody:
    // without the users lock, which every active user asked for each second.
    if (UUserlist::MergeUserAttributesIf(slotID, {{UUserlist::kAwayTime, ToString(GetClockSeconds())}}, false,
                                         [](const UUserlist::CUser& user) {
                                             return !StringTo<bool>(user.GetAttribute(UUserlist::kAwayState));
                                         }))
        return;
    const std::int32_t delay = GetAwayDelay();
    // A thousand users back at once each tell every other user.
    const UUserlist::CAnnouncingLock lock(__FILE__, __LINE__);
    const std::int64_t now = GetClockSeconds();
    UUserlist::MergeUserAttributes(slotID, {{UUserlist::kAwayTime, ToString(now)}}, false);
    UpdateAwayState(now, delay, slotID);
}

void UpdateAwayState(std::int64_t now, std::int32_t delay, std::uint32_t slotID) {
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    if (!UUserlist::HasAttribute(slotID, UUserlist::kAwayTime)) return;
    const std::string lastNoted = UUserlist::GetAttribute(slotID, UUserlist::kAwayTime);
    const std::int64_t lastActivity = StringTo<long long>(lastNoted);
    const bool wasAway = StringTo<bool>(UUserlist::GetAttribute(slotID, UUserlist::kAwayState));
    const bool away = now - lastActivity > delay;
    if (away == wasAway) return;
    // Activity noted meanwhile, without the users lock, keeps the user here.
    const bool changed = UUserlist::MergeUserAttributesIf(
        slotID, {{UUserlist::kAwayState, away ? "1" : "0"}}, true,
        [&](const UUserlist::CUser& user) { return user.GetAttribute(UUserlist::kAwayTime) == lastNoted; });
    if (!changed) return;
    USlotManager::BroadcastMessageToType(UUserlist::kSlotTypeLoggedIn,
                                         CSlotMessage(kMsgAwayChange, slotID, UUserlist::GetUser(slotID).Describe()),
                                         CSlot::EUrgency::kMayWait);
}

void UpdateAllAwayStates() {
    const std::int32_t delay = GetAwayDelay();
    // Each user gone away is told to every other: one wake each after the
    // sweep, not one for each change.
    const UUserlist::CAnnouncingLock lock(__FILE__, __LINE__);
    const std::int64_t now = GetClockSeconds();
    for (const std::uint32_t slotID : UUserlist::GetUserIDList()) UpdateAwayState(now, delay, slotID);
}

}  // namespace UIdleManager
