#pragma once

#include <cstddef>
#include <string>

#include "kernel/net/TCPSocketInt.h"
#include "kernel/net/InternetAddress.h"

namespace quortest {

// A socket that only records what is written on it: the readers' answers.
class WrittenBytesSocket : public CTCPSocketInt {
public:
    std::string written;
    // The write call (counted from 1) that fails as a broken connection
    // does, writing nothing; 0 for none.
    int failingWrite = 0;
    // Broadcasts bytes as a socket does: appended to its input buffer.
    void Receive(const std::string& bytes) {
        input += bytes;
        receivedBytes_ += bytes.size();
        Broadcast(kDataReceived, &input);
    }
    std::string input;
    // Receives filler without line end or command end until more than
    // limit bytes went in, as a peer that never ends either does.
    void ReceiveFillerPast(std::size_t limit) {
        const std::string block(64 * 1024, 'x');
        for (std::size_t sent = 0; sent <= limit; sent += block.size()) Receive(block);
    }

    void Open() override {}
    void Connect(const CInternetAddress&) override {}
    void Close(bool) override {}
    void CheckStatus(std::uint32_t) override {}
    WaitEnd Wait(std::uint32_t) override { return WaitEnd::kNetworkEvents; }
    void RaiseWaitEnd(WaitEnd) override {}
    bool Write(const std::string& data) override { return Write(data.data(), static_cast<std::uint32_t>(data.size())); }
    bool Write(const void* data, std::uint32_t length) override {
        if (++writes_ == failingWrite) throw DisconnectedException("send");
        written.append(static_cast<const char*>(data), length);
        return true;
    }
    void Bind(CInternetAddress) override {}
    void Listen(std::int32_t) override {}
    void Listen(CInternetAddress, std::int32_t, bool) override {}
    CInternetAddress GetLocalAddress() override { return CInternetAddress(); }
    CInternetAddress GetPeerAddress() override { return CInternetAddress(); }
    CTCPSocketInt* Accept() override { return nullptr; }
    CTCPSocketInt* AcceptWaiting() override { return nullptr; }
    void Read(void*, std::uint32_t) override {}
    void RebroadcastInput() override { Broadcast(kDataReceived, &input); }
    void Linger(std::uint16_t) override {}
    void SetAbortEvent(EventHandle) override {}
    void ClearAbortEvent() override {}
    void SetChunkSize(std::uint32_t) override {}

private:
    int writes_ = 0;
};

}  // namespace quortest
