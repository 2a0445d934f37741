/*
 * Puts a Tcl prompt behind the telnet login that CTelnetPeer runs. The base calls LogIn once with
 * the typed name and password, then HandleLine for lines that follow and HandleSlotMessage for
 * posted messages. All three run on the connection's own thread and answer through WriteLine,
 * which escapes the text.
 */
#include "textservices/TclShell.h"

#include <exception>
#include <stdexcept>

#include "kernel/core/FrontendName.h"
#include "kernel/core/Kernel.h"
#include "kernel/log/Log.h"
#include "kernel/platform/KernelPlatform.h"
#include "kernel/slots/SlotMessage.h"
#include "services/Account.h"
#include "services/AccountManager.h"
#include "services/ClientAPI.h"
#include "services/UserMessages.h"
#include "textservices/TelnetText.h"

namespace {

// Compared with the whole line: "quit" ends the connection, while "quit 0" goes to the
// interpreter.
constexpr char kQuit[] = "quit";

}  // namespace

std::string CTclShPeer::Banner() {
    return std::string("Quor Server running on platform \"") + UKernel::kPlatformName + "\" with frontend \"" +
           UKernel::Win32GUI::kFrontendName + "\"";
}

void CTclShPeer::LogIn(const std::string& login, const std::string& password) {
    // The password first, then the privilege, before the user is listed:
    // a refused account never shows up to the others.
    Client().Authenticate(login, password);
    // Throwing here makes the base write "Login incorrect" and stop; the reason itself is only
    // logged.
    if (!UAccountManager::GetAccount(Client().GetAccountNamespace(), login).HasPrivilege(UPrivilege::kTclShell)) {
        ULog::LogMessage(ULog::kLevelInfo, "Tcl shell refused to " + login + ": privilege tcl-shell needed");
        throw std::runtime_error("Privilege needed: tcl-shell");
    }
    Client().Login(login, password, "", 0);
    WriteLine(Banner());
}

void CTclShPeer::HandleLine(const std::string& line) {
    if (line == kQuit) {
        Stop();
        return;
    }
    try {
        // A Tcl error comes back as an exception, and its text is the answer; the connection stays
        // open.
        WriteLine(UKernel::EvalTcl(line));
    } catch (const std::exception& e) {
        WriteLine(e.what());
    }
}

void CTclShPeer::HandleSlotMessage(const CSlotMessage& message) {
    // Stopping only clears a flag, so the notice below still reaches the user before the
    // connection ends.
    ApplyConnectionEffects(message);
    const std::string line = NotificationOf(message);
    if (!line.empty()) WriteLine(line);
}

std::string CTclShPeer::NotificationOf(const CSlotMessage& message) {
    switch (message.msg) {
    case kMsgQuitting:
        return "Server is closing: " + (message.data.empty() ? std::string("(no reason)") : message.data);
    case UUserlist::kMsgBroadcast:
        return "[Administrator Broadcast] " + message.data;
    case UUserlist::kMsgDisconnect:
        return "You have been disconnected by " + ToString(message.param) + ": " + message.data;
    default:
        return {};
    }
}

// Runs on the listener's thread: a failed start is logged and costs that one connection, and the
// exception does not leave the listener's message handling.
void CTclShServer::StartPeer(CServerAPISimple::CAcceptedConnection socket) {
    try {
        CTextServiceListener::StartPeer(std::move(socket));
    } catch (const std::exception& e) {
        ULog::LogMessage(ULog::kLevelEmerg,
                         std::string("Caught exception while creating child, this is bad, please report: ") + e.what());
    } catch (...) {
        ULog::LogMessage(ULog::kLevelEmerg, "Caught unexpected exception while creating child, this is bad, please report");
    }
}

namespace tclsh {

void CServer::Start(const std::map<std::string, std::string>& attributes) {
    CTclShServer::Launch<CTclShServer>(attributes);
}

}  // namespace tclsh
