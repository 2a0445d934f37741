/*
 * Runs one telnet connection from greeting to end. Input passes from the socket through
 * CInputRelay, the telnet reader and the line reader to ListenToMessage, where state_ decides
 * whether a line is a login name, a password or input for the service. Slot messages are taken
 * after each wait and handed to the derived class. Ending is cooperative: Stop clears running_,
 * and the loop in Run leaves at its next check.
 */
#include "textservices/TelnetPeer.h"

#include <exception>
#include <list>

#include "kernel/log/Log.h"
#include "kernel/net/CRLFReader.h"
#include "kernel/net/TelnetReader.h"
#include "kernel/slots/SlotCommand.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/slots/SlotMessage.h"
#include "services/AccountManager.h"
#include "services/ClientAPI.h"
#include "services/UserMessages.h"
#include "textservices/TelnetText.h"

using UTelnetText::kCRLF;

// Hands the socket's input to the telnet reader inside one write batch, so
// everything one arrival causes leaves in one send.
class CTelnetPeer::CInputRelay : public CListener {
public:
    CInputRelay(CTCPSocketInt& socket, CTCPSocketInt::CTelnetReader& reader) : socket_(socket), reader_(reader) {}
    void ListenToMessage(int message, void* parameter) override {
        if (message != CTCPSocketInt::kDataReceived) return;
        // Replies written while the reader passes lines on collect in this batch until End.
        CTCPSocketInt::CWriteBatch batch(socket_);
        reader_.ListenToMessage(message, parameter);
        batch.End();
    }

private:
    CTCPSocketInt& socket_;
    CTCPSocketInt::CTelnetReader& reader_;
};

CTelnetPeer::CTelnetPeer(const StringMap& attributes, std::unique_ptr<CTCPSocketInt> socket)
    : socket_(std::move(socket)), attributes_(attributes) {}

CTelnetPeer::~CTelnetPeer() = default;

// If Start throws, the unique_ptr still frees the peer. Once it succeeds, release() gives up the
// pointer without touching the object, which the new thread may already have freed.
void CTelnetPeer::Launch(std::unique_ptr<CTelnetPeer> peer) {
    peer->Start();
    peer.release();  // the thread owns itself from here
}

void CTelnetPeer::Run() {
    // The facade takes the socket, so socket_ is empty from here on and writing goes through
    // client_. The readers and the relay are declared after it and are therefore destroyed before
    // it.
    CClientAPI client(attributes_, std::move(socket_));
    client_ = &client;
    CTCPSocketInt& socket = *client.GetSocket();
    CTCPSocketInt::CTelnetReader telnetReader(&socket);
    CTCPSocketInt::CRLFReader lineReader;
    CInputRelay relay(socket, telnetReader);
    // The relay listens in the telnet reader's place; adding the reader here as well would deliver
    // the input twice.
    socket.AddListener(&relay);
    telnetReader.AddListener(&lineReader);
    lineReader.AddListener(this);
    Greet();
    while (running_) {
        // Socket events or a slot message: the slot is looked at either way.
        client.WaitForEventsOrMessage();
        try {
            HandleSlotMessages();
        } catch (...) {
            ULog::LogMessage(ULog::kLevelDebug, "Unexpected exception, strange...");
        }
    }
    // The facade dies with this stack frame, so the pointer must not outlast it.
    client_ = nullptr;
}

void CTelnetPeer::Greet() { Write(kCRLF + UTelnetText::kWontEcho + "Login." + kCRLF); }

void CTelnetPeer::ListenToMessage(int message, void* parameter) {
    if (message != CTCPSocketInt::kDataReceived || parameter == nullptr) return;
    const std::string& line = *static_cast<const std::string*>(parameter);
    switch (state_) {
    case kStateAwaitingLogin:
        HandleLoginLine(line);
        break;
    case kStateAwaitingPassword:
        HandlePasswordLine(line);
        break;
    case kStateLoggedIn:
        // Several lines can arrive at once, and those after a Stop are still handled, since
        // running_ is only checked in Run.
        HandleLine(line);
        break;
    default:
        break;  // testing the password, or refused: ignored
    }
}

void CTelnetPeer::HandleLoginLine(const std::string& line) {
    login_ = line;
    // By offering to echo, the server makes the client stop its own echo, so the password does not
    // show while it is typed.
    Write(kCRLF + "Enter your password." + kCRLF + UTelnetText::kWillEcho);
    state_ = kStateAwaitingPassword;
}

void CTelnetPeer::HandlePasswordLine(const std::string& password) {
    // Set before LogIn and left so when it fails: lines that follow a refused password are
    // ignored, which leaves one attempt per connection.
    state_ = kStateTestingPassword;
    Write(UTelnetText::kWontEcho + kCRLF);
    try {
        LogIn(login_, password);
        state_ = kStateLoggedIn;
    } catch (...) {
        WriteLine("Login incorrect");
        Stop();
    }
}

void CTelnetPeer::HandleSlotMessages() {
    const CSlot::CTaken commands = client_->TakeSlotCommands();
    // Most useful after a wake-up for socket input alone: no batch is opened when no message
    // waits.
    if (commands.IsEmpty()) return;
    CTCPSocketInt::CWriteBatch batch(*client_->GetSocket());
    // The whole batch, also after a message that ends the connection.
    commands.ForEach([this](const CSlotCommand& command) {
        try {
            HandleSlotMessage(command.message);
        } catch (const std::exception& e) {
            ULog::LogMessage(ULog::kLevelDebug, std::string("Exception caught while handling slot message: ") + e.what());
            // Caught per message, so a failing one ends the connection but the rest of the batch
            // is still handled.
            Stop();
        } catch (...) {
            ULog::LogMessage(ULog::kLevelDebug, "Unknown exception caught while handling slot message");
            Stop();
        }
    });
    batch.End();
}

void CTelnetPeer::Write(const std::string& bytes) { client_->GetSocket()->Write(bytes); }

void CTelnetPeer::WriteLine(const std::string& text) { Write(UTelnetText::Line(text)); }

// Services call this before wording their notice. When ReloadAccount throws, the notice is skipped
// and HandleSlotMessages stops the connection.
void CTelnetPeer::ApplyConnectionEffects(const CSlotMessage& message) {
    switch (message.msg) {
    case kMsgQuitting:
    case UUserlist::kMsgDisconnect:
    case UUserlist::kMsgSelfQuit:
        Stop();
        break;
    case UAccountManager::kMsgAccountsChanged:
        ULog::LogMessage(ULog::kLevelDebug, "Reloading account");
        client_->ReloadAccount();
        break;
    default:
        break;
    }
}
