#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "kernel/object/Broadcaster.h"
#include "kernel/net/InternetAddress.h"
#include "kernel/net/TCPSocketInt.h"
#include "kernel/net/TCPSocketSlotWakerInt.h"

class CSlot;

// The holder of one server element's options.
class CServerAPI {
public:
    explicit CServerAPI(const std::map<std::string, std::string>& options) : options_(options) {}
    virtual ~CServerAPI() = default;

    // "protocol/port" names the calling thread in the log.
    void SetThreadName(const std::string& protocol, std::uint16_t port);
    void LogWaitingForRequests();
    void LogIncomingConnection(const CInternetAddress& peer);

protected:
    const std::map<std::string, std::string> options_;
};

// The TCP listener under every protocol server: reads "protocol", "port",
// "acl", "default-access" and "bind-to-ip", screens each accepted connection
// against the bans and access lists and hands it to the owner as message 5
// (see CAcceptedConnection). Runs wholly on the owner's thread; other
// threads reach it only through its 'serv' slot.
class CServerAPISimple : public CServerAPI, public CListener {
public:
    enum : int { kAcceptedConnection = 5 };
    // Message 5's parameter points to one: the owner takes the connection
    // with std::move, and starts a thread (CThread) to serve it, whose
    // start writes the connection's log line; one it leaves is closed when
    // the message returns.
    using CAcceptedConnection = std::unique_ptr<CTCPSocketInt>;

    // How accepted connections are screened. The access lists add theirs at
    // start-up; without one nobody is banned and no list is known.
    struct CConnectionScreen {
        std::function<bool(std::uint32_t ip)> isIPBanned;
        std::function<std::uint8_t(const std::string& acl, const CInternetAddress& peer,
                                   std::uint8_t defaultAccess, bool* found)>
            checkACL;
    };
    // Screens are only added, during start-up: a connection is refused when
    // any screen bans it, and the first screen that knows the access list
    // gives its verdict.
    static void AddConnectionScreen(const CConnectionScreen& screen);
    // An access word: "allow"/"accept" 0, "deny"/"refuse" 1, any other 2.
    static std::uint8_t ParsePolicy(const std::string& word);

    CServerAPISimple(CListener* owner, const std::map<std::string, std::string>& options);
    ~CServerAPISimple() override;
    CServerAPISimple(const CServerAPISimple&) = delete;
    CServerAPISimple& operator=(const CServerAPISimple&) = delete;

    // Blocks until a 'squi' stops the listener or its socket fails. A
    // listener that cannot start (options, bind) throws, after telling the
    // registry so the reload reports it; one whose reload a later one has
    // replaced before it listened returns without serving.
    virtual void Run(std::uint16_t defaultPort);
    void ListenToMessage(int message, void* parameter) override;
    virtual void ServeRequests();

    // The port listened on (0 before Run has read it).
    std::uint16_t GetPort() const { return port_; }

protected:
    // For a derived listener, on the listener's thread (the tests make its
    // wait fail by closing it).
    CTCPSocketInt& GetListeningSocket() { return *socket_; }

private:
    void ReadOptions(std::uint16_t defaultPort);
    // False when a later reload of "server" has begun: nothing was opened.
    bool OpenListeningSocket();
    void LogStartedTooLate();
    // False when no connection was waiting.
    bool ScreenConnection();
    // True when the owner took the connection: a thread of its own serves it.
    bool HandOver(CAcceptedConnection& accepted);
    void ServeWaitingConnections();
    // The verdict of the access list, or of the default access alone; logs
    // why a refused connection is closed.
    bool Admits(const CInternetAddress& peer);
    void CloseListeningSocket();

    std::uint16_t port_ = 0;
    std::unique_ptr<CTCPSocketInt> socket_;
    CListener* owner_;
    std::string protocol_;
    std::string aclName_;
    std::uint32_t slotID_ = 0xFFFFFFFF;
    // The slot itself, held so that each wait's look at it takes no lock.
    std::shared_ptr<CSlot> slot_;
    std::unique_ptr<CTCPSocketSlotWakerInt> waker_;
    std::uint8_t defaultAccess_ = 0;
    std::string bindAddress_ = "0.0.0.0";
    bool listening_ = false;
    const std::uint32_t generation_;  // the reload of "server" that started it
};
