/*
 * Passes three script commands on to whatever connections the program has installed. Each command
 * asks Connections() anew, which gives the installed object or, while there is none, one whose
 * every method throws. Stop and login take their words as text, while send has a command class of
 * its own because it needs the raw argument.
 */
#include "tcl/TclCommandsTclServ.h"

#include <atomic>
#include <stdexcept>

#include "kernel/log/Check.h"
#include "kernel/object/ProcessLifetime.h"
#include "tcl/TclGroupCommand.h"
#include "tcl/wrap/TclCommand.h"
#include "tcl/wrap/TclInterp.h"
#include "tcl/wrap/TclObject.h"

namespace UTclCommandsTclServ {
namespace {

using UTclGroup::CmdOf;
using UTclGroup::IDOf;

constexpr char kUsageStop[] = "slotid";
constexpr char kUsageLogin[] = "slotid login pass";
constexpr char kUsageSend[] = "slotid data";

// No service installed: no connection exists.
class CNoConnections : public CConnections {
public:
    void Stop(std::uint32_t) override { NotFound(); }
    void LoginAs(std::uint32_t, const std::string&, const std::string&) override { NotFound(); }
    void SendData(std::uint32_t, const std::string&) override { NotFound(); }

private:
    [[noreturn]] static void NotFound() { Raise<std::runtime_error>(QUOR_WHERE, "Slot ID not found"); }
};

// Not owned. The atomic makes the change of pointer visible across threads but does nothing to
// keep the object alive.
std::atomic<CConnections*> installed{nullptr};

CConnections& Connections() {
    static CProcessLifetime<CNoConnections> none;
    // Loaded once into a local, so the test and the dereference see the same pointer even if
    // another thread installs nullptr in between.
    CConnections* const connections = installed.load();
    return connections != nullptr ? *connections : *none;
}

void Stop(UTcl::CInterp&, const StringVector& words) { Connections().Stop(IDOf(words[0])); }

void LoginAs(UTcl::CInterp&, const StringVector& words) {
    Connections().LoginAs(IDOf(words[0]), words[1], words[2]);
}

}  // namespace

using CmdStop = CmdOf<1, kUsageStop, &Stop>;
using CmdLoginAs = CmdOf<3, kUsageLogin, &LoginAs>;

// The data goes as bytes: one per character, the low eight bits of any
// character above 255.
class CmdSendData : public UTcl::CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        // Words counts the arguments and supplies the slot ID; the data is taken from objv[2], as
        // objv[0] is the command's name and objv[1] the ID. Character 233 goes out as the one byte
        // E9 and U+20AC as AC.
        const StringVector words = UTclGroup::Words(Interp(), objc, objv, 2, kUsageSend);
        Connections().SendData(IDOf(words[0]), UTcl::CObject(objv[2]).GetByteArrayAsString());
    }
};

void Register(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdStop>(interp, "::vek::tclserv::stop");
    UTcl::CreateCommand<CmdLoginAs>(interp, "::vek::tclserv::login");
    UTcl::CreateCommand<CmdSendData>(interp, "::vek::tclserv::send");
}

// Later commands see the new pointer at once, but one that has already loaded the old pointer
// finishes its call on the old object.
void InstallConnections(CConnections* connections) { installed.store(connections); }

}  // namespace UTclCommandsTclServ
