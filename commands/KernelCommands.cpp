/*
 * Creates an object of each built-in command class and binds it in the command manager under one
 * or more names. Register is the only way in and makes new objects on each call, so it relies on
 * the earlier bindings being gone. The category goes to the command's constructor, while the names
 * go to the manager.
 */
#include "commands/KernelCommands.h"

#include <initializer_list>

#include "commands/AccountCommands.h"
#include "commands/AdminCommands.h"
#include "commands/CommandManager.h"
#include "commands/MessagingCommands.h"
#include "commands/NewsCommands.h"
#include "kernel/object/Shared.h"

namespace KernelCommands {

namespace {

// The category by itself tests no privilege: "bcast" is listed as admin, yet its Run still asks
// for "send-broadcast".
const char* const kGeneral = "general";
const char* const kAdmin = "admin";

// One command object under every name, owned by its bindings.
template <class Command>
void Add(const char* category, std::initializer_list<const char*> names) {
    // This reference keeps the object alive until the loop has bound it, and is dropped on return.
    // For "whois" and "wi" the loop makes two bindings to the same pointer, so any state in the
    // command is common to both names.
    const CSharedPtr<Command> command(new Command(category));
    for (const char* name : names) UCommandManager::Bind(name, command.Get());
}

}  // namespace

// In the order of the command table: every name is bound in this order.
void Register() {
    Add<CmdMsg>(kGeneral, {"msg", "m"});
    Add<CmdBcast>(kAdmin, {"bcast"});
    Add<CmdQuit>(kGeneral, {"quit"});
    Add<CmdReload>(kAdmin, {"reload"});
    Add<CmdGetUserInfo>(kGeneral, {"whois", "wi"});
    Add<CmdGetUserList>(kGeneral, {"users", "u"});
    Add<CmdDisconnect>(kGeneral, {"kick", "k"});
    Add<CmdHelp>(kGeneral, {"help"});
    Add<CmdCommands>(kGeneral, {"commands"});
    Add<CmdNick>(kGeneral, {"name", "nick"});
    Add<CmdIcon>(kGeneral, {"icon"});
    Add<CmdSay>(kGeneral, {"say"});
    Add<CmdMe>(kGeneral, {"me"});
    Add<CmdChat>(kGeneral, {"chat"});
    Add<CmdInvite>(kGeneral, {"invite", "i"});
    Add<CmdJoin>(kGeneral, {"join", "j"});
    // The class name and the typed name differ: CmdPart answers to "leave" and "l".
    Add<CmdPart>(kGeneral, {"leave", "l"});
    Add<CmdSubject>(kGeneral, {"subject"});
    Add<CmdCreateAccount>(kAdmin, {"createaccount"});
    Add<CmdDeleteAccount>(kAdmin, {"deleteaccount"});
    Add<CmdRenameAccount>(kAdmin, {"renameaccount"});
    Add<CmdReadAccount>(kAdmin, {"readaccount"});
    Add<CmdSetAccountPrivileges>(kAdmin, {"setaccountpriv"});
    Add<CmdSetAccountAttributes>(kAdmin, {"setaccountattr"});
    Add<CmdMergeAccountPrivileges>(kAdmin, {"mergeaccountpriv"});
    Add<CmdMergeAccountAttributes>(kAdmin, {"mergeaccountattr"});
    Add<CmdCheckPassword>(kAdmin, {"checkpass"});
    Add<CmdSetPassword>(kAdmin, {"setpass"});
    Add<CmdReadNews>(kGeneral, {"news"});
    Add<CmdPostNews>(kGeneral, {"post"});
    Add<CmdBanIP>(kAdmin, {"banip"});
    Add<CmdUnbanIP>(kAdmin, {"unbanip"});
    Add<CmdIsIPBanned>(kAdmin, {"isipbanned"});
}

}  // namespace KernelCommands
