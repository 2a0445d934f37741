/*
 * Runs the user-list script commands against three listed users, Ann, Bob and Cy, and compares the
 * answers with exact text. Effects are then read back from the log recorder, from the messages
 * queued on the users' slots and from the ban list. Reading the log lines or a slot's messages
 * empties them, so a check covers what happened since the last one and the order of the checks
 * matters. The last two tests are about the users lock: that a script body gives it back however
 * it ends, and that commands run under it don't deadlock with commands typed by peers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "commands/Command.h"
#include "commands/CommandManager.h"
#include "kernel/core/Kernel.h"
#include "kernel/log/Log.h"
#include "kernel/net/InternetAddress.h"
#include "services/ACLManager.h"
#include "services/Userlist.h"
#include "tests/services/support/KernelLoop.h"
#include "tests/tcl/ScriptGroupsFixture.h"

namespace {

using quortest::ScriptCase;

class TclCommandsUserlistTest : public quortest::ScriptGroupsTest {
protected:
    // Runs the scripts in order in one interpreter, so a later case sees what an earlier one
    // changed. ErrorOf answers "<no error>" on success, and then the interpreter's result is
    // compared; otherwise the error text is. A case therefore doesn't tell a result from an error
    // with the same words.
    void ExpectCases(const std::vector<ScriptCase>& cases) {
        for (const ScriptCase& c : cases) {
            const std::string got = ErrorOf(c.script);
            EXPECT_EQ(got == "<no error>" ? UKernel::GetInterp().GetStringResult() : got, c.result)
                << c.script;
        }
    }
    // The info lines on facility "kernel", emptied.
    std::vector<std::string> TakeKernelLines() {
        std::vector<std::string> lines;
        for (const quortest::LogRecord& record : recorder().Records())
            if (record.facility == ULog::kFacilityKernel && record.level == ULog::kLevelInfo)
                lines.push_back(record.message);
        // Clears the whole recorder, so records of other facilities and levels are dropped here
        // too, though they aren't returned.
        recorder().Clear();
        return lines;
    }
    // Whether another thread can take the users lock now.
    static bool UsersLockIsFree() {
        std::atomic<bool> taken{false};
        // The probe has to be a second thread: the thread that holds the lock can take it again,
        // as the nested ::vek::lockuserlist case relies on, so a probe from the test's own thread
        // would succeed even with the lock kept.
        std::thread other([&] {
            const CCriticalSectionInt::CLocker locker(UUserlist::gLock, __FILE__, __LINE__);
            taken = true;
        });
        // Waits at most 500 steps of 10 ms, about five seconds, and leaves early once the lock was
        // taken.
        for (int wait = 0; wait < 500 && !taken; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!taken) {
            other.detach();  // stays blocked: the lock was kept
            return false;
        }
        other.join();
        return true;
    }
};

TEST_F(TclCommandsUserlistTest, ReadingUsersAttributesAndPrivileges) {
    const std::string a = Id(0), b = Id(1), c = Id(2);
    // The three values separate having a privilege from granting it: ::vek::haspriv answers 1 for
    // the exact value "yes" and 0 for "Yes", "1" and a missing name. The names come back sorted,
    // "ok one upper", not in the order given here.
    UUserlist::SetUserPrivilegesAndMergeAttributes(ID(1), {{"upper", "Yes"}, {"one", "1"}, {"ok", "yes"}}, {});
    ExpectCases({
        {"::vek::users extra", "Ann Bob Cy"},
        {"::vek::userids", a + " " + b + " " + c},
        {"::vek::userattr " + a, "ip name"},
        {"::vek::userattr " + a + " name", "Ann"},
        {"::vek::userattr " + a + " missing", ""},
        {"::vek::userattr lobby", "Can't get attribute names: no such slot ID"},
        {"::vek::userattr 0 name", "Can't get attribute: no such slot ID"},
        {"::vek::userpriv " + b, "ok one upper"},
        {"::vek::userpriv " + b + " upper", "Yes"},
        {"::vek::userpriv 0", "Can't get privilege names: no such slot ID"},
        {"::vek::userpriv 0 x", "Can't get privilege: no such slot ID"},
        {"::vek::haspriv " + b + " ok extra", "1"},
        {"::vek::haspriv " + b + " upper", "0"},
        {"::vek::haspriv " + b + " one", "0"},
        {"::vek::haspriv " + b + " missing", "0"},
        {"::vek::haspriv 0 ok", "Can't check existence of privilege: no such slot ID"},
        {"::vek::haspriv " + b, "wrong # args: should be \"::vek::haspriv slotid priv\""},
        {"::vek::lockuserlist", "wrong # args: should be \"::vek::lockuserlist body?\""},
    });
}

TEST_F(TclCommandsUserlistTest, DisconnectBanAndSelfQuitLogAndTellTheTarget) {
    const std::string a = Id(0), b = Id(1), c = Id(2);
    // 4000000000 fits an unsigned 32-bit ID but not a signed one, so the sender is refused as an
    // unknown slot and not as a malformed number.
    ExpectCases({
        {"::vek::disconnect 0", "Target does exist"},
        {"::vek::disconnect " + b + " why 4000000000", "Sender does exist"},
        {"::vek::ban 0", "Target does exist"},
        {"::vek::ban " + b + " why 4000000000", "Sender does exist"},
        {"::vek::selfquit 0", "Target does exist"},
    });
    EXPECT_TRUE(TakeKernelLines().empty());
    EXPECT_TRUE(TakeAll().empty()) << "nothing sent after a refusal";

    // Disconnecting and quitting post a message to the target's slot and leave the user listed,
    // which is why the same user can be named twice here and Bob can still be banned further down.
    ExpectCases({
        {"::vek::disconnect " + b, ""},
        {"::vek::disconnect " + b + " {too loud} " + a, ""},
        {"::vek::selfquit " + c, ""},
        {"::vek::selfquit " + c + " bye", ""},
        {"::vek::bcastadminmsg {all hear}", ""},
    });
    EXPECT_EQ(TakeKernelLines(), (std::vector<std::string>{
                                     "User id=" + b + " has been disconnected: (no reason)",
                                     "User id=" + b + " has been disconnected: too loud",
                                     "User id=" + c + " has self quit: (no reason)",
                                     "User id=" + c + " has self quit: bye",
                                     "Broadcast message: all hear"}));
    // Bob's queue holds two "disc" messages and the broadcast. The param carries the sender's ID,
    // or 0 when no sender was given, and the data carries the reason.
    const std::vector<CSlotMessage> toBob = Slot(1).Take();
    ASSERT_EQ(toBob.size(), 3u);
    EXPECT_EQ(FourCharCodeToString(toBob[0].msg), "disc");
    EXPECT_EQ(toBob[0].param, 0u);
    EXPECT_EQ(toBob[1].param, ID(0));
    EXPECT_EQ(toBob[1].data, "too loud");
    EXPECT_EQ(FourCharCodeToString(toBob[2].msg), "bcst");
    const std::vector<CSlotMessage> toCy = Slot(2).Take();
    ASSERT_EQ(toCy.size(), 3u);
    EXPECT_EQ(FourCharCodeToString(toCy[0].msg), "squi");
    EXPECT_EQ(toCy[1].data, "bye");

    const std::uint32_t ip = CInternetAddress("10.9.0.2", 0).GetIPNoBlock();
    EXPECT_EQ(Eval("::vek::ban " + b), "");
    EXPECT_TRUE(UACLManager::IsIPBanned(ip));
    // Lifts the ban once it has been seen, so that the rest runs without it.
    UACLManager::UnbanIP(ip);
    EXPECT_EQ(TakeKernelLines(), (std::vector<std::string>{"User id=" + b + " has been banned: (no reason)"}));
    // A ban reaches its target with the same "disc" code as a disconnect, with param 0 for no
    // sender.
    const std::vector<CSlotMessage> banned = Slot(1).Take();
    ASSERT_EQ(banned.size(), 1u);
    EXPECT_EQ(FourCharCodeToString(banned[0].msg), "disc");
    EXPECT_EQ(banned[0].param, 0u);
}

// An address that can't be banned fails the ban first: nothing is
// logged or sent, and the user stays listed.
TEST_F(TclCommandsUserlistTest, ABanOfAUserWithoutADottedQuadFailsFirst) {
    const std::string b = Id(1);
    // Replaces the dotted quad by a host name, which would have to be resolved before it could be
    // banned. Bob's queue isn't emptied afterwards, so the check below also requires that this
    // merge posts nothing to him.
    UUserlist::MergeUserAttributes(ID(1), {{"ip", "bob.example.com"}}, false);
    TakeKernelLines();
    EXPECT_EQ(ErrorOf("::vek::ban " + b + " spam"),
              "IP is not known and resolver is not given permission to block right now");
    EXPECT_TRUE(TakeKernelLines().empty());
    EXPECT_TRUE(Slot(1).Take().empty());
    // lsearch answers -1 for a missing element, so any other index means that Bob is still listed.
    EXPECT_NE(Eval("lsearch -exact [::vek::userids] " + b), "-1");
}

TEST_F(TclCommandsUserlistTest, NameProtocolAndIcon) {
    const std::string a = Id(0);
    // An icon is read as a leading number and kept if it fits a signed 16-bit value, else stored
    // as 0: " 12abc" gives 12, 32767 stays, while 70000, -32769 and "x" give 0.
    const std::vector<ScriptCase> icons = {{"-2", "-2"},  {"70000", "0"},   {"x", "0"},
                                           {"32767", "32767"}, {"-32769", "0"}, {" 12abc", "12"}};
    for (const ScriptCase& icon : icons) {
        EXPECT_EQ(Eval("::vek::setusericon " + a + " {" + icon.script + "}"), "");
        EXPECT_EQ(UUserlist::GetAttribute(ID(0), "icon"), icon.result) << icon.script;
    }
    ExpectCases({
        {"::vek::setusername " + a + " {New Name}", ""},
        {"::vek::userattr " + a + " name", "New Name"},
        {"::vek::setuserprotocol " + a + " telnet", ""},
        {"::vek::userattr " + a + " protocol", "telnet"},
        {"::vek::setusername 0 x", "Can't merge user attributes: no such slot ID"},
        {"::vek::setuserprotocol 0 x", "Can't merge user attributes: no such slot ID"},
        {"::vek::setusericon 0 1", "Can't merge user attributes: no such slot ID"},
    });
    int changes = 0;
    for (const CSlotMessage& message : TakeAll()) changes += FourCharCodeToString(message.msg) == "chge";
    // Six icons, one name and one protocol make 8 changes, told to three users: 24 messages.
    // Setting an icon to the value it already has, as "x" does after "70000", still counts, and
    // the refused calls on slot 0 add nothing.
    EXPECT_EQ(changes, 3 * (static_cast<int>(icons.size()) + 2)) << "each change told to the three users";
}

TEST_F(TclCommandsUserlistTest, LockUserListHoldsTheLockForTheBodyOnly) {
    // break, continue and return end the body but go no further: the text set before the break
    // stays, and the procedure runs on to "return late". An error does pass through, and the
    // body's result becomes the command's result.
    const std::vector<ScriptCase> cases = {
        {"::vek::lockuserlist { ::vek::users }", "Ann Bob Cy"},
        {"set n 0; ::vek::lockuserlist { incr n }; set n", "1"},
        {"::vek::lockuserlist { error boom }", "boom"},
        {"::vek::lockuserlist { set x partial; break; set x never }; set x", "partial"},
        {"::vek::lockuserlist { continue }", ""},
        {"proc ::returning {} { ::vek::lockuserlist { return early }; return late }; ::returning", "late"},
        {"::vek::lockuserlist { ::vek::lockuserlist { ::vek::userids } }", Id(0) + " " + Id(1) + " " + Id(2)},
    };
    for (const ScriptCase& c : cases) {
        const std::string got = ErrorOf(c.script);
        EXPECT_EQ(got == "<no error>" ? UKernel::GetInterp().GetStringResult() : got, c.result) << c.script;
        // Checked after each script, since a leaked lock would go unnoticed by the next script,
        // which runs on the same thread.
        ASSERT_TRUE(UsersLockIsFree()) << c.script;
    }
}

// A body under the users lock runs text commands, taking the registry lock
// under it, while peers type built-in commands that take the two locks the
// other way round.
TEST_F(TclCommandsUserlistTest, ABodyRunningCommandsUnderTheLockMeetsPeersTypingCommands) {
    constexpr int kRounds = 30;
    std::atomic<int> answered{0};
    auto typing = [&](int user) {
        // user is copied because the parameter is gone once typing returns, while the inner
        // function runs later on another thread.
        return [&, user] {
            for (int round = 0; round < kRounds; ++round) {
                Cmd::CCommand::StringOutput output("\n");
                // Even rounds ask for /whois on Ann and odd rounds for /users, so both commands
                // meet the locking script.
                UCommandManager::ExecWithDefault(ID(user), round % 2 ? "/users" : "/whois " + Id(0), "say", output);
                ++answered;
            }
        };
    };
    auto locking = [&] {
        for (int round = 0; round < kRounds; ++round)
            EXPECT_EQ(UKernel::EvalTcl("::vek::lockuserlist { ::vek::cmd::exec users r; ::vek::cmd::getnames; set r }"),
                      "0");
    };
    quortest::RunWithKernelLoop({typing(0), typing(1), locking});
    // Two typing peers with 30 rounds each give 60 answers; a deadlock would show as a hang before
    // this line.
    EXPECT_EQ(answered, 2 * kRounds);
}

}  // namespace
