#pragma once

// A script that lets a test run Tcl in the running server's kernel
// interpreter: it polls for "do.tcl" in the base folder, runs it and
// answers with its result, or its error, in "done.txt".

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

namespace quortest {

// Under Wine a file renamed into place is still held by the renaming
// process for a moment, and the interpreter's open of it is then refused:
// the poll is scheduled before anything can fail, a script it can't take
// yet waits for the next round, and an answer it can't write is tried again.
inline const char* const kScriptPollProcedures =
    "proc pollanswer {result} {\n"
    "  if {[catch {\n"
    "    set f [open done.tmp w]; puts -nonewline $f $result; close $f\n"
    "    file rename -force done.tmp done.txt\n"
    "  }]} {\n"
    "    catch {close $f}\n"
    "    after 50 [list pollanswer $result]\n"
    "  }\n"
    "}\n"
    "proc poll {} {\n"
    "  after 50 poll\n"
    "  if {![file exists do.tcl]} return\n"
    "  if {[catch {set f [open do.tcl]; set script [read $f]; close $f; file delete do.tcl}]} {\n"
    "    catch {close $f}\n"
    "    return\n"
    "  }\n"
    "  catch {uplevel #0 $script} result\n"
    "  pollanswer $result\n"
    "}\n"
    "poll\n";

// The configuration element that starts the polling, after other procedures.
inline std::string ScriptPollElement(const std::string& procedures = "") {
    return "<script>\n" + procedures + kScriptPollProcedures + "</script>\n";
}

// The answer to the script last placed in the server's base folder, or
// "<no answer>" after a minute.
inline std::string AnswerInServer(const ServerProcess& server) {
    const std::string done = server.Folder().Join("done.txt");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!PathExists(done) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return PathExists(done) ? ReadFileBytes(done) : "<no answer>";
}

// The script's result in the server, or "<no answer>" after a minute.
inline std::string RunInServer(const ServerProcess& server, const std::string& script) {
    DeleteFileA(server.Folder().Join("done.txt").c_str());
    WriteFileBytes(server.Folder().Join("do.tmp"), script);
    // Renamed into place whole: the poll never reads half a script.
    MoveFileA(server.Folder().Join("do.tmp").c_str(), server.Folder().Join("do.tcl").c_str());
    return AnswerInServer(server);
}

}  // namespace quortest
