/*
 * Takes one client connection from hello through login, with or without a separate agreement step,
 * to logged-in service, and ends it on failure or a missed time limit. Run drives it: it waits,
 * attaches the reader when due and handles slot messages, while input arrives through listener
 * calls. At first the peer listens to the socket itself; after the hello a relay feeds a task
 * reader, and the peer hears parsed tasks instead. api_ points to an object local to Run, so the
 * handlers depend on Run being active.
 */
#include "hotline/HotlinePeer.h"

#include <algorithm>
#include <exception>
#include <list>
#include <optional>

#include "hotline/FieldIds.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlineFolder.h"
#include "hotline/HotlineBytes.h"
#include "hotline/HotlineTask.h"
#include "hotline/LineEnds.h"
#include "hotline/TransactionIds.h"
#include "kernel/log/Log.h"
#include "kernel/net/TCPSocketInt.h"
#include "kernel/platform/Platform.h"
#include "kernel/slots/SlotCommand.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/slots/SlotMessage.h"
#include "services/ChatManager.h"
#include "services/ClientAPI.h"
#include "services/UserMessages.h"
#include "services/Userlist.h"

namespace UHotline {
namespace {

// Only the first 8 bytes are compared; the last 4 are dropped unread.
constexpr std::size_t kHelloSize = 12;
constexpr std::uint32_t kHelloProtocol = 0x54525450;  // 'TRTP'
constexpr std::uint32_t kHelloSubProtocol = 0x484F544C;  // 'HOTL'
constexpr std::uint16_t kServerVersion = 185;
constexpr char kLoginFailed[] = "Login Failed";
constexpr char kNoName[] = "no name";
constexpr char kGuestLogin[] = "guest";

std::string HelloAnswer() { return ToBytes(kHelloProtocol) + ToBytes(std::uint32_t{0}); }

std::string FieldString(const CHotlineTask& task, std::uint16_t id, const std::string& absent) {
    return task.HasObject(id) ? task.GetObject(id).GetString() : absent;
}

// The fallback is returned as it stands, not put through the XOR, so callers give it in plain
// form.
std::string FieldEncodedString(const CHotlineTask& task, std::uint16_t id, const std::string& absent) {
    return task.HasObject(id) ? task.GetObject(id).GetEncodedString() : absent;
}

// A 4-byte number keeps its low 16 bits, so 65535 becomes -1; a field of any size but 2 or 4
// throws, which fails the login.
std::int16_t FieldIcon(const CHotlineTask& task) {
    if (!task.HasObject(kFieldUserIconId)) return 0;
    return static_cast<std::int16_t>(task.GetObject(kFieldUserIconId).GetNumber());
}

std::string TimeLimitText(std::uint8_t state) {
    if (state == CHotlinePeer::kStateWaitingForHello) return "No hello within the time limit, disconnecting";
    if (state == CHotlinePeer::kStateWaitingForLogin) return "No login within the time limit, disconnecting";
    return "No agreement within the time limit, disconnecting";
}

}  // namespace

// Hands the socket's input to the reader inside one write batch, so every
// reply to the transactions of one read leaves in one send. Until the user
// is in, the users told of the arrival are woken after that send: a login
// is answered without waiting for a wake of every user present (each a
// call to the wineserver), and those woken for both the join and the chat
// join are woken once.
class CHotlinePeer::CInputRelay : public CListener {
public:
    CInputRelay(CHotlinePeer& peer, CTCPSocketInt& socket, CHotlineTaskReader& reader)
        : peer_(peer), socket_(socket), reader_(reader) {}
    void ListenToMessage(std::int32_t message, void* parameter) override {
        if (message != CTCPSocketInt::kDataReceived) return;
        // Declared before the batch so that it is destroyed after it, on an exception too. The
        // state is tested before the reader runs, so the read that logs the user in is still
        // covered.
        std::optional<USlotManager::CDeferredWakes> wakesAfterTheAnswer;
        if (peer_.state_ != kStateLoggedIn) wakesAfterTheAnswer.emplace();
        CTCPSocketInt::CWriteBatch batch(socket_);
        reader_.ListenToMessage(message, parameter);
        batch.End();
    }

private:
    const CHotlinePeer& peer_;
    CTCPSocketInt& socket_;
    CHotlineTaskReader& reader_;
};

CHotlinePeer::CHotlinePeer(std::shared_ptr<const CListenerShare> listener, std::unique_ptr<CTCPSocketInt> socket,
                           const CTimeLimits& limits)
    : socket_(std::move(socket)),
      listener_(std::move(listener)),
      reader_(std::make_unique<CHotlineTaskReader>(socket_.get())),
      limits_(limits) {}

// Defined where CInputRelay is complete, which destroying relay_ needs.
CHotlinePeer::~CHotlinePeer() = default;

void CHotlinePeer::Launch(std::unique_ptr<CHotlinePeer> peer) {
    // If Start throws, the unique_ptr still deletes the peer; once it returns, this function gives
    // up ownership without deleting.
    peer->Start();
    peer.release();
}

void CHotlinePeer::Run() {
    // The pointer refers to the attributes but shares ownership of the whole listener object,
    // which keeps them alive.
    CClientAPI api(std::shared_ptr<const StringMap>(listener_, &listener_->attributes), std::move(socket_));
    api_ = &api;
    slotID_ = api.GetSlotID();
    StartTimeLimit(limits_.helloMilliseconds);
    api.GetSocket()->AddListener(this);
    while (run_) {
        if (!WaitForEvents()) {
            ULog::LogMessage(ULog::kLevelDebug, TimeLimitText(state_));
            Die();
            break;
        }
        // HandleHello only sets the flag, since it runs inside a listener call of the socket; the
        // listeners are added and the input is broadcast anew out here.
        if (readerToAttach_) AttachReader();
        try {
            HandleSlotMessages();
        } catch (...) {
            ULog::LogMessage(ULog::kLevelDebug, "Unexpected exception, strange...");
        }
    }
    api_ = nullptr;
}

bool CHotlinePeer::WaitForEvents() {
    if (state_ == kStateLoggedIn || state_ == kStateDead) {
        api_->WaitForEventsOrMessage();
        return true;
    }
    const std::uint64_t now = UPlatform::GetMilliseconds();
    // Also keeps the subtraction below from wrapping. The deadline is fixed, so with 600 ms left
    // and input after 200, the next wait gets 400: bytes that trickle in buy no time. The cap
    // keeps the value within 32 bits and off kNoTimeout itself.
    if (now >= deadline_) return false;
    // A time-out handled nothing: the state is still one with a time limit.
    return api_->GetSocket()->Wait(static_cast<std::uint32_t>(std::min<std::uint64_t>(
               deadline_ - now, CTCPSocketInt::kNoTimeout - 1))) != CTCPSocketInt::WaitEnd::kTimedOut;
}

void CHotlinePeer::StartTimeLimit(std::uint32_t milliseconds) {
    deadline_ = UPlatform::GetMilliseconds() + milliseconds;
}

void CHotlinePeer::AttachReader() {
    readerToAttach_ = false;
    CTCPSocketInt& socket = *api_->GetSocket();
    relay_ = std::make_unique<CInputRelay>(*this, socket, *reader_);
    socket.AddListener(relay_.get());
    reader_->AddListener(this);
    // The hello's answer, then what the bytes that came with the hello (a
    // client's login, often) bring, in one send.
    CTCPSocketInt::CWriteBatch batch(socket);
    Write(HelloAnswer());
    // Bytes behind the hello are already in the buffer, so the new listeners must be shown them
    // now instead of waiting for more input. The relay and the peer have to be attached before
    // this.
    socket.RebroadcastInput();
    batch.End();
}

void CHotlinePeer::HandleSlotMessages() {
    const CSlot::CTaken commands = api_->TakeSlotCommands();
    if (commands.IsEmpty()) return;
    // Everything the commands produce leaves in one send.
    CTCPSocketInt::CWriteBatch batch(*api_->GetSocket());
    commands.ForEach([this](const CSlotCommand& command) { HandleSlotMessage(command.message); });
    batch.End();
}

void CHotlinePeer::ListenToMessage(std::int32_t message, void* parameter) {
    if (message != CTCPSocketInt::kDataReceived || parameter == nullptr) return;
    // Until the hello is accepted the parameter is the socket's input string, afterwards a parsed
    // task, so a state out of step with the listeners would cast to the wrong type. Before login
    // is complete, tasks of another type are dropped without a reply.
    switch (state_) {
    case kStateWaitingForHello:
        HandleHello(*static_cast<std::string*>(parameter));
        break;
    case kStateWaitingForLogin: {
        const CHotlineTask& task = *static_cast<const CHotlineTask*>(parameter);
        if (task.GetType() == kTranLogin) HandleLoginTask(task);
        break;
    }
    case kStateWaitingForAgreement: {
        const CHotlineTask& task = *static_cast<const CHotlineTask*>(parameter);
        if (task.GetType() == kTranAgreed) HandleAgreedTask(task);
        break;
    }
    case kStateLoggedIn:
        HandleTask(*static_cast<const CHotlineTask*>(parameter));
        break;
    default:
        break;
    }
}

void CHotlinePeer::HandleHello(std::string& input) {
    // A partial hello stays in the buffer and is looked at again when more arrives.
    if (input.size() < kHelloSize) return;
    if (ReadBigEndian32(input.data()) != kHelloProtocol || ReadBigEndian32(input.data() + 4) != kHelloSubProtocol) {
        Die();
        return;
    }
    input.erase(0, kHelloSize);
    // Answered once the reader is attached (AttachReader).
    state_ = kStateWaitingForLogin;
    StartTimeLimit(limits_.loginMilliseconds);
    readerToAttach_ = true;
    // The state now expects tasks, while a further message straight from the socket would carry a
    // string.
    api_->GetSocket()->RemoveListener(this);
}

void CHotlinePeer::HandleLoginTask(const CHotlineTask& request) {
    try {
        CHotlineTask reply = request.MakeReply();
        const std::string login = FieldEncodedString(request, kFieldUserLogin, kGuestLogin);
        const std::string password = FieldEncodedString(request, kFieldUserPassword, "");
        // A request with a user name logs in at once; without one the login is only authenticated,
        // and HandleAgreedTask completes it with the stored credentials.
        twoStepLogin_ = !request.HasObject(kFieldUserName);
        std::string out;
        if (!twoStepLogin_) {
            api_->Login(login, password, request.GetObject(kFieldUserName).GetString(), FieldIcon(request));
            state_ = kStateLoggedIn;
            reply.Serialize(out);
            UChatManager::AddUser(0, slotID_);
        } else {
            api_->Authenticate(login, password);
            state_ = kStateWaitingForAgreement;
            StartTimeLimit(limits_.agreementMilliseconds);
            storedLogin_ = login;
            storedPassword_ = password;
            reply.AddObject(kFieldServerVersion, CHotlineNumber(kServerVersion));
            reply.AddObject(kFieldLoginReplyReserved, CHotlineNumber(std::uint16_t{0}));
            reply.Serialize(out);
        }
        AppendAgreement(login, out);
        Write(out);
    } catch (...) {
        FailLogin(request);
    }
}

void CHotlinePeer::AppendAgreement(const std::string& login, std::string& out) {
    CHotlineTask agreement(0, kTranShowAgreement, ++transactionCounter_, 0);
    try {
        agreement.AddObject(kFieldData, CHotlineString(ToClientLineEnds(api_->GetAgreementForLogin(login, ""))));
    } catch (...) {
        // The agreement goes out without its text.
    }
    agreement.Serialize(out);
}

void CHotlinePeer::HandleAgreedTask(const CHotlineTask& request) {
    try {
        const CHotlineTask reply = request.MakeReply();
        const std::string name = FieldString(request, kFieldUserName, kNoName);
        api_->Login(storedLogin_, storedPassword_, name, FieldIcon(request));
        storedLogin_.clear();
        storedPassword_.clear();
        state_ = kStateLoggedIn;
        UChatManager::AddUser(0, slotID_);
        if (request.HasObject(kFieldOptions)) {
            UUserlist::MergeUserAttributes(slotID_, OptionAttributes(request.GetObject(kFieldOptions).GetNumber()), true);
        }
        // Sent last, so that a failure in a step above is answered by the error reply and not by a
        // success before it.
        reply.SendTo(*api_->GetSocket());
    } catch (...) {
        FailLogin(request);
    }
}

void CHotlinePeer::FailLogin(const CHotlineTask& request) {
    storedLogin_.clear();
    storedPassword_.clear();
    // Comes before the send, so the connection ends even if that throws; Die does not close the
    // socket, and the reply can still be written.
    Die();
    try {
        request.MakeErrorReply(kLoginFailed).SendTo(*api_->GetSocket());
    } catch (...) {
        // The connection ends either way.
    }
}

UNS::CFolder* CHotlinePeer::ResolveFolder(const CHotlinePath& path) { return ResolveHotlineFolder(slotID_, path); }

void CHotlinePeer::Write(const std::string& bytes) { api_->GetSocket()->Write(bytes); }

// Closes nothing itself: Run stops at its next loop test, and tasks still delivered from the same
// read reach the default case of ListenToMessage and are ignored.
void CHotlinePeer::Die() {
    state_ = kStateDead;
    run_ = false;
}

}  // namespace UHotline
