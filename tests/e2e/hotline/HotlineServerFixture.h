#pragma once

// What the Hotline end-to-end suites share: accounts written into the
// server's base folder, the wait for its listeners, one client connection.

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "tests/e2e/clients/HotlineClient.h"
#include "tests/support/ServerProcess.h"

namespace quortest::hotlinee2e {

// A "UserData.xml" with the password element's attributes and the
// privileges named, each granted.
inline std::string UserData(const std::string& password, const std::string& privileges) {
    std::string granted;
    std::istringstream names(privileges);
    for (std::string name; names >> name;) granted += " " + name + "=\"yes\"";
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<account>\n\t<password " + password +
           "></password>\n\t<privileges" + granted + "></privileges>\n\t<attributes></attributes>\n</account>\n";
}

inline void WriteAccount(const TempFolder& base, const std::string& login, const std::string& userData) {
    CreateDirectoryA(base.Join("accounts").c_str(), nullptr);
    CreateDirectoryA(base.Join("accounts\\" + login).c_str(), nullptr);
    WriteFileBytes(base.Join("accounts\\" + login + "\\UserData.xml"), userData);
}

// The client and data listeners are up.
inline bool WaitForListeners(const ServerProcess& server) { return server.WaitForListening(2); }

// The accounts folder, a Hotline listener on the port and one for file
// transfers on a free port, on loopback.
inline std::string HotlineServerElements(std::uint16_t port) {
    return "<accounts base-directory=\"accounts\"/>\n"
           "<server protocol=\"hotline\" bind-to-ip=\"127.0.0.1\" port=\"" +
           std::to_string(port) +
           "\"/>\n"
           "<server protocol=\"hotlinedata\" bind-to-ip=\"127.0.0.1\" port=\"" +
           std::to_string(FreeTcpPort()) + "\"/>\n";
}

// One connection with its reading client.
class Connection {
public:
    explicit Connection(std::uint16_t port) : plain_(port), client_(plain_) {}
    hotlineclient::Client& operator*() { return client_; }
    hotlineclient::Client* operator->() { return &client_; }
    void Close() { plain_.Close(); }
    std::uint16_t LocalPort() const { return plain_.LocalPort(); }

private:
    PlainClient plain_;
    hotlineclient::Client client_;
};
using Session = std::unique_ptr<Connection>;

// A connection whose hello was answered.
inline Session Greeted(std::uint16_t port) {
    Session session = std::make_unique<Connection>(port);
    (*session)->Send(hotlineclient::kHello);
    EXPECT_EQ((*session)->Receive(8), hotlineclient::kHelloAnswer);
    return session;
}

// The one-step login with a name on a server that shows an agreement: the
// reply and the agreement read.
inline Session LoggedIn(std::uint16_t port, const std::string& login, const std::string& password,
                        const std::string& name) {
    using namespace hotlineclient;
    Session session = Greeted(port);
    Fields fields = LoginFields(login, password);
    fields.push_back({102, name});
    (*session)->Send(Transaction(107, 1, fields));
    Received reply = ReadTransaction(**session);
    EXPECT_EQ(reply.error, 0u) << name << ": " << reply.fields[100];
    EXPECT_EQ(ReadTransaction(**session).type, 109u) << name;
    return session;
}

// The one-step login with a name, sent with the hello, on a server that
// shows no agreement: the reply read.
inline Session LoggedInAtOnce(std::uint16_t port, const std::string& login, const std::string& password,
                              const std::string& name) {
    using namespace hotlineclient;
    Session session = std::make_unique<Connection>(port);
    Fields fields = LoginFields(login, password);
    fields.push_back({102, name});
    (*session)->Send(kHello + Transaction(107, 1, fields));
    EXPECT_EQ((*session)->Receive(8), kHelloAnswer);
    EXPECT_EQ(ReadTransaction(**session).error, 0u) << name;
    return session;
}

// The reply to the one request under way, whose ID is its type.
inline hotlineclient::Received Ask(hotlineclient::Client& client, std::uint16_t type,
                                   const hotlineclient::Fields& fields) {
    client.Send(hotlineclient::Transaction(type, type, fields));
    for (int n = 0; n < 50; ++n) {
        hotlineclient::Received task = hotlineclient::ReadTransaction(client);
        if (!task.complete) break;
        if (task.type == 0 && task.id == type) return task;
    }
    ADD_FAILURE() << "no reply to " << type;
    return {};
}

// The reply, which must be a success.
inline hotlineclient::Received Done(hotlineclient::Client& client, std::uint16_t type,
                                    const hotlineclient::Fields& fields) {
    hotlineclient::Received reply = Ask(client, type, fields);
    EXPECT_EQ(reply.error, 0u) << type << ": " << reply.fields[100];
    return reply;
}

}  // namespace quortest::hotlinee2e
