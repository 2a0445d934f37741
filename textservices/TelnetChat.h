#pragma once

// The telnet chat service, "telnetchat": a telnet client logs in with an
// account, is put into the public chat, says lines and runs "/" commands,
// and is told of the community's events as "*** " lines.

#include <map>
#include <memory>
#include <string>

#include "kernel/net/ServerManager.h"
#include "textservices/TelnetPeer.h"
#include "textservices/TextServiceListener.h"

class CTelnetChatPeer : public CTelnetPeer {
public:
    using CTelnetPeer::CTelnetPeer;

    // The line written for a slot message; empty for none. Chat lines only
    // reach a user who reads chat.
    static std::string NotificationOf(const CSlotMessage& message, bool readsChat);

protected:
    void LogIn(const std::string& login, const std::string& password) override;
    void HandleLine(const std::string& line) override;
    void HandleSlotMessage(const CSlotMessage& message) override;

private:
    void ShowAgreement();
};

class CTelnetChatServer : public CTextServiceListener<CTelnetChatPeer, 23> {
public:
    using CTextServiceListener::CTextServiceListener;
};

namespace telnetchat {

class CServer : public UServerManager::CServer {
public:
    void Start(const std::map<std::string, std::string>& attributes) override;
};

}  // namespace telnetchat
