/*
 * Gives scripts the chat service: each function converts the ID words to numbers, calls
 * UChatManager and, for the queries, sets the answer as the Tcl result. CmdOf supplies the words
 * without the command name after checking their minimum number, so words[0] is the first argument.
 * The functions hold no state of their own, and what the service throws passes through them
 * unhandled.
 */
#include "tcl/TclCommandsChat.h"

#include <cstdint>
#include <string>

#include "services/ChatManager.h"
#include "tcl/TclGroupCommand.h"
#include "tcl/wrap/TclCommand.h"
#include "tcl/wrap/TclInterp.h"

namespace UTclCommandsChat {
namespace {

using UTclGroup::CmdOf;
using UTclGroup::IDOf;

constexpr char kUsageFounder[] = "founder";
constexpr char kUsageInvite[] = "chat inviter invitee";
constexpr char kUsageChatUser[] = "chat user";
constexpr char kUsageRemove[] = "chat user ?reason?";
constexpr char kUsageChat[] = "chat";
constexpr char kUsageSubject[] = "chat user subject";
constexpr char kUsageSay[] = "chat from text";

// Every refusal reaches the script, "No free chat ID" too: an answer of 0
// would name the public chat, which the script did not make.
void CreateChat(UTcl::CInterp& interp, const StringVector& words) {
    // The new chat's ID is the result, and the script needs it as the first word of the other chat
    // commands.
    interp.SetResult(ToString(UChatManager::CreateChat(IDOf(words[0]))));
}

void Invite(UTcl::CInterp&, const StringVector& words) {
    // The order is chat, inviter, invitee. All three are numbers, so a swapped pair would still
    // compile and run.
    UChatManager::Invite(IDOf(words[0]), IDOf(words[1]), IDOf(words[2]));
}

// Accepting and declining take the same two words, the chat and then the invited user; only the
// manager's method differs.
void AcceptInvitation(UTcl::CInterp&, const StringVector& words) {
    UChatManager::AcceptInvitation(IDOf(words[0]), IDOf(words[1]));
}

void DeclineInvitation(UTcl::CInterp&, const StringVector& words) {
    UChatManager::DeclineInvitation(IDOf(words[0]), IDOf(words[1]));
}

void AddUser(UTcl::CInterp&, const StringVector& words) {
    UChatManager::AddUser(IDOf(words[0]), IDOf(words[1]));
}

void RemoveUser(UTcl::CInterp&, const StringVector& words) {
    // The reason is optional, so it is read through WordOr: words[2] would reach past the end when
    // only chat and user are given.
    UChatManager::RemoveUser(IDOf(words[0]), IDOf(words[1]), UTclGroup::WordOr(words, 2));
}

void GetSubject(UTcl::CInterp& interp, const StringVector& words) {
    interp.SetResult(UChatManager::GetSubject(IDOf(words[0])));
}

void SetSubject(UTcl::CInterp&, const StringVector& words) {
    // The subject is one word, so a script must quote a text with spaces. The acting user comes
    // second, before the subject.
    UChatManager::SetSubject(IDOf(words[0]), IDOf(words[1]), words[2]);
}

void GetIDs(UTcl::CInterp& interp, const StringVector&) {
    // The ID lists of this and the next two queries go through the same helper, which keeps their
    // result format alike.
    UTclGroup::SetIDListResult(interp, UChatManager::GetChatIDs());
}

void GetUsers(UTcl::CInterp& interp, const StringVector& words) {
    UTclGroup::SetIDListResult(interp, UChatManager::GetUsers(IDOf(words[0])));
}

void GetInvitedUsers(UTcl::CInterp& interp, const StringVector& words) {
    UTclGroup::SetIDListResult(interp, UChatManager::GetInvitedUsers(IDOf(words[0])));
}

void Say(UTcl::CInterp&, const StringVector& words) {
    // The last argument is the only difference from SayEmote: false here, true there. The speaker
    // is whatever ID the script names in the second word.
    UChatManager::Say(IDOf(words[0]), IDOf(words[1]), words[2], false);
}

void SayEmote(UTcl::CInterp&, const StringVector& words) {
    UChatManager::Say(IDOf(words[0]), IDOf(words[1]), words[2], true);
}

using CmdCreateChat = CmdOf<1, kUsageFounder, &CreateChat>;
using CmdInvite = CmdOf<3, kUsageInvite, &Invite>;
using CmdAcceptInvitation = CmdOf<2, kUsageChatUser, &AcceptInvitation>;
using CmdDeclineInvitation = CmdOf<2, kUsageChatUser, &DeclineInvitation>;
using CmdAddUser = CmdOf<2, kUsageChatUser, &AddUser>;
using CmdRemoveUser = CmdOf<2, kUsageRemove, &RemoveUser>;
using CmdGetSubject = CmdOf<1, kUsageChat, &GetSubject>;
using CmdSetSubject = CmdOf<3, kUsageSubject, &SetSubject>;
using CmdGetIDs = CmdOf<0, UTclGroup::kNoUsage, &GetIDs>;
using CmdGetUsers = CmdOf<1, kUsageChat, &GetUsers>;
using CmdGetInvitedUsers = CmdOf<1, kUsageChat, &GetInvitedUsers>;
using CmdSay = CmdOf<3, kUsageSay, &Say>;
using CmdSayEmote = CmdOf<3, kUsageSay, &SayEmote>;

}  // namespace

// A class and its function agree only through the CmdOf lines above; a new command needs its
// function, its CmdOf line and an entry here.
void Register(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdCreateChat>(interp, "::vek::chat::create");
    UTcl::CreateCommand<CmdInvite>(interp, "::vek::chat::invite");
    UTcl::CreateCommand<CmdAcceptInvitation>(interp, "::vek::chat::acceptinvite");
    UTcl::CreateCommand<CmdDeclineInvitation>(interp, "::vek::chat::declineinvite");
    UTcl::CreateCommand<CmdAddUser>(interp, "::vek::chat::adduser");
    UTcl::CreateCommand<CmdRemoveUser>(interp, "::vek::chat::removeuser");
    UTcl::CreateCommand<CmdGetSubject>(interp, "::vek::chat::getsubject");
    UTcl::CreateCommand<CmdSetSubject>(interp, "::vek::chat::setsubject");
    UTcl::CreateCommand<CmdGetIDs>(interp, "::vek::chat::getids");
    UTcl::CreateCommand<CmdGetUsers>(interp, "::vek::chat::getusers");
    UTcl::CreateCommand<CmdGetInvitedUsers>(interp, "::vek::chat::getinvitedusers");
    UTcl::CreateCommand<CmdSay>(interp, "::vek::chat::say");
    UTcl::CreateCommand<CmdSayEmote>(interp, "::vek::chat::sayemote");
}

}  // namespace UTclCommandsChat
