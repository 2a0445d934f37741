/*
 * Starts the server, then turns the starting thread into the kernel thread, which takes batches of
 * messages from the kernel slot until a quit arrives. The Tcl interpreter belongs to that thread:
 * a script from another thread travels to it as a message and its result comes back as the reply,
 * while a script from the kernel thread itself runs directly. Reloads and shutdown run in the same
 * loop, so they never overlap an evaluation sent from elsewhere. The state shared by these steps
 * is one object; its lock covers just the server's name and description.
 */
#include "kernel/core/Kernel.h"
#include "kernel/core/ReloadTcl.h"

#include <tcl.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <list>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "kernel/log/Check.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/log/Log.h"
#include "kernel/core/PathBase.h"
#include "kernel/slots/Slot.h"
#include "kernel/text/Wildcard.h"
#include "kernel/net/InternetAddress.h"
#include "tcl/wrap/TclInterp.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/net/InternetAddress.h"
#include "kernel/platform/KernelPlatform.h"
#include "kernel/platform/Platform.h"

namespace UKernel {
namespace {

constexpr std::uint32_t kNotifiedQuitPause = 3;  // seconds

const char* const kSource = "kernel";
const char* const kTclSource = "kernel-tcl";

struct State {
    std::time_t startTime = 0;
    std::uint32_t kernelThreadID = 0;
    UTcl::CInterp interp;
    // Decides how Main ends the process: through Tcl_Exit when set, through plain exit otherwise.
    bool tclReady = false;
    // Guards serverName and serverDescription, which a reload replaces while other threads may be
    // reading them.
    const std::unique_ptr<CCriticalSectionInt> nameLock = UPlatform::NewCriticalSection();
    std::string serverName;
    std::string serverDescription;
    CProgramHooks hooks;
    std::unique_ptr<CReloadTcl> reloadTcl;
};

// Never destroyed: Tcl_Exit and the runtime's exit run static destructors
// while detached threads may still ask for the name.
State& GetState() {
    static CProcessLifetime<State> state;
    return *state;
}

void LogKernel(std::uint8_t level, const std::string& message) {
    ULog::Log(ULog::kFacilityKernel, level, kSource, message);
}

void LogKernelInfo(const std::string& message) { LogKernel(ULog::kLevelInfo, message); }

// The first element's text, or nothing.
std::string FirstText(const CXMLSimple::Entries& configuration, const std::string& path) {
    // lower_bound stops at the first key not below path, so for a missing path it may land on a
    // later key; hence the comparison before use. The element's own text is kept under the empty
    // attribute name.
    const auto element = configuration.lower_bound(path);
    if (element == configuration.end() || element->first != path) return std::string();
    const auto text = element->second.find("");
    return text != element->second.end() ? text->second : std::string();
}

// Runs on the kernel thread. Failures leave as exceptions, which AnswerEvaluation turns into
// kMsgFail replies.
CSlotMessage Evaluate(const CSlotMessage& message) {
    UTcl::CInterp& interp = GetState().interp;
    switch (message.msg) {
        case kMsgEval:
            interp.Eval(message.data);
            return CSlotMessage(kMsgOk, 0, interp.GetStringResult());
        case kMsgEvalGlobal:
            interp.GlobalEval(message.data);
            return CSlotMessage(kMsgOk, 0, interp.GetStringResult());
        default: {
            // HandleCommand passes on just the four evaluation messages, so this branch serves the
            // two that carry an object.
            Check<std::logic_error>(CheckLevel(!message.object.IsSet()), QUOR_WHERE,
                                    kNilValueNotExpected);
            // Objects of this thread's own, in and out: the sender's never
            // come here, and the answer shares nothing with the interpreter.
            UTcl::CObject script;
            script.NewString(message.object.GetText());
            // A new Tcl object starts with a reference count of zero and is freed when a count
            // drops back to zero; the holder keeps the script alive through the evaluation.
            const UTcl::CObjectHolder hold(script);
            if (message.msg == kMsgEvalObject)
                interp.EvalObj(script);
            else
                interp.GlobalEvalObj(script);
            CSlotMessage reply(kMsgOk, 0, std::string());
            reply.object = CSlotMessage::CTclValue(interp.GetObjResult().GetString());
            return reply;
        }
    }
}

// Both success and failure end in the Pulse, because the sender in EvalOnKernel is blocked until
// it gets a reply. An exception that escaped to the loop would be logged there, but the sender
// would go on waiting.
void AnswerEvaluation(CSlotCommand& command) {
    CSlotMessage reply;
    try {
        reply = Evaluate(command.message);
    } catch (const std::exception& error) {
        reply = CSlotMessage(kMsgFail, 0, error.what());
    } catch (...) {
        reply = CSlotMessage(kMsgFail, 0, "Uncaught exception");
    }
    command.Pulse(reply);
}

// running is only ever cleared here, and HandleBatch does not look at it, so commands queued
// behind a quit in the same batch are still handled.
void HandleCommand(CSlotCommand& command, bool& running) {
    const CSlotMessage& message = command.message;
    switch (message.msg) {
        case kMsgReload:
            Reload(message.data);
            break;
        case kMsgQuit:
            // First: a notice that fails on its way must not cancel the stop.
            running = false;
            // Shutdown sends 0 when the others are to be notified and 1 when they are not.
            if (message.param == 0) {
                USlotManager::BroadcastMessage(CSlotMessage(kMsgQuitting, 0, message.data));
                LogKernelInfo(
                    "Waiting a few seconds for children to be notified of imminent abort");
                // Sleeps on the kernel thread itself, so no other command is handled during these
                // seconds.
                UPlatform::Sleep(kNotifiedQuitPause);
            }
            break;
        case kMsgEval:
        case kMsgEvalGlobal:
        case kMsgEvalObject:
        case kMsgEvalObjectGlobal:
            AnswerEvaluation(command);
            break;
        default:
            break;
    }
}

// Logs the exception being handled, which escaped the named part of the
// loop; called from inside a catch block.
void LogCaught(const std::string& where) {
    // Rethrows the current exception to learn its type. With no exception being handled, a bare
    // throw would end in std::terminate.
    try {
        throw;
    } catch (const std::exception& error) {
        LogKernel(ULog::kLevelCrit, "The following exception was caught unexpectedly in the " +
                                        where + ": " + error.what());
    } catch (...) {
        LogKernel(ULog::kLevelCrit,
                  "An unknown exception was caught unexpectedly in the " + where);
    }
}

// Each command has its own try block: one that throws is logged and the rest of the batch still
// runs.
void HandleBatch(std::list<CSlotCommand>& batch, bool& running) {
    for (CSlotCommand& command : batch) {
        try {
            HandleCommand(command, running);
        } catch (...) {
            LogCaught("kernel event loop");
        }
    }
}

// Gives both kinds of caller the same contract: the result text on success, an exception on
// failure. From another thread the original exception type is lost, since only its text crosses in
// the reply.
std::string EvalOnKernel(const std::string& script, bool global) {
    State& state = GetState();
    // The kernel thread must not send to itself and wait: the loop that would answer is the one
    // standing still here.
    if (UPlatform::GetCurrentThreadID() == state.kernelThreadID) {
        if (global)
            state.interp.GlobalEval(script);
        else
            state.interp.Eval(script);
        return state.interp.GetStringResult();
    }
    const CSlotMessage reply = USlotManager::SendMessageAndWaitReply(
        USlotManager::kKernelSlotID, CSlotMessage(global ? kMsgEvalGlobal : kMsgEval, 0, script));
    if (reply.msg == kMsgOk) return reply.data;
    // The failure happened on the kernel thread; it is raised again here, with the same text, on
    // the thread that asked.
    if (reply.msg == kMsgFail) {
        ULog::Log(ULog::kFacilityKernel, ULog::kLevelDebug, kTclSource, reply.data);
        throw std::runtime_error(reply.data);
    }
    Raise<std::runtime_error>(QUOR_WHERE,
                              "Unkwnown TclEval result: " + reply.data);
    return std::string();
}

// Written as a default-configured stream writes a double: 59, 86400,
// 1.23457e+06.
std::string UptimeText(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

void LogServerReady() {
    try {
        const std::string host = CInternetAddress::GetLocalHostName();
        CInternetAddress address(host, 0);
        if (address.IsIPKnown())
            LogKernelInfo("Server ready at " + host);
        else
            LogKernelInfo("Server ready at " + host + " (" + address.GetIPString() + ")");
    } catch (...) {
        // The address is only informative.
    }
}

}  // namespace

CProgramHooks& GetProgramHooks() { return GetState().hooks; }

// Must run on the thread that will run the message loop, before any script is evaluated:
// EvalOnKernel compares against this ID to choose between a direct call and a message.
void RecordKernelThreadID() { GetState().kernelThreadID = UPlatform::GetCurrentThreadID(); }

std::uint32_t GetKernelThreadID() { return GetState().kernelThreadID; }

// The log is initialized before the hooks that create its implementation run.
void PreInit() {
    ULog::Init();
    GetState().hooks.createLogImpl.Run();
}

// Ends the process rather than returning. The order of the start-up steps matters, since later
// ones use what earlier ones set up.
void Main(int argc, char** argv) {
    State& state = GetState();
    state.startTime = std::time(nullptr);
    std::set_terminate(UnexpectedHandler);
    RecordKernelThreadID();
    PreInit();
    LogKernelInfo("Kernel starting, compile date " __DATE__ ":" __TIME__);

    Win32::Startup(argc, argv);
    LogKernelInfo("Platform-specific code started");
    // Comes before the front end starts, so that messages for the kernel slot can queue up until
    // RunMessageLoop collects them.
    Win32::InstallKernelSlot();
    LogKernelInfo("Kernel message queuing setup complete, ready to process messages");
    state.hooks.startFrontend.Run(argc, argv);
    LogKernelInfo("Frontend-specific code started");
    // Before the common start creates the interpreter: Tcl must know where
    // it runs before its first interpreter exists.
    Tcl_FindExecutable(argv[0]);
    StartCommon();
    LogKernelInfo("Common code started");

    // The first load of the configuration is an ordinary reload whose pattern matches every
    // reloader. It runs before the loop but already on the kernel thread, so a reloader that
    // evaluates Tcl takes the direct path.
    Reload("*");
    LogServerReady();

    RunMessageLoop();

    LogKernelInfo(
        "Server uptime: " + UptimeText(std::difftime(std::time(nullptr), state.startTime)) + "s");
    LogKernelInfo("Goodbye, cruel world");
    LogKernelInfo("  [over]");
    // Tcl_Exit runs Tcl's own exit handlers and does not come back, so the line below it is
    // reached only when Tcl was not marked ready.
    if (state.tclReady) Tcl_Exit(0);
    std::exit(0);
}

// UPathBase::Init throws when the working directory can't be read; neither this function nor Main
// catches that, so start-up goes no further.
void StartCommon() {
    State& state = GetState();
    UPathBase::Init();
    UReloadManager::SetConfigurationPath("Configuration.xml");
    state.hooks.initManagers.Run();
    state.interp.Create();
    state.reloadTcl = std::make_unique<CReloadTcl>();
}

// running is tested between batches, not between commands. A failure while waiting for messages is
// logged and the wait is tried again, so a quit is the one way out.
void RunMessageLoop() {
    bool running = true;
    while (running) {
        try {
            std::list<CSlotCommand> batch = Win32::WaitForKernelMessages();
            HandleBatch(batch, running);
        } catch (...) {
            LogCaught("main kernel event loop");
        }
    }
}

// Only posts the request; the stop happens when the kernel thread reaches the message, after
// whatever it is doing now.
void Shutdown(const std::string& reason, bool notify) {
    LogKernel(ULog::kLevelNotice, reason.empty() ? std::string("Shutting down, no reason given")
                                                 : "Shutting down, reason: " + reason);
    USlotManager::SendMessage(USlotManager::kKernelSlotID,
                              CSlotMessage(kMsgQuit, notify ? 0 : 1, reason));
}

std::string EvalTcl(const std::string& script) { return EvalOnKernel(script, false); }

std::string EvalTclGlobal(const std::string& script) { return EvalOnKernel(script, true); }

// Returns a copy made under the lock; a reference could be read while a reload assigns a new name.
std::string GetServerName() {
    State& state = GetState();
    CCriticalSectionInt::CLocker locker(state.nameLock, __FILE__, __LINE__);
    return state.serverName;
}

std::string GetServerDescription() {
    State& state = GetState();
    CCriticalSectionInt::CLocker locker(state.nameLock, __FILE__, __LINE__);
    return state.serverDescription;
}

void UnexpectedHandler() {
    LogKernel(ULog::kLevelEmerg,
              "unexpected() called, we're dead. Peace. Love. And all the other things.");
    // Installed as the terminate handler: terminating again would come back here.
    std::abort();
}

// Reads the configuration once and hands the same entries to each reloader that matches. The name
// and description are refreshed whatever the pattern, even when it matches no reloader.
void Reload(const std::string& what) {
    State& state = GetState();
    LogKernelInfo("Reload initiated, will reload: " + what);
    UReloadManager::TakeRequest(what);
    CXMLSimple::Entries configuration;
    UReloadManager::Reload(&configuration);
    {
        // The inner block releases the lock before the reloaders run, so threads asking for the
        // name don't wait for them.
        CCriticalSectionInt::CLocker locker(state.nameLock, __FILE__, __LINE__);
        state.serverName = FirstText(configuration, "vek-name");
        state.serverDescription = FirstText(configuration, "vek-description");
    }
    const UReloadManager::Registry& reloaders = UReloadManager::GetReloaders();
    const auto tcl = reloaders.find("tcl");
    // "tcl" goes ahead of its place in the registry, and the loop below skips it so that it runs
    // once. With "*" it runs first and the others follow in registry order; with "tcl" it runs
    // alone.
    if (tcl != reloaders.end() && WildcardMatch(what, "tcl"))
        RunReloader(tcl->second, configuration);
    for (const auto& reloader : reloaders)
        if (reloader.first != "tcl" && WildcardMatch(what, reloader.first))
            RunReloader(reloader.second, configuration);
    LogKernelInfo("Reload complete, switching over");
    // Sent even when some reloaders failed, since RunReloader keeps their exceptions to itself.
    USlotManager::BroadcastMessageToType(kSlotTypeFrontEnd, CSlotMessage(kMsgReloaded, 0, what));
}

// A reloader that throws is logged and passed over, so one bad section of the configuration
// doesn't keep the others from loading.
void RunReloader(CReloader* reloader, const CXMLSimple::Entries& configuration) {
    const std::string& name = reloader->GetName();
    LogKernelInfo("Reloading " + name);
    try {
        reloader->Reload(configuration);
        LogKernel(ULog::kLevelDebug, "Reloading " + name + " complete");
    } catch (const std::exception& error) {
        LogKernel(ULog::kLevelNotice, "Reloading " + name + " failed: " + error.what());
    } catch (...) {
        LogKernel(ULog::kLevelNotice,
                  "Reloading " + name + " failed, an unknown exception has beep thrown");
    }
}

// For the kernel thread: a Tcl interpreter may be used only by the thread that created it. Other
// threads go through EvalTcl or EvalTclGlobal.
UTcl::CInterp& GetInterp() { return GetState().interp; }

bool IsTclReady() { return GetState().tclReady; }

void SetTclReady() { GetState().tclReady = true; }

}  // namespace UKernel
