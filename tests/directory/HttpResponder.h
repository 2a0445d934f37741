#pragma once

// A one-thread HTTP server on 127.0.0.1 for the tests: answers each request
// with the next canned body (an empty body once they run out) and status
// (200 once they run out), and keeps the requests it read, head and body.
// After serveAtMost connections it stops listening, so the next request
// fails to connect. SilentService below never answers.

#include <winsock2.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quortest {

// A TCP socket bound to 127.0.0.1 at port (0: any free one), not yet
// listening; bound is the port it got, 0 when the bind failed.
inline SOCKET BindOnLoopback(std::uint16_t port, std::uint16_t& bound) {
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = 0;
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return socket;
    int length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    bound = ntohs(address.sin_port);
    return socket;
}

// A TCP listener on 127.0.0.1 at port (0: any free one); bound is the port it got.
inline SOCKET ListenOnLoopback(std::uint16_t port, std::uint16_t& bound) {
    const SOCKET listener = BindOnLoopback(port, bound);
    listen(listener, 4);
    return listener;
}

// A port that refuses every connection until a responder listens on it,
// and that no other program running meanwhile can take.
class HeldPort {
public:
    HeldPort() : socket_(BindOnLoopback(0, port_)) {}
    ~HeldPort() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    std::uint16_t Port() const { return port_; }
    SOCKET Release() {
        const SOCKET socket = socket_;
        socket_ = INVALID_SOCKET;
        return socket;
    }

private:
    std::uint16_t port_ = 0;
    SOCKET socket_;
};

class HttpResponder {
public:
    // port 0: any free one.
    explicit HttpResponder(std::vector<std::string> bodies, std::size_t serveAtMost = SIZE_MAX,
                           std::vector<int> statuses = {}, std::uint16_t port = 0)
        : bodies_(std::move(bodies)), statuses_(std::move(statuses)), serveAtMost_(serveAtMost) {
        listener_ = ListenOnLoopback(port, port_);
        thread_ = std::thread([this] { Serve(); });
    }
    // On the held port, which it takes over.
    HttpResponder(std::vector<std::string> bodies, HeldPort& held)
        : bodies_(std::move(bodies)), serveAtMost_(SIZE_MAX), port_(held.Port()) {
        listener_ = held.Release();
        listen(listener_, 4);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HttpResponder() {
        stop_ = true;
        CloseListener();
        thread_.join();
    }
    HttpResponder(const HttpResponder&) = delete;
    HttpResponder& operator=(const HttpResponder&) = delete;

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        for (std::size_t served = 0; !stop_; ++served) {
            if (served == serveAtMost_) {
                CloseListener();
                return;
            }
            const SOCKET connection = accept(listener_, nullptr, nullptr);
            if (connection == INVALID_SOCKET) return;
            // Closed before the last reply: a connection the client makes on
            // reading it is refused, never queued and then reset.
            if (served + 1 == serveAtMost_) CloseListener();
            const std::string request = ReadRequest(connection);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            const std::string body = served < bodies_.size() ? bodies_[served] : std::string();
            const int status = served < statuses_.size() ? statuses_[served] : 200;
            const std::string reply = "HTTP/1.0 " + std::to_string(status) +
                                      " Status\r\nContent-Type: text/plain\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            send(connection, reply.data(), static_cast<int>(reply.size()), 0);
            shutdown(connection, SD_SEND);
            closesocket(connection);
        }
    }

    void CloseListener() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (listener_ == INVALID_SOCKET) return;
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
    }

    static std::string ReadRequest(SOCKET connection) {
        std::string request;
        char buffer[4096];
        std::size_t wanted = std::string::npos;
        while (wanted == std::string::npos || request.size() < wanted) {
            const int n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
            const std::size_t headEnd = request.find("\r\n\r\n");
            if (headEnd == std::string::npos) continue;
            wanted = headEnd + 4 + ContentLength(request.substr(0, headEnd));
        }
        return request;
    }

    static std::size_t ContentLength(const std::string& head) {
        const std::string name = "Content-Length: ";
        const std::size_t at = head.find(name);
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + name.size()));
    }

    std::vector<std::string> bodies_;
    std::vector<int> statuses_;
    const std::size_t serveAtMost_;
    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The value of one field of a multipart form in a request; npos position
// when absent.
inline std::string FormField(const std::string& request, const std::string& name, std::size_t* at = nullptr) {
    const std::size_t header = request.find("name=\"" + name + "\"");
    if (at != nullptr) *at = header;
    if (header == std::string::npos) return "<absent>";
    const std::size_t start = request.find("\r\n\r\n", header) + 4;
    return request.substr(start, request.find("\r\n--", start) - start);
}

// A service that takes connections and never answers: the system completes
// the handshakes, nobody reads.
class SilentService {
public:
    SilentService() : listener_(ListenOnLoopback(0, port_)) {}
    ~SilentService() { closesocket(listener_); }
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    std::uint16_t port_ = 0;  // before the listener, which sets it
    SOCKET listener_;
};

}  // namespace quortest
