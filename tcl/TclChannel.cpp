#include "tcl/TclChannel.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <exception>
#include <stdexcept>

#include "kernel/log/Check.h"
#include "kernel/log/Log.h"

namespace UTcl {

namespace {

// Checks here are named after the class.
const char* const kPlace = "CTclChannel";
const char* const kUnsupported = "Unsupported";
const char* const kUnexpected = "Unexpected exception caught";
const char* const kUnknown = "Unknown exception caught";

// Unnamed channels of every interpreter and thread count on one number,
// never reset, so no two of them ever share a name.
std::string NextUnnamed() {
    static std::atomic<std::uint64_t> next{0};
    return "chan" + std::to_string(next.fetch_add(1));
}

CChannel* Of(ClientData instance) { return static_cast<CChannel*>(instance); }

// Tcl gives no interpreter at finalisation and for half closes.
void SetResultIfAny(Tcl_Interp* interp, const char* text) {
    if (interp != nullptr) Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
}

// Runs work; whatever it throws is logged under the procedure's name and
// answered by failed(text), text being null for what is no std::exception.
// Nothing leaves a driver procedure.
template <class Work, class Failed>
auto Guarded(const char* procedure, Work&& work, Failed&& failed) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& error) {
        ULog::LogInfo(std::string("Exception caught in CChannel::") + procedure + "(): " +
                      error.what());
        return failed(error.what());
    } catch (...) {
        ULog::LogInfo(std::string("Unknown exception caught in CChannel::") + procedure + "()");
        return failed(nullptr);
    }
}

// What a failed close or option call tells Tcl: the text as the result,
// where there is an interpreter, and code.
auto ResultFailure(Tcl_Interp* interp, const char* otherwise, int code) {
    return [interp, otherwise, code](const char* text) {
        SetResultIfAny(interp, text != nullptr ? text : otherwise);
        return code;
    };
}

// What a failed transfer or seek tells Tcl.
auto IOFailure(int* errorCode) {
    return [errorCode](const char*) {
        *errorCode = EIO;
        return -1;
    };
}

}  // namespace

CChannel::CChannel(CInterp& interp, const std::string& typeName, int mask,
                   const std::string& name)
    : typeName_(typeName), name_(name.empty() ? NextUnnamed() : name) {
    FillType();
    const Tcl_Channel channel = Tcl_CreateChannel(&type_, name_.c_str(), this, mask);
    Check<std::runtime_error>(CheckLevel(channel == nullptr), QUOR_WHERE_AS(kPlace),
                              "Couldn't create channel");
    // Tcl's own reference, given back by Close.
    Retain();
    Tcl_RegisterChannel(interp.GetInterp(), channel);
}

CChannel::~CChannel() = default;

std::string CChannel::GetName() const { return name_; }

// A full close comes through closeProc, a half close through close2Proc;
// Tcl reads every field up to the truncate procedure of this version.
void CChannel::FillType() {
    type_.typeName = typeName_.c_str();
    type_.version = TCL_CHANNEL_VERSION_5;
    type_.closeProc = &DriverCloseProc;
    type_.inputProc = &DriverInputProc;
    type_.outputProc = &DriverOutputProc;
    type_.seekProc = &DriverSeekProc;
    type_.setOptionProc = &DriverSetOptionProc;
    type_.getOptionProc = &DriverGetOptionProc;
    type_.watchProc = &DriverWatchProc;
    type_.getHandleProc = &DriverGetHandleProc;
    type_.close2Proc = &DriverClose2Proc;
    type_.blockModeProc = &DriverBlockModeProc;
    type_.flushProc = nullptr;
    type_.handlerProc = nullptr;
    type_.wideSeekProc = &DriverWideSeekProc;
    type_.threadActionProc = nullptr;
    type_.truncateProc = nullptr;
}

void CChannel::BlockMode(int) { throw std::logic_error(kUnsupported); }

void CChannel::Close2(CInterp&, int) { throw std::logic_error(kUnsupported); }

int CChannel::Input(char*, int, int*) { throw std::logic_error(kUnsupported); }

int CChannel::Output(const char*, int, int*) { throw std::logic_error(kUnsupported); }

std::int64_t CChannel::Seek(std::int64_t, int, int*) { throw std::logic_error(kUnsupported); }

void CChannel::SetOption(CInterp&, const std::string&, const std::string&) {
    throw std::logic_error(kUnsupported);
}

void CChannel::GetOption(CInterp&, const std::string&, Tcl_DString*) {
    throw std::logic_error(kUnsupported);
}

void CChannel::Watch(int) {}

void CChannel::GetHandle(int, ClientData*) { throw std::logic_error(kUnsupported); }

void CChannel::Close(CInterp&) { Release(); }

// The object may be gone once Close returns or throws: only the
// interpreter is touched afterwards.
int CChannel::DriverCloseProc(ClientData instance, Tcl_Interp* interp) {
    return Guarded(
        "DriverCloseProc",
        [&] {
            CInterp wrapper(interp);
            Of(instance)->Close(wrapper);
            return 0;
        },
        ResultFailure(interp, kUnexpected, 1));
}

int CChannel::DriverClose2Proc(ClientData instance, Tcl_Interp* interp, int flags) {
    return Guarded(
        "DriverClose2Proc",
        [&] {
            CInterp wrapper(interp);
            Of(instance)->Close2(wrapper, flags);
            return 0;
        },
        ResultFailure(interp, kUnexpected, 1));
}

int CChannel::DriverInputProc(ClientData instance, char* buffer, int toRead, int* errorCode) {
    return Guarded(
        "DriverInputProc", [&] { return Of(instance)->Input(buffer, toRead, errorCode); },
        IOFailure(errorCode));
}

int CChannel::DriverOutputProc(ClientData instance, const char* buffer, int toWrite,
                               int* errorCode) {
    return Guarded(
        "DriverOutputProc", [&] { return Of(instance)->Output(buffer, toWrite, errorCode); },
        IOFailure(errorCode));
}

// Tcl seeks through the wide procedure; this one serves callers that ask
// for the narrow one and cannot take a position beyond its range.
int CChannel::DriverSeekProc(ClientData instance, long offset, int mode, int* errorCode) {
    const Tcl_WideInt position = DriverWideSeekProc(instance, offset, mode, errorCode);
    if (position > INT_MAX) {
        *errorCode = EOVERFLOW;
        return -1;
    }
    return static_cast<int>(position);
}

Tcl_WideInt CChannel::DriverWideSeekProc(ClientData instance, Tcl_WideInt offset, int mode,
                                         int* errorCode) {
    return Guarded(
        "DriverSeekProc",
        [&] { return static_cast<Tcl_WideInt>(Of(instance)->Seek(offset, mode, errorCode)); },
        IOFailure(errorCode));
}

int CChannel::DriverSetOptionProc(ClientData instance, Tcl_Interp* interp, const char* name,
                                  const char* value) {
    return Guarded(
        "DriverSetOptionProc",
        [&] {
            CInterp wrapper(interp);
            Of(instance)->SetOption(wrapper, name != nullptr ? name : "",
                                    value != nullptr ? value : "");
            return TCL_OK;
        },
        ResultFailure(interp, kUnknown, TCL_ERROR));
}

int CChannel::DriverGetOptionProc(ClientData instance, Tcl_Interp* interp, const char* name,
                                  Tcl_DString* out) {
    return Guarded(
        "DriverGetOptionProc",
        [&] {
            CInterp wrapper(interp);
            Of(instance)->GetOption(wrapper, name != nullptr ? name : "", out);
            return TCL_OK;
        },
        ResultFailure(interp, kUnexpected, TCL_ERROR));
}

void CChannel::DriverWatchProc(ClientData instance, int mask) {
    Guarded(
        "DriverWatchProc", [&] { Of(instance)->Watch(mask); }, [](const char*) {});
}

int CChannel::DriverGetHandleProc(ClientData instance, int direction, ClientData* handle) {
    return Guarded(
        "DriverGetHandleProc",
        [&] {
            Of(instance)->GetHandle(direction, handle);
            return TCL_OK;
        },
        [](const char*) { return TCL_ERROR; });
}

int CChannel::DriverBlockModeProc(ClientData instance, int mode) {
    return Guarded(
        "DriverBlockModeProc",
        [&] {
            Of(instance)->BlockMode(mode);
            return 0;
        },
        [](const char*) { return 1; });
}

}  // namespace UTcl
