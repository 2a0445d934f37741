#pragma once

#include <winsock2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/net/TCPSocketInt.h"
#include "kernel/net/TCPSocketSlotWakerInt.h"
#include "platform/win32/Event.h"
#include "kernel/net/InternetAddress.h"

// CTCPSocketInt over Winsock 2: a non-blocking socket tied to one Winsock
// event by WSAEventSelect.
class CTCPSocket : public CTCPSocketInt {
public:
    class IOCompletionException : public CTCPSocketInt::AbortedException {
    public:
        explicit IOCompletionException(const std::string& operation)
            : AbortedException("Aborted exception: " + operation) {}
    };

    // Past these sizes the peer is dropped rather than let it exhaust memory:
    // input that no listener consumes, output that the peer never reads.
    static constexpr std::size_t kMaxInputSize = 16u << 20;
    static constexpr std::size_t kMaxOutputSize = 16u << 20;
    // Linger never waits longer than this, whatever it is asked.
    static constexpr std::uint16_t kMaxLingerSeconds = 255;

    explicit CTCPSocket(bool openNow = false);
    ~CTCPSocket() override;
    CTCPSocket(const CTCPSocket&) = delete;
    CTCPSocket& operator=(const CTCPSocket&) = delete;

    void Open() override;
    void Connect(const CInternetAddress& address) override;
    void Close(bool hard) override;
    void CheckStatus(std::uint32_t milliseconds) override;
    bool Write(const std::string& data) override;
    bool Write(const void* data, std::uint32_t length) override;
    void Bind(CInternetAddress address) override;
    void Listen(std::int32_t backlog) override;
    // Listeners own their port: the address is bound for exclusive use, so
    // no other socket can take or share it. reuseAddress asks only that a
    // port left by an earlier listener be taken again, which Windows allows
    // without SO_REUSEADDR.
    void Listen(CInternetAddress address, std::int32_t backlog, bool reuseAddress) override;
    CInternetAddress GetLocalAddress() override;
    CInternetAddress GetPeerAddress() override;
    CTCPSocketInt* Accept() override;
    void Read(void* destination, std::uint32_t length) override;
    void RebroadcastInput() override { OnDataReceived(); }
    void Linger(std::uint16_t seconds) override;
    void SetAbortEvent(EventHandle event) override { abortEvent_ = event; }
    void ClearAbortEvent() override { abortEvent_ = nullptr; }
    void SetChunkSize(std::uint32_t bytes) override;

    virtual std::uint32_t GetChunkSize() const;
    virtual char* GetChunk();
    virtual SOCKET GetSocket() const { return socket_; }
    virtual bool IsConnected() const { return connected_; }
    virtual void ProcessNetworkEvents(bool resetEvent);
    virtual bool FlushOutput();
    virtual void OnConnected();
    virtual void OnDataReceived();
    virtual void OnWritable();
    virtual void SetOption(std::int32_t level, std::int32_t name, const void* value, std::int32_t length);
    virtual void SetReuseAddress(bool on);
    virtual void SetExclusiveAddressUse(bool on);
    virtual std::uint32_t GetPendingOutputSize() const {
        return static_cast<std::uint32_t>(output_.size());
    }
    virtual void FreeChunk();

private:
    void SelectEvents();
    bool HasAbortEvent() const;
    // One recv into the chunk; appends and broadcasts what came. Returns
    // false when nothing is waiting.
    bool ReceiveChunk();
    void HandleClose(int error);
    // Sends from data; returns the bytes taken (0 when Winsock would block).
    std::size_t Send(const char* data, std::size_t length);
    // Sends until all is taken or Winsock refuses. Only a refused send
    // makes Winsock report FD_WRITE again, so a send that takes part of the
    // bytes is followed by another, never left to wait for FD_WRITE.
    std::size_t SendWhileTaken(const char* data, std::size_t length);
    void Queue(const char* data, std::size_t length);
    // The state after a failed call, then closesocket; raises error.
    [[noreturn]] void FailAndRelease(const std::string& where, int error);

    SOCKET socket_ = INVALID_SOCKET;
    EventHandle abortEvent_ = nullptr;
    WSAEVENT networkEvent_ = WSA_INVALID_EVENT;
    std::unique_ptr<char[]> chunk_;
    std::uint32_t chunkSize_ = 0;
    std::string input_;
    std::string output_;
    bool writable_ = false;
    bool connected_ = false;
};

// The slot waker of a thread that waits inside a socket: its event is the
// socket's abort event.
class CTCPSocketSlotWaker : public CTCPSocketSlotWakerInt {
public:
    explicit CTCPSocketSlotWaker(CTCPSocketInt* socket);
    ~CTCPSocketSlotWaker() override = default;

    void Wake() override { event_.Set(); }
    void SetSocket(CTCPSocketInt* socket) override;

private:
    CEvent event_;
};
