#pragma once

// The one object through which a protocol peer reaches the users services
// for its connection: it owns the accepted socket and the client slot,
// logs the client in and lists it, answers privileges and the agreement,
// and takes the user off the list when destroyed. Used by the peer's own
// thread alone; it takes no lock and calls nothing that waits for the
// kernel thread while the users lock is held.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "kernel/net/TCPSocketInt.h"
#include "kernel/net/TCPSocketSlotWakerInt.h"
#include "kernel/text/StringUtils.h"
#include "services/Account.h"

class CClientAPI {
public:
    class priv_needed_error : public std::runtime_error {
    public:
        explicit priv_needed_error(const std::string& privilege)
            : std::runtime_error("Privilege needed: " + privilege), privilege(privilege) {}
        std::string privilege;
    };

    // attributes: the listening server's (its `vek-server` element's);
    // socket: the accepted connection, as CServerAPISimple hands it over.
    // Creates the 'cli-' slot; a failure deletes the socket.
    CClientAPI(const StringMap& attributes, std::unique_ptr<CTCPSocketInt> socket);
    // The same with attributes that every connection of the listener shares.
    CClientAPI(std::shared_ptr<const StringMap> attributes, std::unique_ptr<CTCPSocketInt> socket);
    // Releases the address count with the address it was taken for, then
    // takes the user off the list and deletes the slot.
    virtual ~CClientAPI();
    CClientAPI(const CClientAPI&) = delete;
    CClientAPI& operator=(const CClientAPI&) = delete;

    // Waits on the socket without limit; a socket event counts as activity.
    // After a take that held notices that may wait, it dozes instead: ends
    // after a moment, or early for a prompt command, as a post would.
    // A message posted to the slot ends it with CTCPSocketInt::AbortedException;
    // with messages queued already it only looks at the socket first. The
    // slot is told of the sleep, so that senders wake the thread only then.
    virtual void WaitForEvents();
    // The same wait, which tells a wake instead of throwing it: true when
    // socket events ended it, false for a message posted to the slot (or
    // queued already). Any other failure throws as in WaitForEvents.
    virtual bool WaitForEventsOrMessage();
    // The slot's whole queue, oldest first, without a look at the slot
    // table; empty when nothing is queued.
    virtual CSlot::CTaken TakeSlotCommands();
    // Account and password, the address's connection count, the user's
    // attributes, the user list. Any failure leaves the facade logged out
    // and counted nowhere; once logged in, a further Login is refused
    // (std::logic_error) and changes nothing.
    virtual void Login(const std::string& login, const std::string& password, const std::string& name,
                       std::int16_t icon);
    // The account and password check alone; counts and lists nothing.
    virtual void Authenticate(const std::string& login, const std::string& password);
    // The facade keeps ownership.
    virtual CTCPSocketInt* GetSocket();
    // Both std::logic_error before login.
    virtual const std::string& GetLogin() const;
    virtual bool IsLoggedIn() const;
    virtual const CAccount& GetAccount() const;
    virtual std::uint32_t GetSlotID() const;
    // Re-reads the logged-in account into the facade and the user list.
    virtual void ReloadAccount();
    // priv_needed_error unless held; nothing else leaves it.
    virtual void RequirePrivilege(const std::string& name);
    // False before login.
    virtual bool HasPrivilege(const std::string& name);
    // The account's own agreement, else the server's (its "agreement"
    // attribute, else the default one); empty with "dont-show-agreement";
    // UAgreementManager::no_agreement when there is none. std::logic_error
    // before login.
    virtual std::string GetAgreement();
    virtual std::string GetAgreementOrDefault(const std::string& defaultText);
    // The agreement of the login's account, without a password, logged in
    // or not; a logged-in facade keeps its own account and privileges.
    // Right after a Login or Authenticate of that login, the account they
    // loaded serves: the file is not read, nor its scripts run, twice.
    virtual std::string GetAgreementForLogin(const std::string& login, const std::string& defaultText);
    virtual std::string GetAccountNamespace() const;
    // Names the calling thread "<protocol>*<local port>" in the log.
    virtual void SetLogSource(const std::string& protocol);
    // "Connection from <peer>" at debug.
    virtual void LogConnection();
    // Called by the constructor.
    virtual void Start();

private:
    // Normalisation, account and password; the facade is left unchanged.
    CAccount LoadCheckedAccount(const std::string& login, const std::string& password) const;
    CAccount LoadAccount(const std::string& login) const;
    // Takes the account while logged out; a logged-in facade keeps its own.
    void KeepAccountWhileLoggedOut(const CAccount& account);
    std::string ConnectionAttribute(const std::string& name) const;
    StringMap UserAttributes(const std::string& login, const std::string& name, std::int16_t icon,
                             const std::string& ip) const;
    std::string ChooseName(const std::string& clientName) const;
    // The wait of both forms; kTimedOut when commands were queued already
    // and no socket event was pending, or when a doze ended.
    CTCPSocketInt::WaitEnd WaitOnSocket();
    void NoteActivity();
    void CountAndList(std::uint32_t ip, const StringMap& userAttributes);
    std::string AgreementOf(const CAccount& account) const;

    // Declared first: deleted after every other field.
    std::unique_ptr<CTCPSocketInt> socket_;
    const std::shared_ptr<const StringMap> attributes_;
    bool loggedIn_ = false;
    bool counted_ = false;
    // The address counted, released as it was taken: the peer's address may
    // no longer be readable when the connection ends.
    std::uint32_t countedIP_ = 0;
    std::string login_;
    std::string accountNamespace_;
    CAccount account_;
    // account_ was loaded by the Login or Authenticate just before and has
    // not yet served an agreement.
    bool accountJustLoaded_ = false;
    std::uint32_t slotID_;
    std::shared_ptr<CSlot> slot_;
    // The last take held notices that may wait: the next wait dozes.
    bool dozeNext_ = false;
    // The clock second of the last activity noted, -1 before any.
    std::int64_t activityNoted_ = -1;
    // Its event is the socket's abort event; goes before the socket.
    std::unique_ptr<CTCPSocketSlotWakerInt> waker_;
};
