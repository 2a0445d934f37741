/*
 * Sends the fuzzer's inputs and asks the server afterwards whether it still works. Functions named
 * for failure return an empty string on success and a short reason otherwise, so a caller tests
 * the result with empty(). Text ports go through TextSession, which buffers what arrives and moves
 * past each expected text; Hotline goes through HotlineSession, which finds a reply by its
 * request's id. RawConnection stands apart: it reads nothing, and ends in the way an Ending names.
 * Observers keep one session of each kind open between calls, so unread text and request ids carry
 * over from one check to the next.
 */
#pragma once

// The fuzzer's side of connections: the raw one that carries an input and
// ends as told, the well-formed sessions that probe each port after a
// batch, and the two users that stay logged in through the whole run.
// A probe answers with what failed, or nothing.

#include <winsock2.h>

#include <memory>
#include <string>

#include "tests/e2e/clients/HotlineClient.h"
#include "tests/e2e/clients/HotlineTransferClient.h"
#include "tests/e2e/fuzz/FuzzSeeds.h"
#include "tests/e2e/fuzz/Mutator.h"
#include "tests/support/NetTestSupport.h"

namespace quortest::fuzz {

// A connection whose sends give up after 2 seconds: a server that stops
// reading an input is no reason for the fuzzer to stop.
class RawConnection {
public:
    // The timeout is set before connecting, so it already holds for the first send. A failure does
    // not throw: connected_ stays false, and the caller has to ask Connected().
    explicit RawConnection(std::uint16_t port) : socket_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        DWORD timeout = 2000;
        setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { Close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return connected_; }
    // One send may take only part of the bytes, so the loop goes on from there until all are
    // taken. An error or a timeout drops the rest, and the caller is not told.
    void Send(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const int n = send(socket_, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }
    void End(Ending ending) {
        switch (ending) {
        case Ending::kReset: {
            // Linger switched on with a time of 0 makes closesocket drop unsent data and reset the
            // connection. It has to be set before Close, as the handle is gone after it.
            linger option{1, 0};
            setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
            Close();
            break;
        }
        case Ending::kHalfClosed:
            // The server sees the end of the input but can still answer; the socket itself is
            // closed by the destructor.
            shutdown(socket_, SD_SEND);
            break;
        case Ending::kLeftOpen:
            // Left open means open for as long as this object lives, so the caller must keep it.
            break;
        default:
            Close();
        }
    }

private:
    // Forgetting the handle lets the destructor run after End without closing it a second time.
    void Close() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
    SOCKET socket_;
    bool connected_ = false;
};

// Text as it comes: waits for a piece of text, whatever comes before it.
class TextSession {
public:
    // Members are set up in the order of their declaration, so the connection attempt comes first
    // and its error code is read before another Winsock call can replace it.
    explicit TextSession(std::uint16_t port) : plain_(port), error_(plain_.Connected() ? 0 : WSAGetLastError()) {}
    void Send(const std::string& bytes) { plain_.Send(bytes); }
    // False when the connection ended or nothing came for 5 seconds first.
    bool Expect(const std::string& text) {
        for (;;) {
            // The search covers all that is pending, so a text split over two reads is still
            // found. A match is removed together with what stood before it: with "a42b" pending,
            // Expect("42") leaves "b" for the next call. A failure leaves pending_ whole for Seen.
            const std::size_t found = pending_.find(text);
            if (found != std::string::npos) {
                pending_.erase(0, found + text.size());
                return true;
            }
            const std::string more = plain_.Receive(1);
            if (more.empty()) return false;
            pending_ += more;
        }
    }
    std::string Seen() const {
        return error_ != 0 ? "cannot connect: " + std::to_string(error_) : pending_.substr(0, 200);
    }

private:
    quortest::PlainClient plain_;
    int error_;
    std::string pending_;
};

// An empty result means that the password was sent, not that it was accepted. The caller must
// still wait for what follows a login, as ChatLoginFails does with the welcome.
inline std::string TelnetLogInFails(TextSession& session, const std::string& login, const std::string& password) {
    if (!session.Expect("Login.\r\n")) return "no login prompt: " + session.Seen();
    session.Send(login + "\r\n");
    if (!session.Expect("Enter your password.\r\n")) return "no password prompt";
    session.Send(password + "\r\n");
    return {};
}

inline std::string ChatLoginFails(std::uint16_t port) {
    TextSession chat(port);
    const std::string failure = TelnetLogInFails(chat, kProbeLogin, kProbePassword);
    if (!failure.empty()) return failure;
    return chat.Expect("Connected, welcome.") ? "" : "no welcome: " + chat.Seen();
}

inline std::string ShellFails(std::uint16_t port) {
    TextSession shell(port);
    const std::string failure = TelnetLogInFails(shell, kAdminLogin, kAdminPassword);
    if (!failure.empty()) return failure;
    if (!shell.Expect("Quor Server running on platform")) return "no banner: " + shell.Seen();
    // The command does not contain 42, so an echo of the typed line cannot pass for the result.
    shell.Send("expr {6*7}\r\n");
    return shell.Expect("42\r\n") ? "" : "no result: " + shell.Seen();
}

inline std::string EchoFails(std::uint16_t port) {
    TextSession service(port);
    service.Send("probe line\r\n");
    // Sent with \r\n but expected with a bare \n: the same bytes coming back unchanged would not
    // match, since the \r stands between.
    return service.Expect("probe line\n") ? "" : "no echo: " + service.Seen();
}

// A Hotline session of its own; Ask gives a request's reply, passing the
// notifications before it.
class HotlineSession {
public:
    explicit HotlineSession(std::uint16_t port)
        : plain_(port), error_(plain_.Connected() ? 0 : WSAGetLastError()), client_(plain_) {}
    // The login's failure, or nothing.
    std::string LogIn(const std::string& login, const std::string& password) {
        // Hello and login go out together, the login as transaction 1, so the first public Ask
        // uses id 2. The 8-byte hello answer must be read before any reply, or ReadTransaction
        // would take it for a header.
        client_.Send(hl::kHello + hl::Transaction(107, 1, OneStepLogin(login, password)));
        if (error_ != 0) return "cannot connect: " + std::to_string(error_);
        if (client_.Receive(8) != hl::kHelloAnswer) return "no hello answer";
        const hl::Received reply = Ask(1);
        if (!reply.complete) return "no login reply";
        return reply.error == 0 ? "" : "login refused";
    }
    hl::Received Ask(std::uint16_t type, const hl::Fields& fields) {
        client_.Send(hl::Transaction(type, ++id_, fields));
        return Ask(id_);
    }

private:
    hl::Received Ask(std::uint32_t id) {
        for (;;) {
            // A reply has type 0 and its request's id; anything else is dropped. An incomplete
            // transaction ends the wait too, so callers check complete before the error or the
            // fields.
            hl::Received task = hl::ReadTransaction(client_);
            if (!task.complete || (task.type == 0 && task.id == id)) return task;
        }
    }

    quortest::PlainClient plain_;
    int error_;
    hl::Client client_;
    std::uint32_t id_ = 1;
};

inline std::string HotlineLoginFails(std::uint16_t port, const std::string& login, const std::string& password) {
    HotlineSession session(port);
    const std::string failure = session.LogIn(login, password);
    if (!failure.empty()) return failure;
    const hl::Received users = session.Ask(300, {});
    return users.complete && users.error == 0 ? "" : "no user list";
}

inline std::string DownloadFails(std::uint16_t port, std::uint16_t dataPort, const std::string& expected) {
    HotlineSession session(port);
    const std::string failure = session.LogIn(kProbeLogin, kProbePassword);
    if (!failure.empty()) return "login: " + failure;
    hl::Received reply = session.Ask(202, {{202, xfer::PathField({})}, {201, "seed.bin"}});
    if (!reply.complete || reply.error != 0 || reply.fields.count(107) == 0) return "no download: " + reply.fields[100];
    xfer::DataConnection data(dataPort);
    // The reference from field 107 ties this second connection to the request. The session is
    // still logged in here, as it lives until the function returns.
    data.Send(xfer::TransferHello(xfer::Reference(reply.fields[107])));
    const xfer::ReceivedFile file = xfer::ReceiveFlattenedFile(data);
    if (!file.complete) return "the file did not come";
    return file.forks.count("DATA") && file.forks.at("DATA") == expected ? "" : "other bytes came";
}

// A Hotline user and a telnet chat user, logged in before the first input;
// between batches each must get its answer.
class Observers {
public:
    // The first failure skips the remaining logins and is kept, so each later call of Fails
    // returns it again without asking the server.
    Observers(std::uint16_t hotlinePort, std::uint16_t chatPort) : hotline_(hotlinePort), chat_(chatPort) {
        failure_ = hotline_.LogIn(kWatchLogin, kWatchPassword);
        if (failure_.empty()) failure_ = TelnetLogInFails(chat_, kWatchLogin, kWatchPassword);
        if (failure_.empty() && !chat_.Expect("Connected, welcome.")) failure_ = "the chat user got no welcome";
    }
    std::string Fails() {
        if (!failure_.empty()) return failure_;
        const hl::Received users = hotline_.Ask(300, {});
        if (!users.complete || users.error != 0) return "the Hotline user got no user list";
        // The rising number keeps an earlier line from passing for the answer: waiting for "still
        // here 3" cannot end at "still here 2".
        const std::string line = "still here " + std::to_string(++pings_);
        chat_.Send(line + "\r\n");
        return chat_.Expect(line) ? "" : "the chat user did not read its own line";
    }

private:
    HotlineSession hotline_;
    TextSession chat_;
    std::string failure_;
    int pings_ = 0;
};

}  // namespace quortest::fuzz
