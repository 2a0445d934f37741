#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kernel/net/InternetAddress.h"
#include "kernel/net/TCPSocketInt.h"
#include "kernel/net/TCPSocketSlotWakerInt.h"
#include "platform/win32/Event.h"
#include "platform/win32/NativeSocket.h"

// CTCPSocketInt over Winsock 2: a non-blocking socket tied to one Winsock
// event by WSAEventSelect. Holds its handles opaquely, so that its users
// need no Windows headers.
class CTCPSocket : public CTCPSocketInt {
public:
    class IOCompletionException : public CTCPSocketInt::AbortedException {
    public:
        explicit IOCompletionException(const std::string& operation)
            : AbortedException("Aborted exception: " + operation) {}
    };

    // Past these sizes the peer is dropped rather than let it exhaust memory:
    // input that no listener consumes, output that the peer never reads
    // (LimitOutputBacklog can bound the output further).
    static constexpr std::size_t kMaxInputSize = 16u << 20;
    static constexpr std::size_t kMaxOutputSize = 16u << 20;
    // Linger never waits longer than this, whatever it is asked.
    static constexpr std::uint16_t kMaxLingerSeconds = 255;
    // Every recv costs the same whatever its size: read large buffers. But
    // Wine touches every page of a recv's buffer, so a socket's chunk starts
    // small and doubles up to this size each time a recv fills it: hundreds
    // of idle connections would keep a page each, for a login and a few
    // requests that all fit the first chunk.
    static constexpr std::uint32_t kDefaultChunkSize = 64u << 10;
    static constexpr std::uint32_t kInitialChunkSize = 512;
    // One wake reads at most this much before its listeners are told, so a
    // fast sender cannot grow the input beyond what they would consume.
    static constexpr std::size_t kMaxReceivePerWake = 1u << 20;
    // Winsock counts the bytes of one send in an int.
    static constexpr std::size_t kMaxSendPiece = 0x7FFFFFFF;

    explicit CTCPSocket(bool openNow = false);
    ~CTCPSocket() override;
    CTCPSocket(const CTCPSocket&) = delete;
    CTCPSocket& operator=(const CTCPSocket&) = delete;

    void Open() override;
    void Connect(const CInternetAddress& address) override;
    void Close(bool hard) override;
    void CheckStatus(std::uint32_t milliseconds) override;
    WaitEnd Wait(std::uint32_t milliseconds) override;
    void RaiseWaitEnd(WaitEnd end) override;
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
    CTCPSocketInt* AcceptWaiting() override;
    void Read(void* destination, std::uint32_t length) override;
    void RebroadcastInput() override { OnDataReceived(); }
    // Waits in CheckStatus for the peer's close, at most kMaxLingerSeconds
    // (also for 0).
    void Linger(std::uint16_t seconds) override;
    void SetAbortEvent(EventHandle event) override { abortEvent_ = event; }
    void ClearAbortEvent() override { abortEvent_ = nullptr; }
    void SetChunkSize(std::uint32_t bytes) override;
    void BeginWriteBatch() override;
    bool EndWriteBatch() override;
    void LimitOutputBacklog(std::size_t bytes) override { backlogLimit_ = std::min(bytes, kMaxOutputSize); }

    virtual std::uint32_t GetChunkSize() const;
    virtual char* GetChunk();
    virtual NativeSocket GetSocket() const { return socket_; }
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
    // The send calls made, refused ones included: what writing costs.
    std::uint64_t GetSendCount() const { return sendCount_; }

    // Offers length bytes to send(offset, pieceLength) in pieces of at most
    // maxPiece for as long as each is taken: a partial take is followed by
    // the rest, a refusal (send returns 0) ends it. Returns the bytes taken.
    template <class Send>
    static std::size_t SendInPieces(std::size_t length, std::size_t maxPiece, Send&& send) {
        std::size_t taken = 0;
        while (taken < length) {
            const std::size_t sent = send(taken, std::min(length - taken, maxPiece));
            if (sent == 0) break;
            taken += sent;
        }
        return taken;
    }

protected:
    // What FD_CLOSE with its error code does: the close is reported (raised)
    // once, after every byte the peer sent before it, even when a listener
    // throws while those bytes are delivered. Protected so that a test can
    // feed it the errors that Wine never reports.
    void HandleClose(int error);

private:
    // How one recv ended.
    enum class ReceiveEnd : std::uint8_t { kFull, kShort, kWouldBlock, kPeerEnd, kFailed };
    // The peer's close: seen (FD_CLOSE) but not yet raised, then raised.
    enum class PeerClose : std::uint8_t { kNone, kPending, kReported };

    void SelectEvents(long events);
    // An accepted connection's own event and selection, made on the first
    // wait by the thread that serves it rather than by the listener, which
    // every connection of a burst queues behind.
    void SelectOwnEvents();
    // No larger than the first chunk and not asked for through GetChunk,
    // it is not kept: each recv goes through one on the stack, and an idle
    // connection keeps no read buffer at all.
    void AllocateChunk(std::uint32_t bytes);
    // A chunk of chunkSize_ bytes from the heap.
    void AllocateHeapChunk();
    bool ChunkOnStack() const;
    bool HasChunk() const;
    // After a recv that filled the chunk.
    void GrowChunk();
    bool HasAbortEvent() const;
    // One recv into the chunk, its bytes appended to the input; error is
    // set for kFailed.
    ReceiveEnd ReceiveOnce(int& error);
    // Receives while each recv fills the chunk (when draining, while any
    // bytes come), up to kMaxReceivePerWake, then broadcasts once what
    // came, before a failure is raised. received tells whether bytes came.
    ReceiveEnd ReceiveAvailable(bool drain, bool& received);
    // FD_READ: what is waiting, in one broadcast.
    void ReceiveOnRead();
    [[noreturn]] void RaiseReceiveError(int error);
    void NotePeerClose(int error);
    // Raises the pending close, first delivering what the peer sent before it.
    [[noreturn]] void ReportPeerClose();
    bool WriteBytes(const char* data, std::size_t length);
    // Sends from data; returns the bytes taken (0 when Winsock would block).
    std::size_t Send(const char* data, std::size_t length);
    // Sends until all is taken or Winsock refuses. Only a refused send
    // makes Winsock report FD_WRITE again, so a send that takes part of the
    // bytes is followed by another, never left to wait for FD_WRITE.
    std::size_t SendWhileTaken(const char* data, std::size_t length);
    // Appends to the output, or drops the peer when the output would pass
    // kMaxOutputSize or the backlog waiting before it passes its limit.
    void Queue(const char* data, std::size_t length);
    // What waited before the current write or batch, the largest queued
    // write aside.
    std::size_t WaitingBacklog() const;
    // A write (or a whole batch) that left length bytes queued.
    void NoteQueuedWrite(std::size_t length) { largestQueued_ = std::max(largestQueued_, length); }
    // The state after a failed call, then closesocket; raises error.
    [[noreturn]] void FailAndRelease(const std::string& where, int error);
    void ResetConnection();

    NativeSocket socket_ = kInvalidNativeSocket;
    // The peer as accept() told it: getpeername would cost a call to the
    // wineserver each time, and a connection's peer never changes.
    std::optional<CInternetAddress> acceptedPeer_;
    // A listener's one address (none when bound to any), and so that of each
    // connection it accepts: getsockname costs two wineserver calls each.
    std::optional<CInternetAddress> knownLocal_;
    EventHandle abortEvent_ = nullptr;
    void* networkEvent_ = nullptr;  // a WSAEVENT
    // False for an accepted connection until its first wait.
    bool eventsSelected_ = true;
    // From a page on, the read buffer comes straight from the system's
    // pages, so a peak of many connections leaves no heap behind it when
    // they end; below a page it is a heap block, not a page of its own.
    struct ReleaseChunk {
        ReleaseChunk() noexcept : pages(false) {}
        explicit ReleaseChunk(bool fromPages) noexcept : pages(fromPages) {}
        void operator()(char* chunk) const noexcept;
        bool pages;
    };
    std::unique_ptr<char, ReleaseChunk> chunk_;
    std::uint32_t chunkSize_ = 0;
    bool chunkGrows_ = true;  // until a size is asked for
    std::string input_;
    std::string output_;
    bool writable_ = false;
    bool connected_ = false;
    bool sentOurClose_ = false;  // Close(false) shut our side down
    PeerClose peerClose_ = PeerClose::kNone;
    int peerCloseError_ = 0;
    unsigned batchDepth_ = 0;
    std::size_t batchStart_ = 0;  // the output's size when the batch began
    std::size_t backlogLimit_ = kMaxOutputSize;
    std::size_t largestQueued_ = 0;  // since the output was last empty
    std::uint64_t sendCount_ = 0;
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
