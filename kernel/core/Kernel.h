#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kernel/core/HookList.h"
#include "kernel/core/Reloader.h"

namespace UTcl {
class CInterp;
}

// The heart of the server process: start-up, the kernel thread's message
// loop, the Tcl bridge for other threads, and shutdown.
namespace UKernel {

// What the program plugs into the kernel: the parts that live above the
// kernel (front end, managers, the Tcl command set), each list run in the
// order its hooks were added. The program fills them before Main.
struct CProgramHooks {
    // Create the front end's log sink, right after logging starts.
    CHookList<> createLogImpl;
    // Start the front end once the kernel slot exists.
    CHookList<int, char**> startFrontend;
    // The common start's managers, in order: each registers its reloader
    // and starts its threads; none reads the configuration yet.
    CHookList<> initManagers;
    // Run on every fresh kernel interpreter before the configured scripts:
    // install the command set, drop Tcl bindings and Tcl-owned slots.
    CHookList<UTcl::CInterp&> prepareInterp;
};
CProgramHooks& GetProgramHooks();

// Called once by the front end on the main thread with argc 1 and argv[0]
// the whole command line. Ends the process with status 0 after the loop;
// returns only by an exception.
void Main(int argc, char** argv);
// Logging and the front end's log sink.
void PreInit();
// The base folder, the configuration path, the managers, the interpreter and
// the reloader "tcl".
void StartCommon();
// Returns once a 'quit' has been handled.
void RunMessageLoop();

// Asks the kernel to stop, from any thread; returns at once. With notify the
// other threads hear 'quii' and get three seconds first.
void Shutdown(const std::string& reason, bool notify);

// Evaluate a script in the kernel interpreter, in the current scope or at
// global level, from any thread. On the kernel thread a Tcl error comes as
// the interpreter's own exception; from another thread as
// std::runtime_error with its text. Never call them from another thread
// while holding a lock the kernel thread may need.
std::string EvalTcl(const std::string& script);
std::string EvalTclGlobal(const std::string& script);

std::string GetServerName();
std::string GetServerDescription();

// The thread that runs Main (0 before it runs).
std::uint32_t GetKernelThreadID();
// Makes the calling thread the kernel thread; Main does it first.
void RecordKernelThreadID();

// The process's handler for exceptions nobody caught; logs and aborts.
[[noreturn]] void UnexpectedHandler();

// The reload driver: reads the configuration once, sets the server name and
// description, runs "tcl" first and then every other reloader matching the
// wildcard pattern, in name order, and tells the front end. Kernel thread
// only; a configuration that cannot be read leaves with the reader's
// exception and changes nothing.
void Reload(const std::string& what);
// Runs one reloader with its log lines; its failure is logged, not thrown.
void RunReloader(CReloader* reloader, const CXMLSimple::Entries& configuration);

// The kernel interpreter; kernel thread only.
UTcl::CInterp& GetInterp();
// True once the reloader "tcl" has run to its end.
bool IsTclReady();

// Kernel thread: the reloader "tcl" ran to its end.
void SetTclReady();

}  // namespace UKernel
