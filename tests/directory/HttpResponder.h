#pragma once

// A one-thread HTTP server on 127.0.0.1 for the tests: answers each request
// with the next canned body (an empty body once they run out) and status
// (200 once they run out), and keeps the requests it read, head and body.
// After serveAtMost connections it stops listening, so the next request
// fails to connect.

#include <winsock2.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quortest {

class HttpResponder {
public:
    explicit HttpResponder(std::vector<std::string> bodies, std::size_t serveAtMost = SIZE_MAX,
                           std::vector<int> statuses = {})
        : bodies_(std::move(bodies)), statuses_(std::move(statuses)), serveAtMost_(serveAtMost) {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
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

}  // namespace quortest
