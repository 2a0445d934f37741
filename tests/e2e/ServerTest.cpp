/*
 * Runs the real server as a separate process and judges it by its log, its exit code and the files
 * its scripts leave behind. Most tests put Tcl scripts into the configuration; the server runs
 * them while loading it, and their "after" events later ask for reloads or end the process. The
 * test waits for that exit and only then compares the messages, first those of the window and then
 * those of the log file. The last test has a configuration that can't be parsed, so it must close
 * the server's window itself.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/ServerProcess.h"

namespace {

using quortest::CountOf;
using quortest::InOrder;
using quortest::Messages;
using quortest::ServerProcess;

// An upper limit for each wait; when it passes, the ASSERT around the wait ends the test.
constexpr std::uint32_t kExitWait = 30000;

// The text goes into the XML unescaped, so a caller has to write "<" as "&lt;". The closing
// newline lets several elements be joined with +.
std::string Script(const std::string& text) { return "<script>" + text + "</script>\n"; }

// Everything logged, the window's part first: the log file takes over once
// the reloader "log" has read its rules.
std::vector<std::string> AllMessages(const ServerProcess& server) {
    // The order matters to InOrder: with the file's lines first, the messages of the start would
    // come after those of the end.
    std::vector<std::string> messages = Messages(server.WindowLines());
    for (const std::string& message : Messages(server.LogLines())) messages.push_back(message);
    return messages;
}

TEST(ServerTest, StartsUpInOrderAndStopsWithNotice) {
    // The 200 ms let the start finish first, so that "Server ready" is logged before the shutdown,
    // as the list below expects.
    ServerProcess server("<name>Start-up test</name>\n" +
                         Script("after 200 {::vek::quit {end of test}}"));
    server.Start();
    ASSERT_TRUE(server.WaitForExit(kExitWait));
    EXPECT_EQ(0u, server.ExitCode());

    const std::vector<std::string> messages = AllMessages(server);
    // Other messages may stand between the listed ones, but the order must hold. A closing "..."
    // accepts whatever text follows, as for the dates and the uptime.
    EXPECT_TRUE(InOrder(messages,
                        {
                            "Kernel starting, compile date ...",
                            "Current platform: Win32/i586",
                            "Platform-specific code started",
                            "Kernel message queuing setup complete, ready to process messages",
                            "Current frontend: gui",
                            "Frontend-specific code started",
                            "Common code started",
                            "Reload initiated, will reload: *",
                            "Reloading tcl",
                            "Reloading tcl complete",
                            "Reloading acl",
                            "Reloading log",
                            "Reloading log complete",
                            "Reloading options",
                            "Reloading options complete",
                            "Reloading server",
                            "Reloading server complete",
                            "Reload complete, switching over",
                            "Server ready at ...",
                            "Shutting down, reason: end of test",
                            "Waiting a few seconds for children to be notified of imminent abort",
                            "Server uptime: ...",
                            "Goodbye, cruel world",
                            "  [over]",
                        }))
        << ::testing::PrintToString(messages);
    // Whole seconds, written as a plain number.
    std::size_t uptimeLines = 0;
    // The list above takes any text after "Server uptime: ", so the form is checked here: "12s"
    // matches, "1.5s" does not.
    for (const std::string& message : messages)
        if (std::regex_match(message, std::regex("Server uptime: [0-9]+s"))) ++uptimeLines;
    EXPECT_EQ(1u, uptimeLines) << ::testing::PrintToString(messages);
    // Tcl finds its own script library.
    EXPECT_EQ(0u, CountOf(messages, "Tcl hasn't been inited..."));

    // From the reloader "log" on, the configured rule writes the file, line
    // by line in the log's own form.
    const std::vector<std::string> lines = server.LogLines();
    ASSERT_FALSE(lines.empty());
    // Equal counts mean that Messages found one message in each line of the file.
    EXPECT_EQ(lines.size(), Messages(lines).size()) << ::testing::PrintToString(lines);
    EXPECT_TRUE(
        InOrder(Messages(lines), {"Reloading options", "Goodbye, cruel world", "  [over]"}));
    bool sawReady = false;
    for (const std::string& line : lines)
        if (line.find(" kernel.info kernel: Server ready at ") == 15) sawReady = true;
    EXPECT_TRUE(sawReady) << ::testing::PrintToString(lines);
}

// Unlike ::vek::quit, ::vek::die gives no reason and skips the notice to the children, so that
// line must be missing from the log. The exit code is 0 all the same.
TEST(ServerTest, StopsAtOnceWithoutNotice) {
    ServerProcess server(Script("after 100 ::vek::die"));
    server.Start();
    ASSERT_TRUE(server.WaitForExit(kExitWait));
    EXPECT_EQ(0u, server.ExitCode());
    const std::vector<std::string> messages = AllMessages(server);
    EXPECT_TRUE(InOrder(messages, {"Shutting down, no reason given", "Server uptime: ...",
                                   "Goodbye, cruel world", "  [over]"}))
        << ::testing::PrintToString(messages);
    EXPECT_EQ(0u, CountOf(messages,
                          "Waiting a few seconds for children to be notified of imminent abort"));
}

// The first script schedules a report, the second fails, and the third would set ::third. The
// report runs 300 ms later, after the failed reload, which also shows that events scheduled before
// the error are still served.
TEST(ServerTest, FailingScriptIsLoggedAndTheServerGoesOn) {
    ServerProcess server(
        Script("set ::first 1\n"
               "after 300 {\n"
               "  set f [open scripts.txt w]\n"
               "  puts -nonewline $f [list [info exists ::first] [info exists ::third]]\n"
               "  close $f\n"
               "  ::vek::die\n"
               "}") +
        Script("error {broken on purpose}") + Script("set ::third 1"));
    server.Start();
    ASSERT_TRUE(server.WaitForExit(kExitWait));
    EXPECT_EQ(0u, server.ExitCode());
    const std::vector<std::string> messages = AllMessages(server);
    EXPECT_TRUE(InOrder(
        messages, {"Reloading tcl", "Reloading tcl failed: broken on purpose", "Reloading log",
                   "Reloading options", "Reload complete, switching over", "  [over]"}))
        << ::testing::PrintToString(messages);
    // What ran before the error remains and the third script was never run: ::first exists, giving
    // 1, and ::third does not, giving 0.
    EXPECT_EQ("1 0", quortest::ReadFileBytes(server.Folder().Join("scripts.txt")));
}

TEST(ServerTest, ReloadsByPatternEachRequestOnItsOwnAndKeepsTheOldConfigurationWhenBroken) {
    // Each step asks for its reload and only then schedules the next one:
    // the kernel serves a request before the next Tcl event.
    ServerProcess server("<name>Kept name</name>\n" +
                         Script("proc step1 {} { ::vek::reload o*; after 50 step2 }\n"
                                "proc step2 {} {\n"
                                "  ::vek::reload x; ::vek::reload x; ::vek::reload x\n"
                                "  after 50 flood\n"
                                "}\n"
                                "proc flood {} {\n"
                                "  for {set i 0} {$i &lt; 300} {incr i} { ::vek::reload y }\n"
                                "  after 50 step3\n"
                                "}\n"
                                "proc step3 {} {\n"
                                "  set f [open Configuration.xml w]\n"
                                "  puts $f {&lt;vek>&lt;name>Broken&lt;/name>}\n"
                                "  close $f\n"
                                "  ::vek::reload {}\n"
                                "  after 50 step4\n"
                                "}\n"
                                "proc step4 {} {\n"
                                "  set f [open name.txt w]\n"
                                "  puts -nonewline $f [::vek::getservername]\n"
                                "  close $f\n"
                                "  ::vek::die\n"
                                "}\n"
                                "after 100 step1"));
    server.Start();
    ASSERT_TRUE(server.WaitForExit(kExitWait));
    EXPECT_EQ(0u, server.ExitCode());
    const std::vector<std::string> messages = AllMessages(server);

    // A pattern runs only its matches, and never "tcl" unless it matches.
    EXPECT_TRUE(
        InOrder(messages, {"Reload initiated, will reload: o*", "Reloading options",
                           "Reload complete, switching over", "Reload initiated, will reload: x"}))
        << ::testing::PrintToString(messages);
    // The one run belongs to the start. The reload of step3 covers everything too, but fails on
    // the broken file before any reloader runs.
    EXPECT_EQ(1u, CountOf(messages, "Reloading tcl"));
    // Requests that come while the kernel is busy each run, up to a few.
    EXPECT_EQ(3u, CountOf(messages, "Reload initiated, will reload: x"));
    // The 300 requests come within a single Tcl event, while the kernel can't serve them. Four are
    // kept and the rest are dropped, so a script can't pile up reloads without limit.
    EXPECT_EQ(4u, CountOf(messages, "Reload initiated, will reload: y"));

    // The parse error ends only this reload: the kernel's event loop catches it, and the server
    // lives on until step4 stops it.
    EXPECT_TRUE(
        InOrder(messages, {"Reload initiated, will reload: *", "Current working directory: ...",
                           "The following exception was caught unexpectedly in the kernel event "
                           "loop: ...",
                           "  [over]"}))
        << ::testing::PrintToString(messages);
    // One for the start, one for "o*", three for "x" and four for "y" make 9; the broken reload
    // never completes.
    EXPECT_EQ(9u, CountOf(messages, "Reload complete, switching over"));
    // Read after the failed reload, so the name shows that the old configuration stayed in force.
    EXPECT_EQ("Kept name", quortest::ReadFileBytes(server.Folder().Join("name.txt")));
}

TEST(ServerTest, AConfigurationThatCannotBeReadAtStartIsReportedAndTheServerEnds) {
    ServerProcess server("");
    // The closing tag of the root is missing. The file is written before Start, so the very first
    // load fails and there is no earlier configuration to fall back on.
    quortest::WriteFileBytes(server.Folder().Join("Configuration.xml"), "<vek><name>x</name>\n");
    server.Start();
    // The windows stay until the user closes the dead server's main window.
    ASSERT_TRUE(server.WaitForTitle("Quor Server: Dead", kExitWait));
    // The messages are taken from the window, as the reload failed before the reloader "log" could
    // direct them to the file, and they are read before the window is closed.
    const std::vector<std::string> lines = server.WindowLines();
    quortest::ProgramWindows::Close(server.Windows().Main());
    ASSERT_TRUE(server.WaitForExit(kExitWait));
    EXPECT_NE(0u, server.ExitCode());
    EXPECT_TRUE(InOrder(Messages(lines), {"Common code started", "Reload initiated, will reload: *",
                                          "Current working directory: ..."}))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(0u, CountOf(Messages(lines), "Server ready at ..."));
    // With fewer than two lines the unsigned size() - 2 below would wrap around, so the test has
    // to end here.
    ASSERT_GE(lines.size(), 2u);
    // The parser's own text between the front end's dashes.
    EXPECT_EQ(0u, lines[lines.size() - 2].find("--- no element found at line "))
        << lines[lines.size() - 2];
    EXPECT_EQ("--- Server killed ---", lines.back());
}

}  // namespace
