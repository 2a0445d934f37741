#pragma once

// One telnet connection on a thread of its own: the telnet login dialogue
// (one attempt), then each line and each slot message as the service says.
// The thread alone reads and writes the socket; other threads reach it only
// through its slot. It takes no lock of its own.

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/net/TCPSocketInt.h"
#include "kernel/object/Broadcaster.h"
#include "kernel/text/StringUtils.h"
#include "platform/win32/Thread.h"

class CClientAPI;
class CSlotMessage;

class CTelnetPeer : public CThread, public CListener {
public:
    enum : std::uint8_t {
        kStateAwaitingLogin = 0,
        kStateAwaitingPassword = 1,
        kStateLoggedIn = 2,
        kStateTestingPassword = 3,  // and after a refused login
    };

    CTelnetPeer(const StringMap& attributes, std::unique_ptr<CTCPSocketInt> socket);
    ~CTelnetPeer() override;

    // Starts the peer's thread, which then owns the peer and frees it.
    static void Launch(std::unique_ptr<CTelnetPeer> peer);

    void Run() override;
    // Message 1: one received line, without its end.
    void ListenToMessage(int message, void* parameter) override;

protected:
    // After the password line; throws to refuse the login.
    virtual void LogIn(const std::string& login, const std::string& password) = 0;
    virtual void HandleLine(const std::string& line) = 0;
    // Throws to end the connection after the batch.
    virtual void HandleSlotMessage(const CSlotMessage& message) = 0;

    CClientAPI& Client() { return *client_; }
    void Write(const std::string& bytes);
    // The text escaped for telnet, then CR LF.
    void WriteLine(const std::string& text);
    void Stop() { running_ = false; }
    // What a slot message does to the connection, the same in both
    // services: 'quii', 'disc' and 'squi' end it after the batch, 'acco'
    // reads the account again (a failure ends it too).
    void ApplyConnectionEffects(const CSlotMessage& message);

private:
    class CInputRelay;

    void Greet();
    void HandleLoginLine(const std::string& line);
    void HandlePasswordLine(const std::string& password);
    void HandleSlotMessages();

    std::unique_ptr<CTCPSocketInt> socket_;  // until the facade takes it
    const StringMap attributes_;
    std::uint8_t state_ = kStateAwaitingLogin;
    CClientAPI* client_ = nullptr;  // on the thread's stack while it runs
    std::string login_;
    bool running_ = true;
};
