#include "services/ClientAPI.h"

#include "kernel/log/Check.h"
#include "kernel/net/ByteOrder.h"
#include "kernel/net/InternetAddress.h"
#include "kernel/platform/Platform.h"
#include "kernel/slots/SlotManager.h"
#include "services/ACLManager.h"
#include "services/AccountManager.h"
#include "services/AgreementManager.h"
#include "services/CreditsManager.h"
#include "services/IdleManager.h"
#include "services/UserArrival.h"
#include "services/Userlist.h"

namespace {

const char* const kUnknownProtocol = "<unknown>";
// A client that falls this far behind what it is sent (beyond what the
// system buffers) is dropped: chat to hundreds of users must not pile up
// in memory for one that does not read.
constexpr std::size_t kClientOutputBacklog = 256u << 10;
// After notices that may wait (arrivals, departures, changes), the ones
// that follow get this long to come and leave with them in one send: in a
// burst of logins every user hears of every arrival, and a wake and a send
// for each went to the wineserver one by one. A prompt command ends it.
constexpr std::uint32_t kNoticeDozeMilliseconds = 200;

template <class Body>
void IgnoringErrors(Body body) {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace

CClientAPI::CClientAPI(const StringMap& attributes, std::unique_ptr<CTCPSocketInt> socket)
    : CClientAPI(std::make_shared<const StringMap>(attributes), std::move(socket)) {}

CClientAPI::CClientAPI(std::shared_ptr<const StringMap> attributes, std::unique_ptr<CTCPSocketInt> socket)
    : socket_(std::move(socket)),
      attributes_(std::move(attributes)),
      slotID_(USlotManager::kNoSlotID),
      waker_(UPlatform::NewTCPSocketSlotWaker(socket_.get())) {
    socket_->LimitOutputBacklog(kClientOutputBacklog);
    Start();
}

CClientAPI::~CClientAPI() {
    if (counted_) IgnoringErrors([&] { UACLManager::RemoveConnection(countedIP_); });
    // Deletes the slot before its waker goes.
    if (slotID_ != USlotManager::kNoSlotID) IgnoringErrors([&] { UUserlist::RemoveUser(slotID_); });
}

void CClientAPI::Start() {
    slotID_ = USlotManager::CreateSlot(UUserlist::kSlotTypeClient, waker_.get());
    slot_ = USlotManager::FindSlot(slotID_);
    const auto protocol = attributes_->find("protocol");
    SetLogSource(protocol == attributes_->end() ? kUnknownProtocol : protocol->second);
    accountNamespace_ = ConnectionAttribute("accounts");
    LogConnection();
}

void CClientAPI::SetLogSource(const std::string& protocol) {
    IgnoringErrors([&] {
        const std::uint16_t port = NetworkToHost16(socket_->GetLocalAddress().GetPort(0));
        ULog::SetThreadName(protocol + "*" + ToString(static_cast<unsigned>(port)));
    });
}

void CClientAPI::LogConnection() {
    IgnoringErrors([&] {
        ULog::Log(ULog::kFacilityUser, ULog::kLevelDebug, std::string(),
                  "Connection from " + socket_->GetPeerAddress().ToString(0));
    });
}

namespace {

// The owner's sleep or doze, told to its slot for as long as it lasts.
class CSleep {
public:
    CSleep(CSlot* slot, bool doze)
        : slot_(slot), sleeping_(slot == nullptr || (doze ? slot->BeginDoze() : slot->BeginSleep())) {}
    ~CSleep() {
        if (slot_ != nullptr && sleeping_) slot_->EndSleep();
    }
    CSleep(const CSleep&) = delete;
    CSleep& operator=(const CSleep&) = delete;

    // False when commands wait already (prompt ones, for a doze).
    bool Sleeping() const { return sleeping_; }

private:
    CSlot* const slot_;
    const bool sleeping_;
};

}  // namespace

CTCPSocketInt::WaitEnd CClientAPI::WaitOnSocket() {
    const std::uint64_t receivedBefore = socket_->GetReceivedByteCount();
    CTCPSocketInt::WaitEnd end;
    const bool doze = dozeNext_;
    dozeNext_ = false;
    {
        const CSleep sleep(slot_.get(), doze);
        // With commands queued, the socket's events first, as a wait would take them.
        end = socket_->Wait(!sleep.Sleeping() ? 0 : doze ? kNoticeDozeMilliseconds : CTCPSocketInt::kNoTimeout);
    }
    // Only what the client sent: its output draining is the server's own doing.
    if (end == CTCPSocketInt::WaitEnd::kNetworkEvents && slotID_ != USlotManager::kNoSlotID &&
        socket_->GetReceivedByteCount() != receivedBefore)
        NoteActivity();
    return end;
}

void CClientAPI::WaitForEvents() {
    const CTCPSocketInt::WaitEnd end = WaitOnSocket();
    if (end == CTCPSocketInt::WaitEnd::kTimedOut) throw CTCPSocketInt::AbortedException("commands queued");
    socket_->RaiseWaitEnd(end);
}

bool CClientAPI::WaitForEventsOrMessage() { return WaitOnSocket() == CTCPSocketInt::WaitEnd::kNetworkEvents; }

CSlot::CTaken CClientAPI::TakeSlotCommands() {
    if (!slot_) return CSlot::CTaken();
    CSlot::CTaken taken = slot_->Take();
    dozeNext_ = taken.HadMayWait();
    return taken;
}

void CClientAPI::NoteActivity() {
    // Only a user has an idle time: before the login each read asked for
    // the users lock to find no user, and threw.
    if (!loggedIn_) return;
    // Activity counts in whole seconds: a second noted already would set
    // the same time under the users lock again.
    const std::int64_t second = UIdleManager::GetClockSeconds();
    if (second == activityNoted_) return;
    IgnoringErrors([&] {
        UIdleManager::NoteActivity(slotID_);
        activityNoted_ = second;
    });
}

CAccount CClientAPI::LoadAccount(const std::string& login) const {
    // Only to refuse what names no folder of its own; the namespace
    // normalises again to find it.
    UAccountManager::NormalizeLogin(login);
    return UAccountManager::GetAccount(accountNamespace_, login);
}

CAccount CClientAPI::LoadCheckedAccount(const std::string& login, const std::string& password) const {
    CAccount account = LoadAccount(login);
    if (!account.CheckPassword(password)) {
        ULog::Log(ULog::kFacilityUser, ULog::kLevelInfo, std::string(),
                  "Login failed for user: " + login + " (wrong password)");
        // The same answer as for an unknown account.
        throw UAccountManager::no_such_account_error(login);
    }
    return account;
}

void CClientAPI::KeepAccountWhileLoggedOut(const CAccount& account) {
    if (!loggedIn_) account_ = account;
}

void CClientAPI::Authenticate(const std::string& login, const std::string& password) {
    const CAccount account = LoadCheckedAccount(login, password);
    accountJustLoaded_ = !loggedIn_;
    KeepAccountWhileLoggedOut(account);
}

void CClientAPI::Login(const std::string& login, const std::string& password, const std::string& name,
                       std::int16_t icon) {
    Check<std::logic_error>(CheckLevel(loggedIn_), QUOR_WHERE, "Can't call Login() once client has logged in");
    account_ = LoadCheckedAccount(login, password);
    accountJustLoaded_ = true;
    const CInternetAddress peer = socket_->GetPeerAddress();
    const std::string chosenName = ChooseName(name);
    const std::string ip = peer.GetIPStringNoBlock();
    CountAndList(peer.GetIPNoBlock(), UserAttributes(login, chosenName, icon, ip));
    login_ = login;
    loggedIn_ = true;
    // Posted: in a burst of logins each answer waited for another login's
    // write of the log file.
    ULog::Post(ULog::kFacilityConnect, ULog::kLevelInfo, "connect", ip + "\t" + login + "\t" + chosenName);
}

std::string CClientAPI::ChooseName(const std::string& clientName) const {
    if (account_.HasPrivilege(UPrivilege::kUseAnyName) && !clientName.empty()) return clientName;
    return account_.GetAttribute(UUserlist::kAccountName, std::string());
}

std::string CClientAPI::ConnectionAttribute(const std::string& name) const {
    const auto found = attributes_->find(name);
    return found == attributes_->end() ? std::string() : found->second;
}

StringMap CClientAPI::UserAttributes(const std::string& login, const std::string& name, std::int16_t icon,
                                     const std::string& ip) const {
    StringMap attributes = account_.GetAttributes();
    attributes[UUserlist::kLogin] = login;
    attributes[UUserlist::kName] = name;
    attributes[UUserlist::kIcon] = ToString(static_cast<int>(icon));
    attributes[UUserlist::kAccountClass] = accountNamespace_;
    attributes[UUserlist::kIP] = ip;
    attributes[UUserlist::kProtocol] = ConnectionAttribute("protocol");
    attributes[UUserlist::kBaseDirectory] = account_.GetFolder();
    // The account's own values win over the server's.
    attributes.emplace(UUserlist::kNewsSource, ConnectionAttribute("news"));
    attributes.emplace(UUserlist::kFileRoot, ConnectionAttribute("files"));
    return attributes;
}

void CClientAPI::CountAndList(std::uint32_t ip, const StringMap& userAttributes) {
    UACLManager::AddConnection(ip);
    try {
        UUserlist::AddUser(slotID_, UUserlist::CUser::SharingPrivileges(userAttributes, account_.SharedPrivileges()));
    } catch (...) {
        UACLManager::RemoveConnection(ip);
        throw;
    }
    counted_ = true;
    countedIP_ = ip;
}

CTCPSocketInt* CClientAPI::GetSocket() { return socket_.get(); }

const std::string& CClientAPI::GetLogin() const {
    Check<std::logic_error>(CheckLevel(!loggedIn_), QUOR_WHERE, "Can't call GetLogin() until client has logged in");
    return login_;
}

bool CClientAPI::IsLoggedIn() const { return loggedIn_; }

const CAccount& CClientAPI::GetAccount() const {
    Check<std::logic_error>(CheckLevel(!loggedIn_), QUOR_WHERE,
                            "Can't call GetAccount() until client has logged in");
    return account_;
}

std::uint32_t CClientAPI::GetSlotID() const { return slotID_; }

void CClientAPI::ReloadAccount() {
    if (!loggedIn_) return;
    const UCreditsManager::CCountersRead read(accountNamespace_, login_);
    account_ = UAccountManager::GetAccount(accountNamespace_, login_);
    accountJustLoaded_ = false;
    StringMap attributes = account_.GetAttributes();
    read.LeaveOutChanged(attributes);
    attributes[UUserlist::kBaseDirectory] = account_.GetFolder();
    UUserlist::UpdateUserPrivilegesAndAttributes(slotID_, account_.GetPrivileges(), attributes);
}

bool CClientAPI::HasPrivilege(const std::string& name) { return loggedIn_ && account_.HasPrivilege(name); }

void CClientAPI::RequirePrivilege(const std::string& name) {
    bool held = false;
    IgnoringErrors([&] { held = HasPrivilege(name); });
    if (!held) throw priv_needed_error(name);
}

std::string CClientAPI::AgreementOf(const CAccount& account) const {
    if (account.HasPrivilege(UPrivilege::kDontShowAgreement)) return std::string();
    if (auto own = account.QueryAgreement()) return *own;
    try {
        return UAgreementManager::GetAgreement(ConnectionAttribute("agreement"));
    } catch (const UAgreementManager::no_agreement&) {
        throw UAgreementManager::no_agreement("No agreement found");
    }
}

std::string CClientAPI::GetAgreement() {
    Check<std::logic_error>(CheckLevel(!loggedIn_), QUOR_WHERE,
                            "Can't call GetAgreement() until client has logged in");
    return AgreementOf(account_);
}

std::string CClientAPI::GetAgreementOrDefault(const std::string& defaultText) {
    try {
        return GetAgreement();
    } catch (const UAgreementManager::no_agreement&) {
        return defaultText;
    }
}

std::string CClientAPI::GetAgreementForLogin(const std::string& login, const std::string& defaultText) {
    const bool justLoaded = accountJustLoaded_ && account_.GetLogin() == login;
    accountJustLoaded_ = false;
    const CAccount account = justLoaded ? account_ : LoadAccount(login);
    KeepAccountWhileLoggedOut(account);
    try {
        return AgreementOf(account);
    } catch (const UAgreementManager::no_agreement&) {
        return defaultText;
    }
}

std::string CClientAPI::GetAccountNamespace() const { return accountNamespace_; }
