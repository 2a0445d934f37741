#include "kernel/net/ServerAPISimple.h"

#include <cctype>
#include <exception>
#include <list>
#include <stdexcept>
#include <vector>

#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/net/ServerManager.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/Platform.h"
#include "kernel/slots/SlotManager.h"

namespace {

std::vector<CServerAPISimple::CConnectionScreen>& Screens() {
    static CProcessLifetime<std::vector<CServerAPISimple::CConnectionScreen>> screens;
    return *screens;
}

bool IsBanned(std::uint32_t ip) {
    for (const auto& screen : Screens())
        if (screen.isIPBanned && screen.isIPBanned(ip)) return true;
    return false;
}

std::uint8_t CheckACL(const std::string& acl, const CInternetAddress& peer, std::uint8_t defaultAccess,
                      bool* found) {
    for (const auto& screen : Screens()) {
        if (!screen.checkACL) continue;
        const std::uint8_t verdict = screen.checkACL(acl, peer, defaultAccess, found);
        if (*found) return verdict;
    }
    return defaultAccess;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The whole text, blanks around it aside, as a port 1..65535; 0 otherwise.
std::uint16_t ParsePort(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    if (begin == end || end - begin > 5) return 0;
    unsigned long value = 0;
    for (std::size_t at = begin; at < end; ++at) {
        if (!std::isdigit(static_cast<unsigned char>(text[at]))) return 0;
        value = value * 10 + static_cast<unsigned long>(text[at] - '0');
    }
    return value <= 0xFFFF ? static_cast<std::uint16_t>(value) : 0;
}

}  // namespace

std::uint8_t CServerAPISimple::ParsePolicy(const std::string& word) {
    if (word == "allow" || word == "accept") return 0;
    if (word == "deny" || word == "refuse") return 1;
    return 2;
}

void CServerAPI::SetThreadName(const std::string& protocol, std::uint16_t port) {
    ULog::SetThreadName(protocol + "/" + std::to_string(port));
}

void CServerAPI::LogWaitingForRequests() { ULog::LogMessage(ULog::kLevelNotice, "Waiting for requests"); }

// Handed on: a listener that wrote its lines would leave the connections
// behind it in the system's queue, their clients waiting with their
// requests sent. In a burst of logins the file writes it made, others'
// lines along, were a third of its calls between two accepts, and the
// last login waited for its accept.
void CServerAPI::LogIncomingConnection(const CInternetAddress& peer) {
    ULog::Hand(ULog::kFacilityUser, ULog::kLevelNotice, std::string(), "Incoming connection from " + peer.ToString(0));
}

void CServerAPISimple::AddConnectionScreen(const CConnectionScreen& screen) { Screens().push_back(screen); }

CServerAPISimple::CServerAPISimple(CListener* owner, const std::map<std::string, std::string>& options)
    : CServerAPI(options),
      socket_(UPlatform::NewTCPSocket()),
      owner_(owner),
      generation_(UServerManager::GetReloadOf(options)) {}

CServerAPISimple::~CServerAPISimple() {
    try {
        if (slotID_ != USlotManager::kNoSlotID) USlotManager::DeleteSlot(slotID_);
    } catch (...) {
    }
    waker_.reset();
    CloseListeningSocket();
}

void CServerAPISimple::CloseListeningSocket() {
    try {
        const std::uint8_t state = socket_->GetState();
        if (state != CTCPSocketInt::kStateClosed && state != CTCPSocketInt::kStateFailed)
            socket_->Close(true);
    } catch (...) {
    }
    if (listening_) {
        listening_ = false;
        UServerManager::ReportListenerClosed(generation_);
    }
}

void CServerAPISimple::ReadOptions(std::uint16_t defaultPort) {
    port_ = defaultPort;
    const auto protocol = options_.find("protocol");
    Check<std::logic_error>(CheckLevel(protocol == options_.end()), QUOR_WHERE,
                            "Protocol of server not found, can't start");
    protocol_ = protocol->second;
    if (const auto port = options_.find("port"); port != options_.end()) {
        // A port that is no number, or out of range, is refused rather than
        // cut down to some other port.
        port_ = ParsePort(port->second);
        if (port_ == 0) {
            ULog::LogMessage(ULog::kLevelErr, "Invalid port " + Quoted(port->second) + " for protocol " +
                                                  Quoted(protocol_) + ", server not started");
            Raise<std::invalid_argument>(QUOR_WHERE, "Invalid port " + Quoted(port->second));
        }
    }
    if (const auto acl = options_.find("acl"); acl != options_.end()) aclName_ = acl->second;
    if (const auto access = options_.find("default-access"); access != options_.end())
        defaultAccess_ = ParsePolicy(access->second);
    if (const auto bind = options_.find("bind-to-ip"); bind != options_.end()) bindAddress_ = bind->second;
}

bool CServerAPISimple::OpenListeningSocket() {
    SetThreadName(protocol_, port_);
    socket_->AddListener(this);
    try {
        CInternetAddress address(bindAddress_, port_);
        // A name may take long to look up: a later reload may begin meanwhile.
        address.GetIP();
        if (!UServerManager::ReportListenerOpening(generation_)) return false;
        listening_ = true;
        socket_->Open();
        socket_->Listen(address, 0x7FFFFFFF, true);
    } catch (const std::exception& error) {
        ULog::LogMessage(ULog::kLevelErr, "Couldn't listen on port " + std::to_string(port_) + ": " + error.what());
        throw;
    }
    LogWaitingForRequests();
    waker_ = UPlatform::NewTCPSocketSlotWaker(socket_.get());
    slotID_ = USlotManager::CreateSlot(kSlotTypeServer, waker_.get());
    slot_ = USlotManager::FindSlot(slotID_);
    return true;
}

void CServerAPISimple::LogStartedTooLate() {
    ULog::LogMessage(ULog::kLevelNotice, "Server " + Quoted(protocol_ + ":" + std::to_string(port_)) +
                                             " was started by an earlier reload of the servers, stopping it");
}

void CServerAPISimple::Run(std::uint16_t defaultPort) {
    // How the reload names this server when it cannot start.
    const auto protocol = options_.find("protocol");
    const auto port = options_.find("port");
    const std::string name = (protocol == options_.end() ? std::string("(no protocol)") : protocol->second) +
                             "/" + (port == options_.end() ? std::to_string(defaultPort) : port->second);
    bool wanted = false;
    try {
        ReadOptions(defaultPort);
        wanted = OpenListeningSocket();
    } catch (const std::exception& error) {
        CloseListeningSocket();
        UServerManager::ReportStartFailure(generation_, name, error.what());
        throw;
    } catch (...) {
        CloseListeningSocket();
        UServerManager::ReportStartFailure(generation_, name, "unexpected exception");
        throw;
    }
    // A reload that began while this one opened may have sent its stop
    // before the slot existed.
    if (!wanted || !UServerManager::ReportListening(generation_)) {
        LogStartedTooLate();
        CloseListeningSocket();
        return;
    }
    ServeRequests();
}

void CServerAPISimple::ServeRequests() {
    bool running = true;
    try {
        while (running) {
            try {
                socket_->CheckStatus(CTCPSocketInt::kNoTimeout);
            } catch (const CTCPSocketInt::AbortedException&) {
            }
            // Most waits end for a connection, with nothing queued: taken
            // without the slot table's lock, and without an exception.
            const CSlot::CTaken commands = slot_ ? slot_->Take() : CSlot::CTaken();
            commands.ForEach([&](const CSlotCommand& command) {
                try {
                    if (command.message.msg != kMsgStop) return;
                    ULog::LogMessage(ULog::kLevelDebug,
                                     "Stopping server " + Quoted(protocol_ + ":" + std::to_string(port_)));
                    running = false;
                } catch (...) {
                }
            });
        }
    } catch (const std::exception& error) {
        ULog::LogMessage(ULog::kLevelCrit, std::string("Server failed: ") + error.what());
    } catch (...) {
        ULog::LogMessage(ULog::kLevelCrit, "Server failed: unexpected exception caught");
    }
    if (!running) ServeWaitingConnections();
    // The port is free before anyone starts listeners again.
    CloseListeningSocket();
    if (running) {
        ULog::LogMessage(ULog::kLevelEmerg,
                         "Critical: one of the server socket failed, this may be normal depending on your "
                         "operating system current network status; respawning all servers");
        UServerManager::ReportServingFailure(generation_);
    }
}

void CServerAPISimple::ListenToMessage(int message, void* parameter) {
    if (message != CTCPSocketInt::kConnectionPending) {
        try {
            if (owner_) owner_->ListenToMessage(message, parameter);
        } catch (...) {
        }
        return;
    }
    ScreenConnection();
}

// To a client whose connection the system took before the stop, it is
// connected, and it may have sent its request already: closing the
// listening socket would reset it. Each is served as any other, and the
// socket is closed right after the last look, so that few can come between.
void CServerAPISimple::ServeWaitingConnections() {
    constexpr int kMostServedAtStop = 1000;
    for (int served = 0; served < kMostServedAtStop && ScreenConnection(); ++served) {
    }
}

bool CServerAPISimple::ScreenConnection() {
    CAcceptedConnection accepted;
    try {
        accepted.reset(socket_->AcceptWaiting());
    } catch (...) {
    }
    if (!accepted) return false;
    // The connection's line waits for the thread that serves it, which
    // writes it as it starts; without one, the listener writes it now.
    if (!HandOver(accepted)) ULog::WriteHanded();
    return true;
}

bool CServerAPISimple::HandOver(CAcceptedConnection& accepted) {
    try {
        CInternetAddress peer = accepted->GetPeerAddress();
        LogIncomingConnection(peer);
        if (IsBanned(peer.GetIPNoBlock())) {
            ULog::LogMessage(ULog::kLevelNotice, "User is banned, tearing down link");
            return false;
        }
        if (!Admits(peer) || !owner_) return false;
        owner_->ListenToMessage(kAcceptedConnection, &accepted);
        return !accepted;
    } catch (...) {
        // One connection's failure never stops the listener; what was
        // accepted and not taken is closed with the unique_ptr.
        return false;
    }
}

bool CServerAPISimple::Admits(const CInternetAddress& peer) {
    if (!aclName_.empty()) {
        ULog::LogMessage(ULog::kLevelInfo, "Checking against acl " + Quoted(aclName_));
        bool found = false;
        const std::uint8_t verdict = CheckACL(aclName_, peer, defaultAccess_, &found);
        if (!found)
            ULog::LogMessage(ULog::kLevelWarning, "No such acl to check against -- using default value");
        if (verdict == 2) {
            ULog::LogMessage(ULog::kLevelWarning,
                             "Acl is uncertain about the fate of that user, closing connection");
            return false;
        }
        if (verdict == 1) {
            ULog::LogMessage(ULog::kLevelWarning, "Acl prohibits that user from logging on, closing connection");
            return false;
        }
        return true;
    }
    if (defaultAccess_ == 2) {
        ULog::LogMessage(ULog::kLevelWarning,
                         "No valid acl name provided and default access control is uncertain, closing connection");
        return false;
    }
    if (defaultAccess_ == 1) {
        ULog::LogMessage(ULog::kLevelCrit,
                         "No valid acl name and default access control prohibits user access -- there is "
                         "probably something wrong with your configuration file");
        return false;
    }
    return true;
}
