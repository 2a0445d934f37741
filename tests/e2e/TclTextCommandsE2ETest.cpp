#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ServerProcess.h"

namespace {

using quortest::CountOf;
using quortest::Messages;
using quortest::ServerProcess;

constexpr std::uint32_t kExitWait = 60000;

// A text command bound while the script loads is gone once the start-up
// reload has bound the built-ins again; one bound from "after idle" stays
// and answers lines run for a user, also under the users lock; a
// namespaced procedure running a line reaches its namespace's procedure
// and is reached by its upvar and uplevel.
const char* const kScript = R"TCL(
proc check {name ok} {
    ::vek::putlog user notice tcl-check "check $name [expr {$ok ? {passed} : {FAILED}}]"
}
proc hello {id line} { return [list 0 {hello %0: %1} $id $line] }
namespace eval ::quiz {
    proc answer {id line} {
        upvar 1 asked asked
        set asked $line
        uplevel 1 {set heard yes}
        return [list 0 {from %0} [namespace current]]
    }
    proc ask {} {
        set asked {}
        set heard no
        set text [::vek::cmd::exec {quiz now} code]
        list $text $code $asked $heard
    }
}
::vek::cmd::bind early ::hello
after idle {
    check early-gone [expr {[lsearch -exact [::vek::cmd::getnames] early] == -1}]
    check built-ins-back [expr {[::vek::cmd::getnonambiguousname c] eq {cat}}]
    ::vek::cmd::bind hello ::hello
    check tcl-class [expr {{tcl} in [::vek::cmd::getclasses]}]
    set text [::vek::cmd::exec {/hel [there] {x}} code 7]
    check hello-answers [expr {$text eq {hello 7: hel [there] {x}}}]
    check hello-code [expr {$code == 0}]
    set text [::vek::cmd::execwithdefault "/hello\nnosuch" hello code]
    check two-lines [expr {$text eq "hello 0: hello\nhello 0: hello nosuch"}]
    ::vek::cmd::exec /nosuch code
    check not-found [expr {$code == -41}]
    ::vek::cmd::bind quiz answer
    check namespaced-caller [expr {[::quiz::ask] eq {{from ::quiz} 0 {quiz now} yes}}]
    set users [::vek::lockuserlist { ::vek::cmd::exec /users code; list $code [::vek::users] }]
    check under-lock [expr {$users eq {0 {}}}]
    after 100 ::vek::die
}
)TCL";

TEST(TclTextCommandsE2ETest, AScriptsTextCommandInTheRunningServer) {
    // The script holds no character that XML would take for markup.
    ServerProcess server(std::string("<script>") + kScript + "</script>\n");
    server.Start();
    ASSERT_TRUE(server.WaitForExit(kExitWait));
    EXPECT_EQ(0u, server.ExitCode());

    std::vector<std::string> messages = Messages(server.WindowLines());
    for (const std::string& message : Messages(server.LogLines())) messages.push_back(message);
    for (const char* check : {"early-gone", "built-ins-back", "tcl-class", "hello-answers", "hello-code", "two-lines",
                              "not-found", "namespaced-caller", "under-lock"})
        EXPECT_EQ(1u, CountOf(messages, std::string("check ") + check + " passed"))
            << check << "\n" << ::testing::PrintToString(messages);
    for (const std::string& message : messages)
        EXPECT_EQ(std::string::npos, message.find(" FAILED")) << message;
}

}  // namespace
