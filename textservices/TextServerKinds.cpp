/*
 * Creates one starter object per text service and enters it in the registry under its protocol
 * name.
 */
#include "textservices/TextServerKinds.h"

#include "kernel/net/ServerManager.h"
#include "kernel/object/ProcessLifetime.h"
#include "textservices/TclServ.h"
#include "textservices/TclShell.h"
#include "textservices/TelnetChat.h"

namespace textservices {

// The statics are built on the first call, and the registry receives pointers to them, so they
// have to outlast it.
void RegisterServerKinds() {
    // Listener threads may still start peers at exit.
    static CProcessLifetime<tclsh::CServer> shell;
    static CProcessLifetime<telnetchat::CServer> chat;
    static CProcessLifetime<tclserv::CServer> scripted;
    UServerManager::RegisterProtocol("tclsh", shell.Get());
    UServerManager::RegisterProtocol("telnetchat", chat.Get());
    UServerManager::RegisterProtocol("tclserv", scripted.Get());
}

}  // namespace textservices
