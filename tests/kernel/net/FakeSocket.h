#pragma once

#include <string>

#include "kernel/net/TCPSocketInt.h"
#include "kernel/net/InternetAddress.h"

namespace quortest {

// A socket that only records what is written on it: the readers' answers.
class WrittenBytesSocket : public CTCPSocketInt {
public:
    std::string written;
    // Broadcasts bytes as a socket does: appended to its input buffer.
    void Receive(const std::string& bytes) {
        input += bytes;
        Broadcast(kDataReceived, &input);
    }
    std::string input;

    void Open() override {}
    void Connect(const CInternetAddress&) override {}
    void Close(bool) override {}
    void CheckStatus(std::uint32_t) override {}
    bool Write(const std::string& data) override { return Write(data.data(), static_cast<std::uint32_t>(data.size())); }
    bool Write(const void* data, std::uint32_t length) override {
        written.append(static_cast<const char*>(data), length);
        return true;
    }
    void Bind(CInternetAddress) override {}
    void Listen(std::int32_t) override {}
    void Listen(CInternetAddress, std::int32_t, bool) override {}
    CInternetAddress GetLocalAddress() override { return CInternetAddress(); }
    CInternetAddress GetPeerAddress() override { return CInternetAddress(); }
    CTCPSocketInt* Accept() override { return nullptr; }
    void Read(void*, std::uint32_t) override {}
    void RebroadcastInput() override { Broadcast(kDataReceived, &input); }
    void Linger(std::uint16_t) override {}
    void SetAbortEvent(EventHandle) override {}
    void ClearAbortEvent() override {}
    void SetChunkSize(std::uint32_t) override {}
};

}  // namespace quortest
