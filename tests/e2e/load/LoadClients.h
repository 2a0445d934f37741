#pragma once

// The clients of the load suites: a Hotline user and a telnet chat user,
// each on a socket that reads what is there without blocking, so that one
// thread can drive many of them, and that can leave in three ways (an
// orderly close, a reset, a half-open connection that says nothing more).

#include <winsock2.h>

#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/clients/HotlineClient.h"
#include "tests/e2e/clients/HotlineTransferClient.h"
#include "tests/e2e/clients/TelnetClient.h"
#include "tests/e2e/load/LoadServer.h"

namespace quortest::loade2e {

enum class Leaving { kClose, kReset, kHalfOpen };

// A connection whose received bytes collect in its input.
class LoadSocket {
public:
    explicit LoadSocket(std::uint16_t port) {
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LoadSocket() { Leave(Leaving::kClose); }
    LoadSocket(const LoadSocket&) = delete;
    LoadSocket& operator=(const LoadSocket&) = delete;

    bool Connected() const { return connected_ && socket_ != INVALID_SOCKET; }
    bool Send(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const int n = send(socket_, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Waits up to the time for bytes, then takes all that are there; false
    // once the server closed or broke the connection.
    bool ReadSome(int milliseconds) {
        if (!Connected() || closed_) return false;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_, &readable);
        timeval wait{milliseconds / 1000, milliseconds % 1000 * 1000};
        if (select(0, &readable, nullptr, nullptr, &wait) <= 0) return true;
        char buffer[65536];
        const int n = recv(socket_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        input_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    std::string& Input() { return input_; }
    bool Closed() const { return closed_; }

    void Leave(Leaving how) {
        if (socket_ == INVALID_SOCKET) return;
        if (how == Leaving::kReset) {
            linger option{1, 0};
            setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
        }
        if (how == Leaving::kHalfOpen) {
            // The far end goes quiet: its side shut, nothing read any more.
            shutdown(socket_, SD_SEND);
            halfOpen_ = true;
            return;
        }
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
    bool HalfOpen() const { return halfOpen_; }

private:
    SOCKET socket_ = INVALID_SOCKET;
    bool connected_ = false;
    bool closed_ = false;
    bool halfOpen_ = false;
    std::string input_;
};

// The first whole transaction of the input, taken out of it.
inline std::optional<hotlineclient::Received> TakeTransaction(std::string& input) {
    if (input.size() < 20) return std::nullopt;
    const std::uint32_t size = hotlineclient::Read32(input, 16);
    if (input.size() - 20 < size) return std::nullopt;
    hotlineclient::Received task;
    task.flags = hotlineclient::Read16(input, 0);
    task.type = hotlineclient::Read16(input, 2);
    task.id = hotlineclient::Read32(input, 4);
    task.error = hotlineclient::Read32(input, 8);
    task.fieldList = hotlineclient::ParseFieldList(input.substr(20, size));
    for (const auto& field : task.fieldList) task.fields[field.first] = field.second;
    task.complete = true;
    input.erase(0, 20 + size);
    return task;
}

// How long a client waits for an answer under load before it calls the
// answer missing.
constexpr int kAnswerMilliseconds = 30000;

using Clock = std::chrono::steady_clock;

// A Hotline user: chat lines that reached it are kept in order.
class HotlineUser {
public:
    explicit HotlineUser(const Ports& ports) : ports_(ports), socket_(ports.hotline) {}

    // The hello and the one-step login with a name; false when refused or
    // unanswered.
    bool LogIn(const std::string& name) {
        hotlineclient::Fields fields = hotlineclient::LoginFields(kLogin, kPassword);
        fields.push_back({102, name});
        if (!socket_.Send(hotlineclient::kHello + hotlineclient::Transaction(107, 1, fields))) return false;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMilliseconds);
        while (socket_.Input().size() < 8) {
            if (!socket_.ReadSome(100) || Clock::now() > deadline) return false;
        }
        if (socket_.Input().compare(0, 8, hotlineclient::kHelloAnswer) != 0) return false;
        socket_.Input().erase(0, 8);
        const auto reply = ReplyTo(1);
        return reply && reply->error == 0;
    }

    bool Chat(const std::string& line) { return socket_.Send(hotlineclient::Transaction(105, NextID(), {{101, line}})); }

    // A request and its reply, other traffic read on the way.
    std::optional<hotlineclient::Received> Ask(std::uint16_t type, const hotlineclient::Fields& fields) {
        const std::uint32_t id = NextID();
        if (!socket_.Send(hotlineclient::Transaction(type, id, fields))) return std::nullopt;
        return ReplyTo(id);
    }
    bool Answered(std::uint16_t type, const hotlineclient::Fields& fields = {}) {
        const auto reply = Ask(type, fields);
        return reply && reply->error == 0;
    }
    bool KeepAlive() { return Answered(500); }
    bool ListUsers() { return Answered(300); }
    bool ListFiles() { return Answered(200, {{202, hotlinetransfer::PathField({kShareFolder})}}); }

    // The shared file, whole; or, when dropping, gone after its first bytes.
    // Empty when it did not come whole.
    std::string Download(bool dropMidway) {
        const auto reply = Ask(202, {{202, hotlinetransfer::PathField({kShareFolder})}, {201, kDownloadName}});
        if (!Registered(reply)) return {};
        const std::string hello = hotlinetransfer::TransferHello(hotlinetransfer::Reference(reply->fields.at(107)));
        for (int resets = 0;; ++resets) {
            const auto data = DataConnection();
            if (!data) return {};
            data->Send(hello);
            if (dropMidway) {
                data->Receive(1000);
                return {};
            }
            std::string content;
            if (ReceiveDataFork(*data, content)) return content;
            if (TryAgainAfterReset(*data, resets)) continue;
            failure_ = "the download ended after " + std::to_string(content.size()) + " bytes of its data fork";
            return {};
        }
    }

    // True once the server closed the data connection after the whole file.
    bool Upload(const std::string& name, const std::string& content, bool dropMidway) {
        hotlinetransfer::FlatFile file;
        file.name = name;
        file.data = content;
        const std::string flat = hotlinetransfer::Flatten(file);
        const auto reply = Ask(203, {{202, hotlinetransfer::PathField({kUploadFolder})},
                                     {201, name},
                                     {108, hotlineclient::Word32(static_cast<std::uint32_t>(flat.size()))}});
        if (!Registered(reply)) return false;
        const std::string hello = hotlinetransfer::TransferHello(hotlinetransfer::Reference(reply->fields.at(107)),
                                                                 static_cast<std::uint32_t>(flat.size()));
        for (int resets = 0;; ++resets) {
            const auto data = DataConnection();
            if (!data) return false;
            if (dropMidway) {
                data->Send(hello + flat.substr(0, flat.size() / 2));
                return false;
            }
            data->Send(hello + flat);
            if (!SeesCloseInTime(*data)) {
                failure_ = "the upload's connection stayed open";
                return false;
            }
            if (!data->ResetUnread()) return true;
            if (TryAgainAfterReset(*data, resets)) continue;
            failure_ = "the upload's connection was reset";
            return false;
        }
    }
    // Data connections the port refused before it took one.
    int RefusedConnections() const { return refusedConnections_; }
    // Data connections reset unread and tried again.
    int ResetConnections() const { return resetConnections_; }
    // Why the last transfer failed.
    const std::string& Failure() const { return failure_; }

    // Reads what comes within the time.
    bool Drain(int milliseconds = 0) {
        const bool open = socket_.ReadSome(milliseconds);
        TakeAll();
        return open;
    }
    void Leave(Leaving how) { socket_.Leave(how); }
    const std::vector<std::string>& ChatLines() const { return chatLines_; }
    std::size_t AwayNotices() const { return awayNotices_; }

private:
    std::uint32_t NextID() { return ++lastID_; }

    // Exactly the length, waiting as long as an answer may take.
    static bool ReceiveAll(hotlinetransfer::DataConnection& data, std::size_t length, std::string& bytes) {
        for (int quiet = 0; bytes.size() < length && quiet < kAnswerMilliseconds / 5000;) {
            const std::string more = data.Receive(length - bytes.size());
            quiet = more.empty() ? quiet + 1 : 0;
            bytes += more;
        }
        return bytes.size() == length;
    }
    // A flattened file's forks in turn, the data fork's bytes kept.
    static bool ReceiveDataFork(hotlinetransfer::DataConnection& data, std::string& content) {
        std::string header;
        if (!ReceiveAll(data, 24, header) || header.compare(0, 4, "FILP") != 0) return false;
        for (std::uint32_t fork = hotlineclient::Read16(header, 22); fork > 0; --fork) {
            std::string forkHeader, bytes;
            if (!ReceiveAll(data, 16, forkHeader)) return false;
            const bool isData = forkHeader.compare(0, 4, hotlinetransfer::kDataFork) == 0;
            if (!ReceiveAll(data, hotlineclient::Read32(forkHeader, 12), isData ? content : bytes)) return false;
        }
        return true;
    }

    // A connection to the data port; null, the failure noted, when the
    // port refused it for the time a reload of the listeners takes.
    std::unique_ptr<hotlinetransfer::DataConnection> DataConnection() {
        for (int tries = 0; tries < 50; ++tries) {
            auto data = std::make_unique<hotlinetransfer::DataConnection>(ports_.data);
            if (data->Connected()) {
                refusedConnections_ += tries;
                return data;
            }
            Sleep(100);
        }
        failure_ = "the data port refused the connection for 5 seconds";
        return nullptr;
    }

    static bool SeesCloseInTime(hotlinetransfer::DataConnection& data) {
        for (int wait = 0; wait < kAnswerMilliseconds / 5000; ++wait)
            if (data.SeesClose()) return true;
        return false;
    }
    // A connection still queued at a listener that a reload of the servers
    // closes is reset before the server reads it: the transfer was never
    // taken, so its reference is still good at the next listener. One the
    // server took and then dropped fails there, and stays a failure.
    bool TryAgainAfterReset(const hotlinetransfer::DataConnection& data, int resets) {
        constexpr int kMostResets = 5;
        if (!data.ResetUnread() || resets >= kMostResets) return false;
        ++resetConnections_;
        return true;
    }

    // A transfer's reply with its reference; else the failure noted.
    bool Registered(const std::optional<hotlineclient::Received>& reply) {
        if (!reply)
            failure_ = "no reply to the transfer request";
        else if (reply->error != 0)
            failure_ = "refused: " + (reply->fields.count(100) != 0 ? reply->fields.at(100) : std::string());
        else if (reply->fields.count(107) == 0)
            failure_ = "no reference in the reply";
        else
            return true;
        return false;
    }

    std::optional<hotlineclient::Received> ReplyTo(std::uint32_t id) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMilliseconds);
        for (;;) {
            while (auto task = TakeTransaction(socket_.Input())) {
                if ((task->flags & 1) != 0 && task->id == id) return task;
                Note(*task);
            }
            if (!socket_.ReadSome(100) || Clock::now() > deadline) return std::nullopt;
        }
    }
    void TakeAll() {
        while (auto task = TakeTransaction(socket_.Input())) Note(*task);
    }
    void Note(const hotlineclient::Received& task) {
        if (task.type == 106 && task.fields.count(101) != 0) chatLines_.push_back(task.fields.at(101));
        // A user change whose flags carry the away bit.
        if (task.type == 301 && task.fields.count(112) != 0 && (hotlineclient::Number(task.fields.at(112)) & 1) != 0)
            ++awayNotices_;
    }

    Ports ports_;
    LoadSocket socket_;
    std::uint32_t lastID_ = 1;
    std::vector<std::string> chatLines_;
    std::size_t awayNotices_ = 0;
    std::string failure_;
    int refusedConnections_ = 0;
    int resetConnections_ = 0;
};

// A telnet chat user: the lines that reached it are kept in order.
class TelnetUser {
public:
    explicit TelnetUser(const Ports& ports) : socket_(ports.chat) {}

    // Logged in and joined to the public chat; false when not.
    bool LogIn() {
        using namespace telnetclient;
        if (!WaitFor(kGreeting.size())) return false;
        socket_.Input().clear();
        if (!socket_.Send(std::string(kLogin) + kCRLF)) return false;
        if (!WaitFor(kPasswordPrompt.size())) return false;
        socket_.Input().clear();
        if (!socket_.Send(std::string(kPassword) + kCRLF)) return false;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMilliseconds);
        for (;;) {
            TakeLines();
            for (const std::string& line : lines_)
                if (line.find("has joined chat #0") != std::string::npos) {
                    lines_.clear();
                    return true;
                }
            if (!lines_.empty() && lines_.back() == "Login incorrect") return false;
            if (!socket_.ReadSome(100) || Clock::now() > deadline) return false;
        }
    }
    bool Say(const std::string& line) { return socket_.Send(line + telnetclient::kCRLF); }
    // Activity that says nothing: the telnet no-operation.
    bool Nudge() { return socket_.Send("\xFF\xF1"); }
    bool Drain(int milliseconds = 0) {
        const bool open = socket_.ReadSome(milliseconds);
        TakeLines();
        return open;
    }
    void Leave(Leaving how) { socket_.Leave(how); }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    bool WaitFor(std::size_t length) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMilliseconds);
        while (socket_.Input().size() < length)
            if (!socket_.ReadSome(100) || Clock::now() > deadline) return false;
        return true;
    }
    void TakeLines() {
        std::string& input = socket_.Input();
        for (std::size_t end; (end = input.find(telnetclient::kCRLF)) != std::string::npos;) {
            lines_.push_back(input.substr(0, end));
            input.erase(0, end + 2);
        }
    }

    LoadSocket socket_;
    std::vector<std::string> lines_;
};

}  // namespace quortest::loade2e
