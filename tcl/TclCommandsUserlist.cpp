/*
 * Lets scripts list users, read their attributes and privileges, change their name, protocol and
 * icon, send them off and broadcast to them. Nearly all handlers are one step deep: words become
 * IDs or texts and go to a single UUserlist call. The exception is the lock command, which runs a
 * script body while holding UUserlist::gLock, so that several of the other commands can be carried
 * out under one lock.
 */
#include "tcl/TclCommandsUserlist.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "platform/win32/CriticalSection.h"
#include "services/UserMessages.h"
#include "services/Userlist.h"
#include "tcl/TclGroupCommand.h"
#include "tcl/wrap/TclCommand.h"
#include "tcl/wrap/TclInterp.h"
#include "tcl/wrap/TclObject.h"

namespace UTclCommandsUserlist {
namespace {

using UTclGroup::CmdOf;
using UTclGroup::IDOf;
using UTclGroup::WordOr;

// Question marks enclose the words that may be left out. The number given to CmdOf counts only the
// others, so this text goes with 1.
constexpr char kUsageAttribute[] = "slotid ?attr?";
constexpr char kUsagePrivilege[] = "slotid ?priv?";
constexpr char kUsageHasPrivilege[] = "slotid priv";
constexpr char kUsageMessage[] = "message";
// Shared by disconnect and ban, whose words are the same.
constexpr char kUsageDisconnect[] = "slotid ?reason? ?from?";
constexpr char kUsageSelfQuit[] = "slotid ?reason?";
constexpr char kUsageName[] = "slotid name";
constexpr char kUsageProtocol[] = "slotid protocol";
constexpr char kUsageIcon[] = "slotid icon";
// The body is required all the same.
constexpr char kUsageLock[] = "body?";

// A signed 16-bit number; anything else, out of range included, is 0.
std::int16_t IconOf(const std::string& word) {
    // Wider than the result, so that a number out of range can still be recognized: 40000 is read
    // whole, fails the test below and gives 0, while a cast without the test would make it -25536.
    long value = 0;
    std::istringstream in(word);
    in >> value;
    // The stream fails on a text with no leading number and on one too large for a long. It stops
    // at the first character that does not belong to the number, so "12abc" reads as 12.
    if (in.fail() || value < std::numeric_limits<std::int16_t>::min() ||
        value > std::numeric_limits<std::int16_t>::max())
        return 0;
    return static_cast<std::int16_t>(value);
}

// Names and IDs are fetched by two separate calls; nothing in these two handlers ties one result
// to the other.
void Users(UTcl::CInterp& interp, const StringVector&) {
    interp.SetResult(UUserlist::GetUserNames());
}

void UserIDs(UTcl::CInterp& interp, const StringVector&) {
    interp.SetResult(UUserlist::GetUserIDStrings());
}

void UserAttr(UTcl::CInterp& interp, const StringVector& words) {
    const std::uint32_t slotID = IDOf(words[0]);
    // The count of words decides: "userattr 5" lists the attribute names, "userattr 5 x" gives the
    // value of x. An empty second word still counts as a word and asks for an attribute with an
    // empty name.
    if (words.size() == 1)
        interp.SetResult(UUserlist::GetAttributeNames(slotID));
    else
        interp.SetResult(UUserlist::GetAttribute(slotID, words[1]));
}

// Same shape as UserAttr: without a privilege the names are listed, with one its value is returned
// as the user list gives it.
void UserPriv(UTcl::CInterp& interp, const StringVector& words) {
    const std::uint32_t slotID = IDOf(words[0]);
    if (words.size() == 1)
        interp.SetResult(UUserlist::GetPrivilegeNames(slotID));
    else
        interp.SetResult(UUserlist::GetPrivilege(slotID, words[1]));
}

void HasPriv(UTcl::CInterp& interp, const StringVector& words) {
    // Written out as "1" or "0", so the answer does not depend on how a bool is turned into text.
    interp.SetResult(UUserlist::HasPrivilege(IDOf(words[0]), words[1]) ? "1" : "0");
}

void BroadcastAdministratorMessage(UTcl::CInterp&, const StringVector& words) {
    UUserlist::BroadcastAdministratorMessage(words[0]);
}

// Sender 0 is the server itself.
void Disconnect(UTcl::CInterp&, const StringVector& words) {
    // The user list takes the sender first, while the script names it last. "disconnect 5 bye 7"
    // becomes Disconnect(7, 5, "bye"), and "disconnect 5 bye" has sender 0. A script that names a
    // sender must therefore also give a reason, if only an empty one.
    UUserlist::Disconnect(IDOf(WordOr(words, 2, "0")), IDOf(words[0]), WordOr(words, 1));
}

void Ban(UTcl::CInterp&, const StringVector& words) {
    // Keep the argument order in step with Disconnect: both IDs have the same type, so swapping
    // them would compile and ban the sender.
    UUserlist::Ban(IDOf(WordOr(words, 2, "0")), IDOf(words[0]), WordOr(words, 1));
}

void SelfQuit(UTcl::CInterp&, const StringVector& words) {
    // There is no sender to give: the only ID is that of the user who leaves.
    UUserlist::SelfQuit(IDOf(words[0]), WordOr(words, 1));
}

void SetUserName(UTcl::CInterp&, const StringVector& words) {
    UUserlist::SetUserName(IDOf(words[0]), words[1]);
}

void SetUserProtocol(UTcl::CInterp&, const StringVector& words) {
    UUserlist::SetUserProtocol(IDOf(words[0]), words[1]);
}

void SetUserIcon(UTcl::CInterp&, const StringVector& words) {
    // An icon that IconOf can't read raises no error; the call goes ahead with icon 0.
    UUserlist::SetUserIcon(IDOf(words[0]), IconOf(words[1]));
}

// Runs on the kernel thread with the users lock held for the whole body,
// which therefore must not wait for another thread that takes it. A break,
// continue or return ends the body and the command succeeds with its result.
class CmdLock : public UTcl::CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        // Checked ahead of the lock, since objv[1] is read below and a call with the wrong count
        // has no need to wait for other threads.
        Interp().CheckArgCount(1, objc, 1, objv, kUsageLock);
        // The locker must be a named local: a temporary would let go at the end of this line,
        // before the body runs. As a local it also releases the lock when the body's error leaves
        // Run as an exception.
        const CCriticalSectionInt::CLocker locker(UUserlist::gLock, __FILE__, __LINE__);
        Interp().EvalObj(UTcl::CObject(objv[1]));
    }
};

using CmdUsers = CmdOf<0, UTclGroup::kNoUsage, &Users>;
using CmdUserIDs = CmdOf<0, UTclGroup::kNoUsage, &UserIDs>;
using CmdUserAttr = CmdOf<1, kUsageAttribute, &UserAttr>;
using CmdUserPriv = CmdOf<1, kUsagePrivilege, &UserPriv>;
using CmdHasPriv = CmdOf<2, kUsageHasPrivilege, &HasPriv>;
using CmdBroadcastAdministratorMessage = CmdOf<1, kUsageMessage, &BroadcastAdministratorMessage>;
using CmdDisconnect = CmdOf<1, kUsageDisconnect, &Disconnect>;
using CmdBan = CmdOf<1, kUsageDisconnect, &Ban>;
using CmdSelfQuit = CmdOf<1, kUsageSelfQuit, &SelfQuit>;
using CmdSetUserName = CmdOf<2, kUsageName, &SetUserName>;
using CmdSetUserProtocol = CmdOf<2, kUsageProtocol, &SetUserProtocol>;
using CmdSetUserIcon = CmdOf<2, kUsageIcon, &SetUserIcon>;

}  // namespace

void Register(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdUsers>(interp, "::vek::users");
    UTcl::CreateCommand<CmdUserIDs>(interp, "::vek::userids");
    UTcl::CreateCommand<CmdUserAttr>(interp, "::vek::userattr");
    UTcl::CreateCommand<CmdUserPriv>(interp, "::vek::userpriv");
    UTcl::CreateCommand<CmdHasPriv>(interp, "::vek::haspriv");
    UTcl::CreateCommand<CmdBroadcastAdministratorMessage>(interp, "::vek::bcastadminmsg");
    UTcl::CreateCommand<CmdDisconnect>(interp, "::vek::disconnect");
    UTcl::CreateCommand<CmdBan>(interp, "::vek::ban");
    UTcl::CreateCommand<CmdSelfQuit>(interp, "::vek::selfquit");
    UTcl::CreateCommand<CmdSetUserName>(interp, "::vek::setusername");
    UTcl::CreateCommand<CmdSetUserProtocol>(interp, "::vek::setuserprotocol");
    UTcl::CreateCommand<CmdSetUserIcon>(interp, "::vek::setusericon");
    UTcl::CreateCommand<CmdLock>(interp, "::vek::lockuserlist");
}

}  // namespace UTclCommandsUserlist
