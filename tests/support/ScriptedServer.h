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

inline const char* const kScriptPollProcedures =
    "proc poll {} {\n"
    "  if {[file exists do.tcl]} {\n"
    "    set f [open do.tcl]; set script [read $f]; close $f\n"
    "    file delete do.tcl\n"
    "    catch {uplevel #0 $script} result\n"
    "    set f [open done.tmp w]; puts -nonewline $f $result; close $f\n"
    "    file rename -force done.tmp done.txt\n"
    "  }\n"
    "  after 50 poll\n"
    "}\n"
    "poll\n";

// The configuration element that starts the polling, after other procedures.
inline std::string ScriptPollElement(const std::string& procedures = "") {
    return "<script>\n" + procedures + kScriptPollProcedures + "</script>\n";
}

// The script's result in the server, or "<no answer>" after a minute.
inline std::string RunInServer(const ServerProcess& server, const std::string& script) {
    const std::string done = server.Folder().Join("done.txt");
    DeleteFileA(done.c_str());
    WriteFileBytes(server.Folder().Join("do.tmp"), script);
    // Renamed into place whole: the poll never reads half a script.
    MoveFileA(server.Folder().Join("do.tmp").c_str(), server.Folder().Join("do.tcl").c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!PathExists(done) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return PathExists(done) ? ReadFileBytes(done) : "<no answer>";
}

}  // namespace quortest
