#include "textservices/TclServPeer.h"

#include <exception>
#include <list>
#include <map>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/net/CRLFReader.h"
#include "kernel/net/TelnetReader.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/slots/SlotCommand.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/WordLists.h"
#include "platform/win32/CriticalSection.h"
#include "services/AccountManager.h"
#include "services/ClientAPI.h"
#include "services/UserMessages.h"
#include "tcl/wrap/TclObject.h"

namespace {

constexpr char kDefaultHook[] = "::tclserv";

// Connection slot ID to its peer. An entry exists only while its peer and
// the peer's facade do: lookups post under the lock, so the peer's removal
// waits for them.
struct CPeerMap {
    CCriticalSection lock;
    std::map<std::uint32_t, CTclServPeer*> peers;
};

CPeerMap& PeerMap() {
    // Peer threads may still end at exit.
    static CProcessLifetime<CPeerMap> map;
    return *map;
}

CTclServPeer& FindPeer(std::uint32_t slotID) {
    const auto& peers = PeerMap().peers;
    const auto entry = peers.find(slotID);
    Check<std::runtime_error>(CheckLevel(entry == peers.end()), QUOR_WHERE, "Slot ID not found");
    return *entry->second;
}

void LogInfo(const std::string& text) { ULog::LogMessage(ULog::kLevelInfo, text); }

}  // namespace

// Hands each arrival to the first stage inside one write batch, so that
// everything the arrival's events write leaves in one send.
class CTclServPeer::CInputRelay : public CListener {
public:
    CInputRelay(CTCPSocketInt& socket, CListener& next) : socket_(socket), next_(next) {}
    void ListenToMessage(int message, void* parameter) override {
        if (message != CTCPSocketInt::kDataReceived) return;
        CTCPSocketInt::CWriteBatch batch(socket_);
        next_.ListenToMessage(message, parameter);
        batch.End();
    }

private:
    CTCPSocketInt& socket_;
    CListener& next_;
};

// The peer's entry in the map for as long as it lives.
class CTclServPeer::CPeerEntry {
public:
    CPeerEntry(std::uint32_t slotID, CTclServPeer* peer) : slotID_(slotID) {
        CCriticalSection::CLocker locker(PeerMap().lock, __FILE__, __LINE__);
        PeerMap().peers[slotID] = peer;
    }
    ~CPeerEntry() {
        CCriticalSection::CLocker locker(PeerMap().lock, __FILE__, __LINE__);
        PeerMap().peers.erase(slotID_);
    }
    CPeerEntry(const CPeerEntry&) = delete;
    CPeerEntry& operator=(const CPeerEntry&) = delete;

private:
    const std::uint32_t slotID_;
};

CTclServPeer::CTclServPeer(const StringMap& options, std::unique_ptr<CTCPSocketInt> socket)
    : socket_(std::move(socket)), options_(options), readType_(ReadTypeOf(options)), hook_(HookOf(options)) {}

CTclServPeer::~CTclServPeer() = default;

std::uint8_t CTclServPeer::ReadTypeOf(const StringMap& options) {
    const auto option = options.find("read-type");
    if (option == options.end()) return kReadTelnetCRLF;
    // Compared exactly: scripts name them as given.
    if (option->second == "telnet") return kReadTelnet;
    if (option->second == "crlf") return kReadCRLF;
    if (option->second == "binary") return kReadBinary;
    return kReadTelnetCRLF;
}

std::string CTclServPeer::HookOf(const StringMap& options) {
    const auto option = options.find("hook");
    return option == options.end() ? std::string(kDefaultHook) : option->second;
}

void CTclServPeer::Launch(std::unique_ptr<CTclServPeer> peer) {
    peer->Start();
    peer.release();  // the thread owns itself from here
}

void CTclServPeer::Run() {
    CClientAPI client(options_, std::move(socket_));
    client_ = &client;
    CTCPSocketInt& socket = *client.GetSocket();
    CTCPSocketInt::CTelnetReader telnetReader(&socket);
    CTCPSocketInt::CRLFReader lineReader;
    const bool telnet = readType_ == kReadTelnetCRLF || readType_ == kReadTelnet;
    const bool lines = readType_ == kReadTelnetCRLF || readType_ == kReadCRLF;
    CListener& lineStage = lines ? static_cast<CListener&>(lineReader) : *this;
    CInputRelay relay(socket, telnet ? static_cast<CListener&>(telnetReader) : lineStage);
    socket.AddListener(&relay);
    if (telnet) telnetReader.AddListener(&lineStage);
    if (lines) lineReader.AddListener(this);
    const CPeerEntry entry(client.GetSlotID(), this);
    try {
        TriggerEvent("start", kNoMessage, 0, "");
        Serve();
        TriggerEvent("end", kNoMessage, 0, "");
    } catch (const std::exception& e) {
        // The connection broke: no "end".
        LogInfo(std::string("Exception caught in tclserv: ") + e.what());
    } catch (...) {
        LogInfo("Unknown exception caught in tclserv");
    }
}

void CTclServPeer::Serve() {
    while (running_) {
        // Socket events or a slot message: the slot is looked at either way.
        client_->WaitForEventsOrMessage();
        try {
            HandleSlotMessages();
        } catch (...) {
            ULog::LogMessage(ULog::kLevelDebug, "Unexpected exception, strange...");
        }
    }
}

void CTclServPeer::ListenToMessage(int message, void* parameter) {
    if (message != CTCPSocketInt::kDataReceived || parameter == nullptr) return;
    std::string& bytes = *static_cast<std::string*>(parameter);
    TriggerEvent("data", kNoMessage, 0, bytes);
    // In telnet and binary mode the socket's input: each byte comes once.
    bytes.clear();
}

std::string CTclServPeer::HookCall(const std::string& hook, std::uint32_t slotID, const std::string& event,
                                   std::uint32_t code, std::uint32_t value, const std::string& data) {
    UTcl::CObject list;
    list.NewList();
    UTcl::CObjectHolder hold(list);
    list.AppendElementToList(hook);
    list.AppendElementToList(ToString(slotID));
    list.AppendElementToList(event);
    // Byte arrays: no byte, zero included, can end or change the script.
    UTcl::CObject codeBytes;
    codeBytes.NewByteArray(FourCharCodeToString(code));
    list.AppendElementToList(codeBytes);
    list.AppendElementToList(ToString(value));
    UTcl::CObject dataBytes;
    dataBytes.NewByteArray(data);
    list.AppendElementToList(dataBytes);
    return list.GetString();
}

void CTclServPeer::TriggerEvent(const std::string& event, std::uint32_t code, std::uint32_t value,
                                const std::string& data) {
    try {
        const std::string result = UKernel::EvalTcl(HookCall(hook_, client_->GetSlotID(), event, code, value, data));
        if (!result.empty()) client_->GetSocket()->Write(result);
    } catch (const std::exception& e) {
        LogInfo(std::string("Caught exception in CTclServPeer::TriggerEvent(): ") + e.what());
    } catch (...) {
        LogInfo("Caught unknown exception in CTclServPeer::TriggerEvent()");
    }
}

void CTclServPeer::HandleSlotMessages() {
    std::vector<CSlotMessage> messages;
    try {
        // Copies: the commands, and with them any sender's wait, go at
        // once. The peer answers none, so a waiting sender gets 'fail' now
        // rather than after the hook calls, or never.
        for (const CSlotCommand& command : USlotManager::PopMessages(client_->GetSlotID()))
            messages.push_back(command.message);
    } catch (...) {
        return;  // none queued
    }
    CTCPSocketInt::CWriteBatch batch(*client_->GetSocket());
    // The whole batch, also after a message that ends the connection.
    for (const CSlotMessage& message : messages) {
        try {
            HandleSlotMessage(message);
        } catch (const std::exception& e) {
            ULog::LogMessage(ULog::kLevelDebug, std::string("Exception caught while handling slot message: ") + e.what());
            running_ = false;
        } catch (...) {
            ULog::LogMessage(ULog::kLevelDebug, "Unknown exception caught while handling slot message");
            running_ = false;
        }
    }
    batch.End();
}

void CTclServPeer::HandleSlotMessage(const CSlotMessage& message) {
    switch (message.msg) {
    case kMsgQuitting:
        TriggerEvent("quitting", kNoMessage, 0, message.data);
        running_ = false;
        break;
    case UAccountManager::kMsgAccountsChanged:
        client_->ReloadAccount();
        TriggerEvent("reload-account", kNoMessage, 0, "");
        break;
    case UUserlist::kMsgDisconnect:
        TriggerEvent("disconnected", kNoMessage, message.param, message.data);
        running_ = false;
        break;
    case UUserlist::kMsgSelfQuit:
        running_ = false;
        break;
    case kMsgLoginAs:
        LogIn(message.data);
        break;
    case kMsgIgnored:
        break;
    case kMsgSendData:
        client_->GetSocket()->Write(message.data);
        break;
    default:
        TriggerEvent("message", message.msg, message.param, message.data);
        break;
    }
}

void CTclServPeer::LogIn(const std::string& words) {
    StringVector parts;
    Tokenize(words, parts);
    if (parts.size() < 2) return;
    login_ = parts[0];
    try {
        client_->Login(login_, parts[1], "", 0);
    } catch (...) {
        // The facade logs its own reason.
        TriggerEvent("login-error", kNoMessage, 0, login_);
        return;
    }
    TriggerEvent("login-ok", kNoMessage, 0, login_);
}

void CTclServPeer::Post(std::uint32_t slotID, const CSlotMessage& message) {
    CCriticalSection::CLocker locker(PeerMap().lock, __FILE__, __LINE__);
    USlotManager::SendMessage(FindPeer(slotID).client_->GetSlotID(), message);
}

void CTclServPeer::Stop(std::uint32_t slotID) { Post(slotID, CSlotMessage(UUserlist::kMsgSelfQuit, 0, "")); }

void CTclServPeer::LoginAs(std::uint32_t slotID, const std::string& login, const std::string& password) {
    std::string words;
    FormatList({login, password}, words);
    Post(slotID, CSlotMessage(kMsgLoginAs, 0, words));
}

void CTclServPeer::SendData(std::uint32_t slotID, const std::string& data) {
    Post(slotID, CSlotMessage(kMsgSendData, 0, data));
}
