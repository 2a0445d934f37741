/*
 * Runs a non-blocking IPv4 TCP socket on Winsock events. After Open, a socket connects, or binds
 * and listens; Wait then blocks on the network event and an optional abort event, and
 * ProcessNetworkEvents turns what Winsock recorded into state changes, bytes in input_ and
 * broadcasts to listeners. Writes go straight to send while the socket takes them, and the rest
 * waits in output_ until FD_WRITE lets FlushOutput go on. A peer's close is noted first and told
 * as an exception, after the data before it unless it came with an error.
 */
#include "platform/win32/TCPSocket.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "kernel/log/Check.h"
#include "platform/win32/WaitCounts.h"
#include "platform/win32/Winsock.h"

static_assert(std::is_same_v<WSAEVENT, void*>, "the header holds a WSAEVENT as void*");

namespace {

constexpr long kEventMask = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
constexpr std::uint32_t kChunkSizeLimit = 0x10000000u;
constexpr std::size_t kKeptOutputCapacity = 512;
constexpr std::uint32_t kPageSize = 4096;

// The throw behind Raise keeps the [[noreturn]] promise whether or not Raise itself comes back;
// callers have no return path after this.
[[noreturn]] void RaiseError(const std::string& where, int error) {
    Raise<std::runtime_error>(where, std::to_string(error));
    throw std::runtime_error(std::to_string(error));
}

[[noreturn]] void RaiseLogic(const std::string& where, const std::string& what) {
    Raise<std::logic_error>(where, what);
    throw std::logic_error(what);
}

// These errors mean that the connection is gone, not just that one call failed. Send and
// RaiseReceiveError turn them into DisconnectedException, other errors into a runtime_error.
bool IsBrokenLink(int error) {
    return error == WSAENETRESET || error == WSAETIMEDOUT || error == WSAECONNABORTED ||
           error == WSAECONNRESET;
}

// The state a broken link leaves: reset and abort make the socket unusable.
std::uint8_t StateOfBrokenLink(int error) {
    return (error == WSAECONNABORTED || error == WSAECONNRESET) ? CTCPSocketInt::kStateFailed
                                                                 : CTCPSocketInt::kStateDisconnected;
}

// getsockname or getpeername of the socket, as an address.
CInternetAddress QueryAddress(SOCKET socket, int(WSAAPI* query)(SOCKET, sockaddr*, int*)) {
    sockaddr_in address;
    int length = sizeof address;
    std::memset(&address, 0, sizeof address);
    if (query(socket, reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR)
        RaiseError(QUOR_WHERE, WSAGetLastError());
    // The IP is passed on in network byte order, while the port is turned to host order: port 80
    // reads as 0x5000 on a little-endian machine until ntohs makes it 80.
    return CInternetAddress(address.sin_addr.s_addr, ntohs(address.sin_port));
}

}  // namespace

CTCPSocket::CTCPSocket(bool openNow) {
    // This size lets ReceiveOnce use its stack array, so a new socket sets its chunk size without
    // allocating a buffer.
    AllocateChunk(kInitialChunkSize);
    if (openNow) Open();
}

// Nothing may escape a destructor, so each step swallows its own failure and the next still runs.
// The close is hard because a graceful one would leave the handle open.
CTCPSocket::~CTCPSocket() {
    try {
        if (socket_ != INVALID_SOCKET) Close(true);
    } catch (...) {
    }
    try {
        FreeChunk();
    } catch (...) {
    }
    if (networkEvent_ != WSA_INVALID_EVENT) WSACloseEvent(networkEvent_);
}

void CTCPSocket::SelectEvents(long events) {
    if (WSAEventSelect(socket_, networkEvent_, events) == SOCKET_ERROR) {
        // Saved before Close, whose own Winsock calls may overwrite the last error.
        const int error = WSAGetLastError();
        state_ = kStateFailed;
        Close(true);
        RaiseError(QUOR_WHERE, error);
    }
}

void CTCPSocket::Open() {
    if (socket_ != INVALID_SOCKET) RaiseLogic(QUOR_WHERE, "Cannot open an already open socket");
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) {
        state_ = kStateFailed;
        RaiseError(QUOR_WHERE, WSAGetLastError());
    }
    // The event outlives a Close, so opening again resets it instead of making a second one. A
    // signal left from the earlier connection would otherwise end the first wait at once.
    const bool eventReady = networkEvent_ == WSA_INVALID_EVENT
                                ? (networkEvent_ = WSACreateEvent()) != WSA_INVALID_EVENT
                                : WSAResetEvent(networkEvent_) != FALSE;
    if (!eventReady) {
        const int error = WSAGetLastError();
        state_ = kStateFailed;
        Close(true);
        RaiseError(QUOR_WHERE, error);
    }
    // WSAEventSelect also makes the socket non-blocking, which Connect, Send and ReceiveOnce count
    // on when they treat WSAEWOULDBLOCK as normal.
    SelectEvents(kEventMask);
    ResetConnection();
    state_ = kStateOpen;
}

// Clears what belongs to one connection, so that a reopened socket shows nothing of the last. With
// writable_ false, writes queue until FD_WRITE arrives.
void CTCPSocket::ResetConnection() {
    acceptedPeer_.reset();
    knownLocal_.reset();
    input_.clear();
    output_.clear();
    largestQueued_ = 0;
    writable_ = false;
    sentOurClose_ = false;
    peerClose_ = PeerClose::kNone;
    peerCloseError_ = 0;
}

// The caller reads the error code before the call, since closesocket may replace it. When
// closesocket itself fails, that error is raised instead and socket_ keeps its handle. On success
// the state stays kStateFailed, not kStateClosed as after Close.
void CTCPSocket::FailAndRelease(const std::string& where, int error) {
    state_ = kStateFailed;
    if (closesocket(socket_) == SOCKET_ERROR) RaiseError(where, WSAGetLastError());
    socket_ = INVALID_SOCKET;
    connected_ = false;
    RaiseError(where, error);
}

void CTCPSocket::Connect(const CInternetAddress& address) {
    if (state_ != kStateOpen) RaiseLogic(QUOR_WHERE, "Cannot connect an unbound socket");
    CInternetAddress peer = address;
    const std::uint32_t ip = peer.GetIP();
    const std::uint16_t port = peer.GetPort(0);
    if (port == 0) RaiseLogic(QUOR_WHERE, "Cannot connect to port 0");
    // Any address and port 0 let the system choose the local end.
    const sockaddr_in local = MakeSocketAddress(INADDR_ANY, 0);
    if (bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR)
        FailAndRelease(QUOR_WHERE, WSAGetLastError());
    const sockaddr_in remote = MakeSocketAddress(ip, port);
    if (connect(socket_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        // On a non-blocking socket this only says that the attempt is under way. Its outcome comes
        // later as FD_CONNECT in ProcessNetworkEvents.
        if (error != WSAEWOULDBLOCK) FailAndRelease(QUOR_WHERE, error);
    }
    state_ = kStateConnecting;
}

void CTCPSocket::Bind(CInternetAddress address) {
    if (state_ != kStateOpen) RaiseLogic(QUOR_WHERE, "Cannont bind an already bound socket");
    const sockaddr_in local = MakeSocketAddress(address.GetIP(), address.GetPort(0));
    if (bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR)
        FailAndRelease(QUOR_WHERE, WSAGetLastError());
    state_ = kStateBound;
}

void CTCPSocket::Listen(std::int32_t backlog) {
    if (state_ != kStateBound) RaiseLogic(QUOR_WHERE, "Cannot listen an anbound socket");
    if (listen(socket_, backlog) == SOCKET_ERROR) FailAndRelease(QUOR_WHERE, WSAGetLastError());
    // A connection accepted here signals what the listener selected until
    // it selects its own: reads and writes must not wake the listener.
    SelectEvents(FD_ACCEPT);
    state_ = kStateListening;
    // Bound to one address, every connection it accepts has that one.
    try {
        const CInternetAddress bound = QueryAddress(socket_, getsockname);
        // An IP of 0 means that it listens on every interface; each connection then has a local
        // address of its own, so none is remembered.
        if (bound.GetIPNoBlock() != 0) knownLocal_ = bound;
    } catch (const std::exception&) {
        // Each connection asks for its own.
    }
}

void CTCPSocket::Listen(CInternetAddress address, std::int32_t backlog, bool reuseAddress) {
    // Must come before Bind, as Winsock applies the option at bind time. The socket must already
    // be open.
    SetExclusiveAddressUse(true);
    Bind(address);
    Listen(backlog);
}

CTCPSocketInt* CTCPSocket::Accept() {
    CTCPSocketInt* const accepted = AcceptWaiting();
    if (accepted == nullptr) RaiseError(QUOR_WHERE, WSAEWOULDBLOCK);
    return accepted;
}

// Returns null when no connection is waiting, while Accept raises WSAEWOULDBLOCK for that. The
// caller owns the returned socket.
CTCPSocketInt* CTCPSocket::AcceptWaiting() {
    sockaddr_in peer;
    int peerLength = sizeof peer;
    std::memset(&peer, 0, sizeof peer);
    const SOCKET accepted = accept(socket_, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (accepted == INVALID_SOCKET) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) return nullptr;
        RaiseError(QUOR_WHERE, error);
    }
    std::unique_ptr<CTCPSocket> connection;
    try {
        connection = std::make_unique<CTCPSocket>(false);
    } catch (...) {
        // No object owns the accepted handle yet, so it would leak if making one failed.
        closesocket(accepted);
        throw;
    }
    // Non-blocking already, as the listener is.
    connection->eventsSelected_ = false;
    connection->socket_ = accepted;
    if (peerLength == sizeof peer && peer.sin_family == AF_INET)
        connection->acceptedPeer_.emplace(peer.sin_addr.s_addr, ntohs(peer.sin_port));
    connection->knownLocal_ = knownLocal_;
    connection->state_ = kStateConnected;
    // A fresh connection has room to send, so writing may be tried before any FD_WRITE. If the
    // guess is wrong, Send clears the flag and the bytes are queued.
    connection->writable_ = true;
    connection->connected_ = true;
    return connection.release();
}

// A soft close only shuts down sending and returns with the handle still open: the owner goes on
// waiting for the peer's close and then closes hard. Listening, disconnected and failed sockets
// have nothing to finish, so they are released at once either way.
void CTCPSocket::Close(bool hard) {
    if (socket_ == INVALID_SOCKET) RaiseLogic(QUOR_WHERE, "Cannot close an already closed socket");
    if (!hard && state_ != kStateListening && state_ != kStateDisconnected && state_ != kStateFailed) {
        state_ = kStateClosing;
        sentOurClose_ = true;
        // Our side stops sending; what the peer still sends before its own
        // close is received, and its close ends the connection.
        if (shutdown(socket_, SD_SEND) == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            Close(true);
            RaiseError(QUOR_WHERE, error);
        }
        return;
    }
    // Stands only if closesocket fails; otherwise the state ends as kStateClosed.
    state_ = kStateFailed;
    if (closesocket(socket_) == SOCKET_ERROR) RaiseError(QUOR_WHERE, WSAGetLastError());
    socket_ = INVALID_SOCKET;
    connected_ = false;
    state_ = kStateClosed;
}

bool CTCPSocket::HasAbortEvent() const {
    return abortEvent_ != nullptr && abortEvent_ != INVALID_HANDLE_VALUE;
}

// The throwing form of Wait: it returns after network events, while an abort, a timeout or an I/O
// completion becomes an exception.
void CTCPSocket::CheckStatus(std::uint32_t milliseconds) { RaiseWaitEnd(Wait(milliseconds)); }

CTCPSocketInt::WaitEnd CTCPSocket::Wait(std::uint32_t milliseconds) {
    if (state_ == kStateClosed || state_ == kStateOpen || state_ == kStateDisconnected ||
        state_ == kStateFailed)
        RaiseLogic(QUOR_WHERE, "Wrong state for CheckStatus()");
    SelectOwnEvents();
    // A close that a throwing listener kept from being told is told now.
    if (peerClose_ == PeerClose::kPending) ReportPeerClose();
    // When both are signalled the wait reports the lowest index, so network events are handled
    // first and the abort is left for a later wait.
    WSAEVENT events[2] = {networkEvent_, abortEvent_};
    // Without an abort event the count leaves the second slot out, since an invalid handle would
    // fail the whole wait.
    const DWORD count = HasAbortEvent() ? 2 : 1;
    UWaitCounts::Note(UWaitCounts::CWaitKind::kEventWait);
    const DWORD result = WSAWaitForMultipleEvents(count, events, FALSE, milliseconds, FALSE);
    switch (result) {
        case WSA_WAIT_EVENT_0:
            ProcessNetworkEvents(true);
            return WaitEnd::kNetworkEvents;
        case WSA_WAIT_EVENT_0 + 1:
            return WaitEnd::kAborted;
        case WSA_WAIT_TIMEOUT:
            return WaitEnd::kTimedOut;
        case WSA_WAIT_IO_COMPLETION:
            return WaitEnd::kIOCompletion;
        case WSA_WAIT_FAILED:
            RaiseError(QUOR_WHERE, WSAGetLastError());
        default:
            Raise<std::runtime_error>(QUOR_WHERE,
                                      "WSAWaitForMultipleEvents() returned unknown status");
    }
}

void CTCPSocket::RaiseWaitEnd(WaitEnd end) {
    const char* const operation = "WSAWaitForMultipleEvents()";
    switch (end) {
        case WaitEnd::kNetworkEvents:
            return;
        case WaitEnd::kAborted:
            throw AbortedException(operation);
        case WaitEnd::kTimedOut:
            throw TimeoutException(operation);
        case WaitEnd::kIOCompletion:
            throw IOCompletionException(operation);
    }
}

CTCPSocket::ReceiveEnd CTCPSocket::ReceiveOnce(int& error) {
    // The message gives the size rounded down to a multiple of the limit: 0x10000001 is reported
    // as 268435456.
    if (chunkSize_ >= kChunkSizeLimit)
        RaiseLogic(QUOR_WHERE, std::to_string(chunkSize_ & ~(kChunkSizeLimit - 1)));
    char onStack[kInitialChunkSize];
    char* const chunk = chunk_ ? chunk_.get() : ChunkOnStack() ? onStack : nullptr;
    if (chunk == nullptr) RaiseLogic(QUOR_WHERE, kNilValueNotExpected);
    const int received = recv(socket_, chunk, static_cast<int>(chunkSize_), 0);
    if (received > 0) {
        // Checked before the append, so input_ stays within kMaxInputSize. The bytes just received
        // are dropped and the socket counts as failed.
        if (input_.size() + static_cast<std::size_t>(received) > kMaxInputSize) {
            state_ = kStateFailed;
            throw DisconnectedException("recv(): input not consumed");
        }
        input_.append(chunk, static_cast<std::size_t>(received));
        receivedBytes_ += static_cast<std::uint64_t>(received);
        // A chunk that is not full usually means that the system's buffer is empty. A full one
        // suggests more to come, so the next receive may get a larger chunk.
        if (static_cast<std::uint32_t>(received) != chunkSize_) return ReceiveEnd::kShort;
        GrowChunk();
        return ReceiveEnd::kFull;
    }
    if (received == 0) return ReceiveEnd::kPeerEnd;
    error = WSAGetLastError();
    return error == WSAEWOULDBLOCK ? ReceiveEnd::kWouldBlock : ReceiveEnd::kFailed;
}

// Receives while chunks come back full, and with drain also after a short one. Say the chunk holds
// 1000 bytes, may double, and 2500 wait: the first receive takes 1000, the second 1500 of a
// possible 2000 and ends the loop; drain would ask once more and learn whether the peer has ended.
// The limit per wake keeps a fast sender from holding the thread, and recv makes Winsock signal
// again for what is left.
CTCPSocket::ReceiveEnd CTCPSocket::ReceiveAvailable(bool drain, bool& received) {
    const std::size_t start = input_.size();
    int error = 0;
    ReceiveEnd end;
    do {
        end = ReceiveOnce(error);
    } while ((end == ReceiveEnd::kFull || (drain && end == ReceiveEnd::kShort)) &&
             input_.size() - start < kMaxReceivePerWake);
    // Decided before the broadcast, because a listener may take bytes out of input_. Data is
    // delivered before a failure behind it is raised.
    received = input_.size() > start;
    if (received) OnDataReceived();
    if (end == ReceiveEnd::kFailed) RaiseReceiveError(error);
    return end;
}

void CTCPSocket::RaiseReceiveError(int error) {
    if (IsBrokenLink(error)) {
        state_ = StateOfBrokenLink(error);
        throw DisconnectedException("recv()");
    }
    RaiseError(QUOR_WHERE, error);
}

void CTCPSocket::ReceiveOnRead() {
    bool received = false;
    // Other results need nothing more here: failures have already thrown, and the rest means only
    // that no more is to be read for now.
    if (ReceiveAvailable(false, received) != ReceiveEnd::kPeerEnd) return;
    // The end of data behind bytes just delivered, or of a close already
    // known: the peer's close, told once, whether or not Winsock reports
    // it as well.
    if (received || peerClose_ != PeerClose::kNone) {
        NotePeerClose(0);
        return;
    }
    state_ = kStateDisconnected;
    peerClose_ = PeerClose::kReported;
    throw DisconnectedException("recv()");
}

// The first note wins: a later one can neither replace the error nor turn a reported close back to
// pending, so the close is told once.
void CTCPSocket::NotePeerClose(int error) {
    if (peerClose_ != PeerClose::kNone) return;
    peerClose_ = PeerClose::kPending;
    peerCloseError_ = error;
}

void CTCPSocket::ReportPeerClose() {
    if (peerCloseError_ != 0) {
        // Set before the throw, or the next Wait would raise the same close again.
        peerClose_ = PeerClose::kReported;
        RaiseReceiveError(peerCloseError_);
    }
    // What the peer sent before its close is delivered before the close is
    // told; the peer's end of data shows as a receive of 0 bytes. A
    // listener that throws meanwhile leaves the close pending.
    state_ = kStateClosing;
    // ReceiveAvailable may stop at its limit per wake with data still waiting, so it is repeated
    // until nothing is left or the peer's end shows.
    for (bool received = false;;) {
        const ReceiveEnd end = ReceiveAvailable(true, received);
        if (end == ReceiveEnd::kWouldBlock || end == ReceiveEnd::kPeerEnd) break;
    }
    peerClose_ = PeerClose::kReported;
    // With both directions closed the connection is over. Otherwise only the peer has finished:
    // the state stays kStateClosing, and our side may still send before it closes.
    if (sentOurClose_) {
        state_ = kStateDisconnected;
        throw DisconnectedException("Disconnected from remote peer");
    }
    throw RemotePeerClosingException("Remote peer closed connection");
}

void CTCPSocket::HandleClose(int error) {
    NotePeerClose(error);
    if (peerClose_ == PeerClose::kPending) ReportPeerClose();
}

// What came before is reported once selected: the system signals the
// event for data already waiting, a writable socket and a close.
void CTCPSocket::SelectOwnEvents() {
    if (eventsSelected_) return;
    // An accepted socket is built without opening, so it gets its event here, at its first wait.
    if (networkEvent_ == WSA_INVALID_EVENT && (networkEvent_ = WSACreateEvent()) == WSA_INVALID_EVENT) {
        const int error = WSAGetLastError();
        state_ = kStateFailed;
        Close(true);
        RaiseError(QUOR_WHERE, error);
    }
    SelectEvents(kEventMask);
    eventsSelected_ = true;
}

void CTCPSocket::ProcessNetworkEvents(bool resetEvent) {
    SelectOwnEvents();
    // A listener selects FD_ACCEPT alone, and accept is what clears it: the
    // event says all there is to know. Asking Wine for the record costs two
    // more calls to its server between two accepts, which every client of a
    // burst of connections waits behind.
    if (state_ == kStateListening) {
        // Reset before the broadcast: accepting in a listener may signal the event for the next
        // connection, and a later reset would wipe that out.
        if (resetEvent && WSAResetEvent(networkEvent_) == FALSE) RaiseError(QUOR_WHERE, WSAGetLastError());
        Broadcast(kConnectionPending, nullptr);
        return;
    }
    WSANETWORKEVENTS record;
    std::memset(&record, 0, sizeof record);
    // Reads and clears the record, and resets the event in the same step when it is passed, so no
    // event falls in between. With null the event stays signalled.
    if (WSAEnumNetworkEvents(socket_, resetEvent ? networkEvent_ : nullptr, &record) == SOCKET_ERROR)
        RaiseError(QUOR_WHERE, WSAGetLastError());
    const long events = record.lNetworkEvents;
    // Noted before any listener runs: Winsock reports the close only once.
    if (events & FD_CLOSE) NotePeerClose(record.iErrorCode[FD_CLOSE_BIT]);
    // Connect comes before read and write, so listeners hear of the connection before its first
    // data.
    if (events & FD_CONNECT) {
        if (const int error = record.iErrorCode[FD_CONNECT_BIT]) {
            // A refused or unreachable peer: the attempt is over.
            state_ = kStateFailed;
            RaiseError(QUOR_WHERE, error);
        }
        state_ = kStateConnected;
        OnConnected();
    }
    if (events & FD_ACCEPT) Broadcast(kConnectionPending, nullptr);
    if (events & FD_READ) {
        if (const int error = record.iErrorCode[FD_READ_BIT]) RaiseError(QUOR_WHERE, error);
        ReceiveOnRead();
    }
    if (events & FD_WRITE) {
        if (const int error = record.iErrorCode[FD_WRITE_BIT]) RaiseError(QUOR_WHERE, error);
        writable_ = true;
        // Queued bytes go before listeners are told. The flush may fill the socket again, so a
        // listener must still heed what Write returns.
        FlushOutput();
        OnWritable();
    }
    if (peerClose_ == PeerClose::kPending) ReportPeerClose();
}

void CTCPSocket::OnConnected() {
    connected_ = true;
    Broadcast(kConnected, nullptr);
}

void CTCPSocket::OnDataReceived() { Broadcast(kDataReceived, &input_); }

void CTCPSocket::OnWritable() { Broadcast(kReadyToWrite, &input_); }

std::size_t CTCPSocket::Send(const char* data, std::size_t length) {
    ++sendCount_;
    UWaitCounts::Note(UWaitCounts::CWaitKind::kSend);
    // One piece is capped at kMaxSendPiece, so fewer bytes than asked may be taken; the caller
    // keeps the rest.
    const int sent = send(socket_, data, static_cast<int>(std::min(length, kMaxSendPiece)), 0);
    if (sent != SOCKET_ERROR) {
        if (sent == 0)
            ULog::LogUser(ULog::kLevelDebug, QUOR_WHERE, "send() is not supposed to return a null value");
        return static_cast<std::size_t>(sent);
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
        // Winsock signals FD_WRITE again only after a send was refused this way. Until then the
        // cleared flag makes writes queue.
        writable_ = false;
        return 0;
    }
    if (IsBrokenLink(error)) {
        state_ = StateOfBrokenLink(error);
        throw DisconnectedException("send()");
    }
    RaiseError(QUOR_WHERE, error);
}

std::size_t CTCPSocket::SendWhileTaken(const char* data, std::size_t length) {
    // Once a piece is refused, writable_ is false and the lambda answers 0 without calling send
    // again.
    return SendInPieces(length, kMaxSendPiece, [this, data](std::size_t offset, std::size_t piece) {
        return writable_ ? Send(data + offset, piece) : 0;
    });
}

void CTCPSocket::Queue(const char* data, std::size_t length) {
    // The new bytes count towards the total size but not the backlog, which is measured before the
    // append.
    if (output_.size() + length > kMaxOutputSize || WaitingBacklog() > backlogLimit_) {
        // The peer does not read what it is sent.
        state_ = kStateFailed;
        throw DisconnectedException("send(): output not taken");
    }
    output_.append(data, length);
}

// The bytes waiting besides the largest queued write and the open batch, so one big write is not
// taken for a peer that has stopped reading. With 900 bytes queued and a largest of 600 the
// backlog is 300; inside a batch begun at 700 it is 100. The inner min gives 0 instead of wrapping
// when the largest exceeds what is left.
std::size_t CTCPSocket::WaitingBacklog() const {
    const std::size_t before = batchDepth_ > 0 ? std::min(batchStart_, output_.size()) : output_.size();
    return before - std::min(before, largestQueued_);
}

bool CTCPSocket::Write(const std::string& data) { return WriteBytes(data.data(), data.size()); }

bool CTCPSocket::Write(const void* data, std::uint32_t length) {
    return WriteBytes(static_cast<const char*>(data), length);
}

// The result tells whether the socket would take more now, not whether the write succeeded: after
// false the unsent bytes are queued and must not be written again.
bool CTCPSocket::WriteBytes(const char* bytes, std::size_t length) {
    if (length == 0) return writable_;
    if (batchDepth_ > 0) {
        Queue(bytes, length);
        return writable_;
    }
    // Sending directly is right only with an empty queue, or these bytes would overtake earlier
    // ones.
    if (output_.empty() && writable_) {
        const std::size_t sent = SendWhileTaken(bytes, length);
        if (sent < length) {
            Queue(bytes + sent, length - sent);
            NoteQueuedWrite(length - sent);
            return false;
        }
        return writable_;
    }
    Queue(bytes, length);
    NoteQueuedWrite(length);
    return writable_ ? FlushOutput() : false;
}

void CTCPSocket::BeginWriteBatch() {
    // Batches nest; only the outermost sets the start.
    if (batchDepth_++ == 0) batchStart_ = output_.size();
}

// Only the outermost end sends. A batch begun at 100 bytes and ended at 350 counts as one write of
// 250; if a flush meanwhile cut the queue to 60, the min makes it 0 instead of wrapping.
bool CTCPSocket::EndWriteBatch() {
    if (batchDepth_ == 0) RaiseLogic(QUOR_WHERE, "No write batch to end");
    if (--batchDepth_ > 0) return writable_;
    // The batch counts as one write.
    NoteQueuedWrite(output_.size() - std::min(batchStart_, output_.size()));
    return FlushOutput();
}

bool CTCPSocket::FlushOutput() {
    if (output_.empty()) return writable_;
    // Only what the socket took is erased, so the remainder keeps its order for the next flush.
    output_.erase(0, SendWhileTaken(output_.data(), output_.size()));
    if (output_.empty()) {
        // A size left over from sent data would make the next backlog look smaller than it is.
        largestQueued_ = 0;
        // A batch of notices leaves kilobytes behind, which every idle
        // connection would keep.
        if (output_.capacity() > kKeptOutputCapacity) std::string().swap(output_);
    }
    return output_.empty() && writable_;
}

// Blocks without a timeout until enough bytes are buffered, so only an exception, such as an abort
// or the peer's close, ends it early. Bytes received by then stay in input_.
void CTCPSocket::Read(void* destination, std::uint32_t length) {
    while (input_.size() < length) CheckStatus(kNoTimeout);
    std::memcpy(destination, input_.data(), length);
    input_.erase(0, length);
}

void CTCPSocket::Linger(std::uint16_t seconds) {
    if (socket_ == INVALID_SOCKET) RaiseLogic(QUOR_WHERE, "Cannot close an already closed socket");
    if (state_ != kStateConnected) return;
    // A silent peer must not hold the thread for ever.
    if (seconds == 0 || seconds > kMaxLingerSeconds) seconds = kMaxLingerSeconds;
    // A fixed deadline, so traffic cannot stretch the wait: with 5 seconds granted and 2 gone, the
    // next CheckStatus gets 3000 ms.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    // The usual end is an exception, such as the peer's close or a timeout, and it stops here. The
    // handle stays open for the caller to close.
    try {
        for (;;) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return;
            CheckStatus(static_cast<std::uint32_t>(deadline - now));
        }
    } catch (...) {
    }
}

// The flag pairs each chunk with the way it was allocated; MEM_RELEASE demands a size of 0.
void CTCPSocket::ReleaseChunk::operator()(char* chunk) const noexcept {
    if (pages)
        VirtualFree(chunk, 0, MEM_RELEASE);
    else
        delete[] chunk;
}

void CTCPSocket::SetChunkSize(std::uint32_t bytes) {
    // A size set by the caller is kept: GrowChunk no longer changes it.
    chunkGrows_ = false;
    AllocateChunk(bytes);
}

void CTCPSocket::GrowChunk() {
    if (chunkGrows_ && chunkSize_ < kDefaultChunkSize) AllocateChunk(std::min(chunkSize_ * 2, kDefaultChunkSize));
}

void CTCPSocket::AllocateChunk(std::uint32_t bytes) {
    // Comes first because ChunkOnStack is true only without a chunk; pointers from GetChunk end
    // here.
    FreeChunk();
    chunkSize_ = bytes;
    if (ChunkOnStack()) return;
    // Sizes up to kInitialChunkSize need no buffer of their own, larger ones below a page use the
    // heap, and the rest get whole pages, which go back to the system when released.
    if (bytes < kPageSize) {
        AllocateHeapChunk();
        return;
    }
    void* pages = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) throw std::bad_alloc();
    chunk_ = std::unique_ptr<char, ReleaseChunk>(static_cast<char*>(pages), ReleaseChunk{true});
}

void CTCPSocket::AllocateHeapChunk() {
    chunk_ = std::unique_ptr<char, ReleaseChunk>(new char[chunkSize_ == 0 ? 1 : chunkSize_], ReleaseChunk{false});
}

void CTCPSocket::FreeChunk() {
    chunkSize_ = 0;
    chunk_.reset();
}

bool CTCPSocket::ChunkOnStack() const { return !chunk_ && chunkSize_ != 0 && chunkSize_ <= kInitialChunkSize; }

bool CTCPSocket::HasChunk() const { return chunk_ || ChunkOnStack(); }

std::uint32_t CTCPSocket::GetChunkSize() const {
    if (!HasChunk()) RaiseLogic(QUOR_WHERE, kNilValueNotExpected);
    return chunkSize_;
}

char* CTCPSocket::GetChunk() {
    if (!HasChunk()) RaiseLogic(QUOR_WHERE, kNilValueNotExpected);
    // A caller that wants the buffer itself cannot use ReceiveOnce's stack array, so a heap chunk
    // is made and used for receiving from then on.
    if (!chunk_) AllocateHeapChunk();
    return chunk_.get();
}

void CTCPSocket::SetOption(std::int32_t level, std::int32_t name, const void* value, std::int32_t length) {
    if (setsockopt(socket_, level, name, static_cast<const char*>(value), length) == SOCKET_ERROR)
        RaiseError(QUOR_WHERE, WSAGetLastError());
}

void CTCPSocket::SetReuseAddress(bool on) {
    const std::int32_t value = on ? 1 : 0;
    SetOption(SOL_SOCKET, SO_REUSEADDR, &value, sizeof value);
}

void CTCPSocket::SetExclusiveAddressUse(bool on) {
    const std::int32_t value = on ? 1 : 0;
    SetOption(SOL_SOCKET, SO_EXCLUSIVEADDRUSE, &value, sizeof value);
}

CInternetAddress CTCPSocket::GetLocalAddress() {
    // Saves a system call. A closed socket falls through to getsockname, whose failure is raised.
    if (knownLocal_ && socket_ != INVALID_SOCKET) return *knownLocal_;
    return QueryAddress(socket_, getsockname);
}

// A closed socket has no peer to tell, as getpeername would say.
CInternetAddress CTCPSocket::GetPeerAddress() {
    if (acceptedPeer_ && socket_ != INVALID_SOCKET) return *acceptedPeer_;
    return QueryAddress(socket_, getpeername);
}

// Gives the socket this waker's event as its abort event, so signalling it ends a Wait with
// kAborted. The socket gets only the handle, so the waker must outlive those waits.
CTCPSocketSlotWaker::CTCPSocketSlotWaker(CTCPSocketInt* socket) : event_(false, false, nullptr, nullptr) {
    socket->SetAbortEvent(event_.GetHandle());
}

// The socket given before is not told, so it may still hold the same event.
void CTCPSocketSlotWaker::SetSocket(CTCPSocketInt* socket) { socket->SetAbortEvent(event_.GetHandle()); }
