#include <gtest/gtest.h>

#include <tcl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/core/Options.h"
#include "services/IdleManager.h"
#include "services/Userlist.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/services/support/KernelLoop.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/services/support/UsersLockProbe.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

using UUserlist::CUser;

void SetOptions(const CXML::Attributes& options) {
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-options", options);
    UOptionsManager::Reload(configuration);
    UIdleManager::ReadOptions();
}

// A logged-in user on a slot the test owns, with a second logged-in slot
// to see the announcements.
class IdleManagerTest : public quortest::RecordingLogTest {
protected:
    void SetUp() override {
        RecordingLogTest::SetUp();
        UUserlist::InsertUser(user_.ID(), CUser({{"name", "idle"}}, {}));
    }
    void TearDown() override {
        UUserlist::EraseUser(user_.ID());
        SetOptions({});
        RecordingLogTest::TearDown();
    }

    void SetLastActivity(std::int64_t seconds) {
        UUserlist::MergeUserAttributes(user_.ID(), {{"away-time", ToString(seconds)}}, false);
    }
    std::string AwayState() { return UUserlist::GetAttribute(user_.ID(), "away-state"); }
    // The codes seen by the watcher, each with the "away-state" its
    // description carries.
    std::vector<std::pair<std::uint32_t, std::string>> Announcements() {
        std::vector<std::pair<std::uint32_t, std::string>> seen;
        for (const CSlotMessage& message : watcher_.Take()) {
            EXPECT_EQ(message.param, user_.ID());
            seen.emplace_back(message.msg, CUser(message.data).GetAttribute("away-state"));
        }
        return seen;
    }

    quortest::SlotProbe user_{UUserlist::kSlotTypeLoggedIn};
    quortest::SlotProbe watcher_{UUserlist::kSlotTypeLoggedIn};
};

const std::uint32_t kChge = UUserlist::kMsgChange;
const std::uint32_t kAwch = UIdleManager::kMsgAwayChange;

TEST_F(IdleManagerTest, AwayOnlyWhenIdleLongerThanTheDelay) {
    struct Case {
        std::int64_t last, now;
        std::int32_t delay;
        const char* state;
    };
    // Past 32 bits too: the clock is monotonic and 64-bit, never wraps.
    for (const Case& c : {Case{1000, 1300, 300, ""}, Case{1000, 1301, 300, "1"}, Case{1000, 1000, 0, ""},
                          Case{5000000000, 5000000300, 300, ""}, Case{5000000000, 5000000301, 300, "1"}}) {
        UUserlist::MergeUserAttributes(user_.ID(), {{"away-state", "0"}}, false);
        SetLastActivity(c.last);
        UIdleManager::UpdateAwayState(c.now, c.delay, user_.ID());
        EXPECT_EQ(AwayState(), c.state[0] ? c.state : "0") << c.last << " " << c.now;
        watcher_.Take();
    }
}

TEST_F(IdleManagerTest, AChangeIsAnnouncedWithChgeThenAwch) {
    UIdleManager::UpdateAwayState(1000000, 300, user_.ID());  // no activity yet: never away
    EXPECT_EQ(AwayState(), "");
    EXPECT_TRUE(watcher_.Take().empty());

    SetLastActivity(100);
    UIdleManager::UpdateAwayState(1000, 300, user_.ID());
    using Seen = std::vector<std::pair<std::uint32_t, std::string>>;
    EXPECT_EQ(Announcements(), (Seen{{kChge, "1"}, {kAwch, "1"}}));
    UIdleManager::UpdateAwayState(2000, 300, user_.ID());  // still away: nothing new
    EXPECT_TRUE(watcher_.Take().empty());

    UIdleManager::NoteActivity(user_.ID());
    EXPECT_EQ(Announcements(), (Seen{{kChge, "0"}, {kAwch, "0"}}));
    const std::string before = UUserlist::GetAttribute(user_.ID(), "away-time");
    EXPECT_LE(std::llabs(StringTo<long long>(before) - UIdleManager::GetClockSeconds()), 1);
    UIdleManager::NoteActivity(user_.ID());  // present already: nothing
    EXPECT_TRUE(watcher_.Take().empty());
}

TEST_F(IdleManagerTest, ActivityOfANonUserChangesNothing) {
    EXPECT_EQ(quortest::TextOf<std::logic_error>([] { UIdleManager::NoteActivity(0xFFFF0002); }),
              "Can't merge user attributes: no such slot ID");
    EXPECT_TRUE(watcher_.Take().empty());
}

TEST_F(IdleManagerTest, TheDelayComesFromTheOptionsAndRefusesNegativeValues) {
    EXPECT_EQ(UIdleManager::GetAwayDelay(), 300);
    SetOptions({{"away-delay", "5"}});
    EXPECT_EQ(UIdleManager::GetAwayDelay(), 5);
    SetOptions({{"away-delay", "-1"}});
    EXPECT_EQ(UIdleManager::GetAwayDelay(), 5);
    EXPECT_EQ(recorder().WithMessage("Ignoring the negative away-delay -1, keeping 5 seconds").size(), 1u);
    SetOptions({{"away-delay", "soon"}});
    EXPECT_EQ(UIdleManager::GetAwayDelay(), 0);

    // A new delay checks every user at once.
    SetLastActivity(UIdleManager::GetClockSeconds() - 100);
    SetOptions({{"away-delay", "50"}});
    EXPECT_EQ(AwayState(), "1");
    SetOptions({});
    EXPECT_EQ(UIdleManager::GetAwayDelay(), 300);
    EXPECT_EQ(AwayState(), "0");
}

TEST_F(IdleManagerTest, AUserBecomesAwayAfterTheDelayAndBackOnActivity) {
    SetOptions({{"away-delay", "1"}});
    UIdleManager::NoteActivity(user_.ID());
    std::vector<CSlotMessage> seen;
    ASSERT_TRUE(watcher_.WaitFor(kAwch, seen, [] { UIdleManager::UpdateAllAwayStates(); }));
    EXPECT_EQ(quortest::CodesOf(seen), (std::vector<std::uint32_t>{kChge, kAwch}));
    EXPECT_EQ(CUser(seen.back().data).GetAttribute("away-state"), "1");
    UIdleManager::NoteActivity(user_.ID());
    EXPECT_EQ(AwayState(), "0");
}

// An away change reaches every user: waking them all with the users lock
// held kept it for the whole round, a thousand users back at once.
TEST_F(IdleManagerTest, ListenersAreWokenAfterTheUsersLockIsReleased) {
    quortest::UsersLockProbe listener;
    SetLastActivity(UIdleManager::GetClockSeconds() - 1000);
    UIdleManager::UpdateAllAwayStates();
    EXPECT_EQ(AwayState(), "1");
    listener.Drain();
    UIdleManager::NoteActivity(user_.ID());
    EXPECT_EQ(AwayState(), "0");
    EXPECT_EQ(listener.Wakes(), 2) << "one for the sweep, one for the return";
    EXPECT_EQ(listener.UnderTheLock(), 0);
}

// Every active user notes the time once a second: under load hundreds of
// connections queued on the users lock for it. Only a return is announced.
TEST_F(IdleManagerTest, ActivityOfAUserNotAwayIsNotedWithoutTheUsersLock) {
    SetLastActivity(5);
    ASSERT_TRUE(quortest::DoneWhileTheUsersLockIsHeld([this] { UIdleManager::NoteActivity(user_.ID()); }))
        << "the activity waited for the users lock";
    EXPECT_LE(std::llabs(StringTo<long long>(UUserlist::GetAttribute(user_.ID(), "away-time")) -
                         UIdleManager::GetClockSeconds()),
              1);
    EXPECT_TRUE(watcher_.Take().empty());
}

int UserCountCommand(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    Tcl_SetObjResult(interp, Tcl_NewIntObj(static_cast<int>(UUserlist::GetUserNames().size())));
    return TCL_OK;
}

// The options' hook runs on the kernel thread and takes the users lock, as
// the user-list commands of the scripts do, while peer threads change users,
// note activity and check all users, some of them holding the users lock,
// and another thread reads the idle options through that hook.
TEST_F(IdleManagerTest, ScriptHooksOnTheKernelThreadDoNotDeadlockWithUsers) {
    quortest::BecomeKernelThread();
    Tcl_CreateObjCommand(UKernel::GetInterp().GetInterp(), "usercount", &UserCountCommand, nullptr, nullptr);
    UKernel::GetInterp().Eval("proc idlehook {name default} { usercount; return PASS }");
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-options", CXML::Attributes{{"onquery", "idlehook"}, {"away-delay", "0"}});
    UOptionsManager::Reload(configuration);

    constexpr int kRounds = 150;
    const std::uint32_t id = user_.ID();
    quortest::RunWithKernelLoop({
        [] {
            for (int i = 0; i < kRounds; ++i) UIdleManager::ReadOptions();
        },
        [id] {
            for (int i = 0; i < kRounds; ++i) {
                CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
                UIdleManager::NoteActivity(id);
                UUserlist::MergeUserAttributes(id, {{"icon", ToString(i)}}, true);
            }
        },
        [id] {
            for (int i = 0; i < kRounds; ++i) {
                UIdleManager::UpdateAllAwayStates();
                UUserlist::SetUserPrivilegesAndMergeAttributes(id, {}, {{"name", "idle"}});
            }
        },
    });
    UOptionsManager::Reload({});
    watcher_.Take();
}

}  // namespace
