#pragma once

// A telnet client written from RFC 854 and RFC 857, with the dialogue of
// the server's login (the chat and the Tcl shell share it).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/NetTestSupport.h"

namespace quortest::telnetclient {

inline const std::string kCRLF = "\r\n";
inline const std::string kWillEcho = "\xFF\xFB\x01";
inline const std::string kWontEcho = "\xFF\xFC\x01";
inline const std::string kGreeting = kCRLF + kWontEcho + "Login." + kCRLF;
inline const std::string kPasswordPrompt = kCRLF + "Enter your password." + kCRLF + kWillEcho;

// A telnet client that reads exactly what it asks for.
class TelnetClient {
public:
    explicit TelnetClient(std::uint16_t port) : plain_(port) {}
    void Send(const std::string& bytes) { plain_.Send(bytes); }
    void SendLine(const std::string& line) { Send(line + kCRLF); }
    // Fewer bytes when the connection ended or nothing came for 5 seconds.
    std::string Receive(std::size_t length) {
        while (pending_.size() < length) {
            const std::string more = plain_.Receive(1);
            if (more.empty()) break;
            pending_ += more;
        }
        const std::string taken = pending_.substr(0, length);
        pending_.erase(0, taken.size());
        return taken;
    }
    // One line without its CR LF; empty when none came.
    std::string ReadLine() {
        for (;;) {
            const std::size_t end = pending_.find(kCRLF);
            if (end != std::string::npos) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 2);
                return line;
            }
            const std::string more = plain_.Receive(1);
            if (more.empty()) return {};
            pending_ += more;
        }
    }
    bool SeesClose() { return pending_.empty() && plain_.SeesClose(); }
    // The connection ends, in an orderly close or a reset (lines the server
    // never read may make its close a reset).
    bool SeesEnd() {
        const auto start = std::chrono::steady_clock::now();
        const bool nothing = pending_.empty() && plain_.Receive(1).empty();
        return nothing && std::chrono::steady_clock::now() - start < std::chrono::seconds(4);
    }

private:
    quortest::PlainClient plain_;
    std::string pending_;
};

// Answered the login and the password prompts; what comes next is the
// outcome's line. The dialogue's bytes are checked on the way.
inline std::unique_ptr<TelnetClient> TelnetLogIn(std::uint16_t port, const std::string& login,
                                                 const std::string& password) {
    auto client = std::make_unique<TelnetClient>(port);
    EXPECT_EQ(client->Receive(kGreeting.size()), kGreeting);
    client->SendLine(login);
    EXPECT_EQ(client->Receive(kPasswordPrompt.size()), kPasswordPrompt);
    client->SendLine(password);
    EXPECT_EQ(client->Receive(kWontEcho.size() + 2), kWontEcho + kCRLF);
    return client;
}

}  // namespace quortest::telnetclient
