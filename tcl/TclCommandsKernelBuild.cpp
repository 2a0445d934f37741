/*
 * Answers four small script commands: a canned reply for a name, two build numbers as decimal
 * text, and a path rewritten to its native form. CmdOf turns each plain function into a command
 * class and hands it the argument words once enough of them are there; the function leaves its
 * answer as the interpreter's result. Nothing is shared between calls except the constant reply
 * table.
 */
#include "tcl/TclCommandsKernelBuild.h"

#include <utility>

#include "kernel/core/BuildNumber.h"
#include "kernel/platform/FileServices.h"
#include "kernel/platform/StringConversions.h"

namespace UTclCommandsKernel {
namespace {

// Named arrays rather than literals, because CmdOf takes the usage text as a template argument and
// C++ accepts no string literal there.
constexpr char kUsageWho[] = "who";
constexpr char kUsagePath[] = "path";

constexpr char kStranger[] =
    "I do not know him/her, sorry. Well maybe I know him/her, but I got nothing to say about him/her anyway.";

// Keys in lower case; the first equal key answers.
const std::pair<const char*, const char*> kReplies[] = {
    {"alice", "Alice runs the best chat room on the net."},
    {"bob", "Bob always has a file you were looking for."},
    {"carol", "Carol writes the news before it happens."},
    {"dave", "Dave has been logged in since the last century."},
    {"eve", "Eve listens to everything, but tells nobody."},
    {"frank", "Frank says what he thinks, and thinks before he says it."},
    {"grace", "Grace debugs scripts in her sleep."},
    {"heidi", "Heidi keeps the upload folder tidy."},
    {"ivan", "Ivan knows every command by heart."},
    {"judy", "Judy never forgets a nickname."},
    {"mallory", "Mallory is not to be trusted with the admin password."},
    {"nina", "Nina answers questions nobody asked yet."},
    {"oscar", "Oscar grumbles, then helps anyway."},
    {"peggy", "Peggy proves things without giving anything away."},
    {"quentin", "Quentin is always in the queue, never at its end."},
    {"rupert", "Rupert brings the snacks to every meeting."},
    {"sybil", "Sybil logs in under many names."},
    {"trent", "Trent is the one everybody trusts."},
    {"ursula", "Ursula reads the agreement, every single time."},
    {"victor", "Victor wins every argument in the public chat."},
    {"walter", "Walter keeps an eye on the bandwidth."},
    {"xena", "Xena kicks spammers before they type."},
    {"yuri", "Yuri shares files from the far side of the world."},
    {"zoe", "Zoe made the icon you are looking at."},
    {"arthur", "Arthur knows the answer is 42."},
    {"bella", "Bella has the fastest connection in town."},
    {"chris", "Chris runs three servers and sleeps four hours."},
    {"diana", "Diana moderates with a smile."},
    {"emil", "Emil still uses the very first client."},
    {"fiona", "Fiona posts the news every morning."},
    {"gus", "Gus guards the drop box."},
    {"hanna", "Hanna writes Tcl scripts for fun."},
    {"igor", "Igor fixes what others break."},
    {"jules", "Jules is away, but will be back in a minute."},
};

// words[0] needs no test here: CmdHotOrNot asks for one word, and a shorter call does not reach
// the body.
void HotOrNot(UTcl::CInterp& interp, const StringVector& words) { interp.SetResult(HotOrNotReply(words[0])); }

void GetBuild(UTcl::CInterp& interp, const StringVector&) {
    interp.SetResult(std::to_string(UBuildNumber::GetBuildNumber()));
}

void GetLatestBuild(UTcl::CInterp& interp, const StringVector&) {
    interp.SetResult(std::to_string(UBuildNumber::GetLatestBuildNumber()));
}

void ExpandAliases(UTcl::CInterp& interp, const StringVector& words) {
    // ConvertPath rewrites its argument in place and the words are const, so it is given a copy.
    std::string path = words[0];
    UKernel::ConvertPath(path);
    interp.SetResult(path);
}

}  // namespace

using CmdHotOrNot = CmdOf<1, kUsageWho, &HotOrNot>;
using CmdGetBuild = CmdOf<0, kNoUsage, &GetBuild>;
using CmdGetLatestBuild = CmdOf<0, kNoUsage, &GetLatestBuild>;
using CmdExpandAliases = CmdOf<1, kUsagePath, &ExpandAliases>;

// The name is taken by value, so lowering it leaves the caller's text alone. The whole name must
// equal a key: "ALICE" becomes "alice" and is found, while "alice b" or an empty name runs through
// the table to the default reply.
std::string HotOrNotReply(std::string who) {
    ToLower(who);
    for (const auto& reply : kReplies)
        if (who == reply.first) return reply.second;
    return kStranger;
}

void RegisterBuildCommands(UTcl::CInterp& interp) {
    // The names are fully qualified, so the commands land in ::vek whatever namespace is current.
    UTcl::CreateCommand<CmdHotOrNot>(interp, "::vek::hotornot");
    UTcl::CreateCommand<CmdGetBuild>(interp, "::vek::getbuild");
    UTcl::CreateCommand<CmdGetLatestBuild>(interp, "::vek::getlatestbuild");
    UTcl::CreateCommand<CmdExpandAliases>(interp, "::vek::expandaliases");
}

}  // namespace UTclCommandsKernel
