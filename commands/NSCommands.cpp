/*
 * Creates the file and credit commands and hands each to UCommandManager::Bind under a single
 * name. Register does it all through Add, which gives the category to the command's constructor
 * and the name to Bind.
 */
#include "commands/NSCommands.h"

#include <initializer_list>

#include "commands/CommandManager.h"
#include "commands/CreditCommands.h"
#include "commands/FileChangeCommands.h"
#include "commands/FileCommands.h"
#include "kernel/object/Shared.h"

namespace NSCommands {

namespace {

const char* const kGeneral = "general";
const char* const kAdmin = "admin";

// One command object under its name, owned by its binding.
template <class Command>
void Add(const char* category, const char* name) {
    // The local pointer holds a share until Bind has returned; after that the command lives by the
    // binding's share.
    const CSharedPtr<Command> command(new Command(category));
    UCommandManager::Bind(name, command.Get());
}

}  // namespace

// In the order of the command table.
void Register() {
    Add<CmdLS>(kGeneral, "ls");
    Add<CmdCat>(kGeneral, "cat");
    Add<CmdGetInfo>(kGeneral, "getinfo");
    Add<CmdDelete>(kGeneral, "rm");
    Add<CmdRename>(kGeneral, "rename");
    Add<CmdMove>(kGeneral, "mv");
    Add<CmdCopy>(kGeneral, "cp");
    Add<CmdLink>(kGeneral, "ln");
    Add<CmdCreateFolder>(kGeneral, "mkdir");
    Add<CmdComment>(kGeneral, "comment");
    Add<CmdPut>(kGeneral, "put");
    // From here the category is kAdmin, which the command object carries itself, since Bind gets
    // only the name.
    Add<CmdRefund>(kAdmin, "refund");
    Add<CmdGiveCredit>(kAdmin, "givecredits");
    Add<CmdSetRatio>(kAdmin, "setratio");
}

}  // namespace NSCommands
