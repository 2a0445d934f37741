#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "kernel/object/Broadcaster.h"

class CInternetAddress;

// An event-driven TCP socket. Its owner thread blocks only in CheckStatus,
// which hands the network events to the listeners as messages 1 to 4.
class CTCPSocketInt : public CBroadcaster {
public:
    // The native handle of an abort event (a HANDLE on Windows); null or
    // the value -1 mean none.
    using EventHandle = void*;

    enum : std::uint8_t {
        kStateClosed = 0,
        kStateOpen = 1,
        kStateBound = 2,
        kStateListening = 3,
        kStateConnecting = 4,
        kStateConnected = 5,
        kStateClosing = 6,
        kStateDisconnected = 7,
        kStateFailed = 9,
    };

    enum : int {
        kDataReceived = 1,
        kReadyToWrite = 2,
        kConnected = 3,
        kConnectionPending = 4,
    };

    class tcpsocket_error : public std::runtime_error {
    public:
        explicit tcpsocket_error(const std::string& what) : std::runtime_error(what) {}
    };
    class RemotePeerClosingException : public tcpsocket_error {
    public:
        explicit RemotePeerClosingException(const std::string& operation)
            : tcpsocket_error("Remote peer closed the connection: " + operation) {}
    };
    class DisconnectedException : public tcpsocket_error {
    public:
        explicit DisconnectedException(const std::string& operation)
            : tcpsocket_error("Disconnected from remote host: " + operation) {}
    };
    class TimeoutException : public tcpsocket_error {
    public:
        explicit TimeoutException(const std::string& operation)
            : tcpsocket_error("Timeout Exception: " + operation) {}
    };
    class AbortedException : public tcpsocket_error {
    public:
        explicit AbortedException(const std::string& operation)
            : tcpsocket_error("IP operation aborted: " + operation) {}
    };

    class CRLFReader;
    class CTelnetReader;
    class CWriteBatch;

    static constexpr std::uint32_t kNoTimeout = 0xFFFFFFFFu;

    // How a status wait ended. Only kNetworkEvents handled anything.
    enum class WaitEnd : std::uint8_t {
        kNetworkEvents,
        kAborted,       // the abort event: a slot message waits
        kTimedOut,
        kIOCompletion,  // an alertable wait's; this socket's waits are not
    };

    CTCPSocketInt() = default;
    ~CTCPSocketInt() override = default;

    virtual void Open() = 0;
    virtual void Connect(const CInternetAddress& address) = 0;
    virtual void Close(bool hard) = 0;
    // Wait and then RaiseWaitEnd: AbortedException, TimeoutException, ...
    virtual void CheckStatus(std::uint32_t milliseconds) = 0;
    // CheckStatus telling the ends that are no failure instead of throwing
    // them: a thread woken for every slot message would otherwise pay for
    // an exception each time (under Wine a system call and two unwinding
    // walks under process-wide locks). Every other failure throws as
    // CheckStatus does.
    virtual WaitEnd Wait(std::uint32_t milliseconds) = 0;
    // Throws what CheckStatus throws for a wait that ended so; returns for
    // kNetworkEvents.
    virtual void RaiseWaitEnd(WaitEnd end) = 0;
    virtual bool Write(const std::string& data) = 0;
    virtual bool Write(const void* data, std::uint32_t length) = 0;
    virtual void Bind(CInternetAddress address) = 0;
    virtual void Listen(std::int32_t backlog) = 0;
    virtual void Listen(CInternetAddress address, std::int32_t backlog, bool reuseAddress) = 0;
    virtual CInternetAddress GetLocalAddress() = 0;
    virtual CInternetAddress GetPeerAddress() = 0;
    // The caller owns the new socket.
    virtual CTCPSocketInt* Accept() = 0;
    // As Accept, null when no connection is waiting.
    virtual CTCPSocketInt* AcceptWaiting() = 0;
    virtual void Read(void* destination, std::uint32_t length) = 0;
    virtual void RebroadcastInput() = 0;
    virtual std::uint8_t GetState() const { return state_; }
    virtual void Linger(std::uint16_t seconds) = 0;
    // The socket does not own the event.
    virtual void SetAbortEvent(EventHandle event) = 0;
    virtual void ClearAbortEvent() = 0;
    virtual void SetChunkSize(std::uint32_t bytes) = 0;
    // Writes between these two only queue; the end offers the whole queue
    // to the platform at once, so many small writes cost one send. Batches
    // nest; the outermost end sends. The end's result is Write's. A socket
    // that does not coalesce ignores them.
    virtual void BeginWriteBatch() {}
    virtual bool EndWriteBatch() { return true; }
    // Bounds what waits for a peer that reads slowly or not at all: a write
    // made while more than bytes wait unsent drops the connection
    // (DisconnectedException). The largest write still waiting is not
    // counted, so that one large reply always passes.
    virtual void LimitOutputBacklog(std::size_t bytes) {}
    // Every byte the peer has sent so far: what tells its own activity
    // apart from the socket's other events (its output draining above all).
    std::uint64_t GetReceivedByteCount() const { return receivedBytes_; }

protected:
    std::uint8_t state_ = kStateClosed;
    std::uint64_t receivedBytes_ = 0;
};

// A write batch for as long as it lives. End(), called once, sends and
// reports a failure; a batch left without End() (an exception passing
// through) still sends, but drops the failure.
class CTCPSocketInt::CWriteBatch {
public:
    explicit CWriteBatch(CTCPSocketInt& socket) : socket_(&socket) { socket.BeginWriteBatch(); }
    ~CWriteBatch() {
        if (socket_ == nullptr) return;
        try {
            socket_->EndWriteBatch();
        } catch (...) {
        }
    }
    CWriteBatch(const CWriteBatch&) = delete;
    CWriteBatch& operator=(const CWriteBatch&) = delete;

    bool End() {
        CTCPSocketInt* const socket = socket_;
        socket_ = nullptr;
        return socket->EndWriteBatch();
    }

private:
    CTCPSocketInt* socket_;
};
