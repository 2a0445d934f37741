/*
 * Runs a Tcl script inside a real server process and judges it by the lines it logs. The first
 * pass ends when the watcher slot hears the bot's join: it writes both slot ids to phase.txt and
 * reloads. The second pass finds that file, checks that those ids and the user are gone, and shuts
 * the server down. The test then reads the collected output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ServerProcess.h"

namespace {

using quortest::CountOf;
using quortest::Messages;
using quortest::ServerProcess;

// Covers both passes. If the join message never comes, nothing reloads or stops the server and
// this wait runs out.
constexpr std::uint32_t kExitWait = 60000;

// The text of an XML element.
std::string Escaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        // Each input character is examined once, so the ampersand of an entity just written is not
        // escaped again.
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return escaped;
}

// Runs at every "tcl" reload: the first time it makes its slots and asks
// for a reload, the second time it looks for what is left and stops.
const char* const kScript = R"TCL(
proc check {name ok} {
    ::vek::putlog user notice tcl-check "check $name [expr {$ok ? {passed} : {FAILED}}]"
}
if {![file exists phase.txt]} {
    check kernel-slot [expr {[lindex [::vek::getslots] 0] eq {0 kern}}]
    check ids-end-with-blank [regexp {^0 ([0-9]+ )*$} [::vek::getslotids]]
    check deadlock-refused [expr {[lindex [::vek::sendmsgwait 0 {tcl } 0 {}] 0] == [::vek::fromquad fail]}]
    check bad-prefix [expr {[catch {::vek::createslot cli+ "a \{"} error] && $error eq {Can't get list length}}]
    proc seen {id code param data} {
        if {$code eq {join} && $param == $::bot} {
            check join-seen [string match *Bot* $data]
            check one-user [expr {[::vek::getstat currently-connected-users] == 1}]
            after 0 leave
        }
    }
    set ::watcher [::vek::createslot cli+ seen]
    set ::bot [::vek::createslot cli- {list}]
    check no-user-without-slot [catch {::vek::makeslotclient 4294967290 name=x {}}]
    ::vek::makeslotclient $::bot name=Bot {}
    check bot-logged-in [expr {[::vek::getslottype $::bot] eq {cli+}}]
    ::vek::incstat e2e-count 2
    set f [open Statistics.xml]; set saved [read $f]; close $f
    check stat-saved [string match {*e2e-count="2"*} $saved]
    check diritems [expr {{Configuration.xml} in [::vek::getdiritems .]}]
    ::vek::banip 10.77.0.1; ::vek::banip 10.77.0.1; ::vek::unbanip 10.77.0.1
    check still-banned [::vek::isipbanned 10.77.0.1]
    proc leave {} {
        set f [open phase.txt w]; puts -nonewline $f [list $::watcher $::bot]; close $f
        ::vek::reload tcl
    }
} else {
    set f [open phase.txt]; set old [read $f]; close $f
    set ids [::vek::getslotids]
    check slots-gone [expr {[lindex $old 0] ni $ids && [lindex $old 1] ni $ids}]
    check user-gone [expr {[::vek::getstat currently-connected-users] == 0}]
    after 100 ::vek::die
}
)TCL";

TEST(TclSlotsE2ETest, AScriptsSlotsMessagesAndUsersInTheRunningServer) {
    // The script's expressions contain &&, which would break the XML if left unescaped.
    ServerProcess server("<script>" + Escaped(kScript) + "</script>\n");
    server.Start();
    // Stops the test here on a timeout, since the exit code and the full output exist only after
    // the process ends.
    ASSERT_TRUE(server.WaitForExit(kExitWait));
    EXPECT_EQ(0u, server.ExitCode());

    std::vector<std::string> messages = Messages(server.WindowLines());
    for (const std::string& message : Messages(server.LogLines())) messages.push_back(message);
    // The names must match those in the script. A check that never ran counts 0, and one logged
    // twice counts 2; both fail.
    for (const char* check :
         {"kernel-slot", "ids-end-with-blank", "deadlock-refused", "bad-prefix", "no-user-without-slot",
          "bot-logged-in", "stat-saved", "diritems", "still-banned", "join-seen", "one-user",
          "slots-gone", "user-gone"})
        EXPECT_EQ(1u, CountOf(messages, std::string("check ") + check + " passed"))
            << check << "\n" << ::testing::PrintToString(messages);
    // Also catches a failing check that was added to the script but not to the list above.
    for (const std::string& message : messages)
        EXPECT_EQ(std::string::npos, message.find(" FAILED")) << message;
}

}  // namespace
