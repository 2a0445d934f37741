/*
 * Carries a transfer from connection to refund on the peer's thread. Run gets a socket, opens the
 * connection and loops: socket events come in through ListenToMessage while Wait runs, and slot
 * messages are taken after each wait. A download queues itself in StartTransfer, sends its first
 * chunk on 'queu' and later ones when the socket can take more; an upload is driven by arriving
 * data. Both draw streams through OpenStream until it yields none, which clears running_, the flag
 * that stops the loop. Run ends in Finish on success and on failure, and the order of the steps
 * there matters.
 */
#include "ns/transfer/FileTransferPeer.h"

#include <algorithm>
#include <list>
#include <stdexcept>
#include <utility>

#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/platform/Platform.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/StringUtils.h"
#include "ns/UserLookup.h"
#include "ns/transfer/BandwidthThrottleManager.h"
#include "ns/transfer/DownloadQueueManager.h"
#include "ns/transfer/FileTransferPeerManager.h"
#include "ns/transfer/TransferCredits.h"

namespace {

constexpr std::int32_t kListenBacklog = 0x7FFFFFFF;

// One step of the end, whose failure must not keep the next from running.
template <class Step>
void Quietly(Step step) {
    try {
        step();
    } catch (...) {
    }
}

// A failed lookup gives an empty string, so a user who has just left does not make the constructor
// throw.
std::string UserAttribute(std::uint32_t userSlotID, const char* name) {
    try {
        return UNS::GetUserLookup().GetAttribute(userSlotID, name);
    } catch (...) {
        return std::string();
    }
}

}  // namespace

// The account class and login are copied here because CompleteAndRefund needs them at the end,
// when the user slot may no longer lead to them.
CFileTransferPeer::CFileTransferPeer(std::uint32_t userSlotID, bool isUpload,
                                     const std::string& itemName, bool passive,
                                     const CInternetAddress& address, CCallback* callback)
    : isUpload_(isUpload),
      passive_(passive),
      address_(address),
      callback_(callback),
      userSlotID_(userSlotID),
      buffer_(std::make_unique<char[]>(kBufferSize)),
      accountClass_(UserAttribute(userSlotID, "account-class")),
      login_(UserAttribute(userSlotID, "login")),
      itemName_(itemName) {}

CFileTransferPeer::CFileTransferPeer(std::uint32_t userSlotID, bool isUpload,
                                     const std::string& itemName, bool passive,
                                     const CInternetAddress& address,
                                     std::unique_ptr<CCallback> callback)
    : CFileTransferPeer(userSlotID, isUpload, itemName, passive, address, callback.get()) {
    // Moved only after the delegated constructor took the raw pointer; callback_ and
    // ownedCallback_ then name the same object.
    ownedCallback_ = std::move(callback);
}

// The sockets go before the callback that may have made one of them.
CFileTransferPeer::~CFileTransferPeer() {
    retiredSocket_.reset();
    socket_.reset();
}

void CFileTransferPeer::Launch(std::unique_ptr<CFileTransferPeer> peer) {
    // If Start throws, the unique_ptr still owns the peer and frees it here. After a successful
    // start the thread may already have freed it, which does no harm: release touches the pointer,
    // not the peer.
    peer->Start();
    // Started: the thread owns the peer and frees it when it ends.
    peer.release();
}

void CFileTransferPeer::Run() {
    try {
        PrepareSocket();
        if (!isUpload_ && callback_ != nullptr) downloadSize_ = callback_->GetDownloadSize();
        ULog::SetThreadName("ft-peer");
        // The listener goes in before the connection is opened, so that the first connection event
        // finds it.
        socket_->AddListener(this);
        OpenConnection();
        RunLoop();
    } catch (const UNS::not_enough_credits&) {
        Quietly([this] {
            if (callback_ != nullptr) callback_->OnError();
        });
        Finish();
        return;
    } catch (...) {
        // The steps of Finish swallow their own exceptions, so the throw below still passes on the
        // one that ended the run.
        Finish();
        throw;
    }
    Finish();
}

void CFileTransferPeer::PrepareSocket() {
    if (callback_ != nullptr) {
        // With a socket from the callback, the slot and its waker are the callback's too and
        // waker_ stays null.
        socket_.reset(callback_->GetSocket());
        if (socket_) ownSlotID_ = callback_->GetSlotID();
    }
    if (socket_) return;
    socket_ = UPlatform::NewTCPSocket();
    waker_ = UPlatform::NewTCPSocketSlotWaker(socket_.get());
    ownSlotID_ = USlotManager::CreateSlot(kSlotTypeFileTransfer, waker_.get());
}

void CFileTransferPeer::OpenConnection() {
    // A socket handed over already connected starts the transfer here, without waiting for
    // kConnected.
    if (socket_->GetState() == CTCPSocketInt::kStateConnected) {
        StartTransfer();
        return;
    }
    socket_->Open();
    if (isUpload_) socket_->SetChunkSize(kUploadReceiveSize);
    if (passive_)
        socket_->Listen(address_, kListenBacklog, true);
    else
        socket_->Connect(address_);
}

void CFileTransferPeer::RunLoop() {
    while (running_) {
        if (!WaitOnSocket()) {
            running_ = false;
            return;
        }
        HandleSlotMessages();
        // By now the Wait that ran on the listening socket has returned, so the socket
        // AcceptPending set aside can be freed.
        retiredSocket_.reset();
    }
}

bool CFileTransferPeer::WaitOnSocket() {
    try {
        // Ended by events or by a slot message; a time-out is a failure.
        return socket_->Wait(CTCPSocketInt::kNoTimeout) != CTCPSocketInt::WaitEnd::kTimedOut;
    } catch (const UNS::not_enough_credits&) {
        // Passed on so that Run can call OnError; any other exception counts as the end of the
        // connection.
        throw;
    } catch (...) {
        return false;
    }
}

void CFileTransferPeer::HandleSlotMessages() {
    if (ownSlotID_ == USlotManager::kNoSlotID) return;
    std::list<CSlotCommand> commands;
    try {
        commands = USlotManager::PopMessages(ownSlotID_);
    } catch (const std::out_of_range&) {
        return;
    }
    // The messages are already off the slot. One that fails does not keep the rest from being
    // handled, but missing credits end the transfer and drop them.
    for (const CSlotCommand& command : commands) {
        try {
            HandleSlotMessage(command.message);
        } catch (const UNS::not_enough_credits&) {
            throw;
        } catch (...) {
        }
    }
}

void CFileTransferPeer::HandleSlotMessage(const CSlotMessage& message) {
    if (message.msg == kMsgUserParted) {
        if (message.param != userSlotID_) return;
        ULog::LogUser(ULog::kLevelDebug, std::string(),
                      "Stopping file transfer peer because user left server: \"" +
                          ToString(userSlotID_));
        running_ = false;
    } else if (message.msg == UDownloadQueueManager::kMsgQueueStarted) {
        // Set before OnStart: should the callback throw, a later kReadyToWrite can still begin the
        // sending.
        released_ = true;
        if (callback_ != nullptr) callback_->OnStart();
        // A peer stopped before its turn sends nothing.
        if (running_) SendChunk();
    } else if (message.msg == UDownloadQueueManager::kMsgQueuePosition) {
        if (callback_ != nullptr) callback_->OnQueuePosition(message.param);
    }
}

void CFileTransferPeer::ListenToMessage(std::int32_t message, void* data) {
    switch (message) {
        case CTCPSocketInt::kDataReceived: {
            std::string& input = *static_cast<std::string*>(data);
            try {
                if (isUpload_ && running_) ReceiveUpload(input);
            } catch (...) {
                input.clear();
                throw;
            }
            // Bytes past the expected size, and any on a download, are dropped.
            input.clear();
            break;
        }
        case CTCPSocketInt::kReadyToWrite:
            if (released_ && running_) SendChunk();
            break;
        case CTCPSocketInt::kConnected:
            StartTransfer();
            break;
        case CTCPSocketInt::kConnectionPending:
            AcceptPending();
            break;
        default:
            break;
    }
}

// Splits one delivery over as many streams as it fills. With 1000 bytes in and 600 expected, 600
// go to the first stream and 400 to the next; if that one expects 500, the next delivery gives it
// at most 100. A stream with an expected size of 0 takes everything that follows.
void CFileTransferPeer::ReceiveUpload(std::string& input) {
    std::size_t at = 0;
    while (at < input.size()) {
        if (!stream_) {
            OpenStream();
            if (!stream_) {
                socket_->Close(false);
                running_ = false;
                return;
            }
        }
        std::uint64_t n = input.size() - at;
        if (expectedSize_ != 0) n = std::min(n, expectedSize_ - bytesReceived_);
        std::uint64_t written = n;
        stream_->Write(written, input.data() + at);
        // Write lowers the count to what it stored, and that is what earns credit. A short write
        // then ends the upload without OnUploadComplete.
        UNS::CreditUpload(userSlotID_, written);
        if (written < n) {
            running_ = false;
            return;
        }
        bytesReceived_ += n;
        at += static_cast<std::size_t>(n);
        if (expectedSize_ != 0 && bytesReceived_ >= expectedSize_) {
            OpenStream();
            if (!stream_) {
                Quietly([this] {
                    if (callback_ != nullptr) callback_->OnUploadComplete();
                });
                running_ = false;
                return;
            }
        }
    }
}

void CFileTransferPeer::AcceptPending() {
    std::unique_ptr<CTCPSocketInt> accepted(socket_->Accept());
    // A refusal closes just the accepted connection; the listening socket stays in place for the
    // next one.
    if (callback_ != nullptr && !callback_->AcceptConnection()) {
        accepted->Close(false);
        return;
    }
    // The listening socket is inside its own CheckStatus: it goes after the pass.
    socket_->Close(false);
    retiredSocket_ = std::move(socket_);
    socket_ = std::move(accepted);
    socket_->AddListener(this);
    if (isUpload_) socket_->SetChunkSize(kUploadReceiveSize);
    // Without this, slot messages would go on waking the retired socket and not the Wait on the
    // new one.
    if (waker_) waker_->SetSocket(socket_.get());
    StartTransfer();
}

void CFileTransferPeer::StartTransfer() {
    if (isUpload_) {
        if (callback_ != nullptr) callback_->OnStart();
        return;
    }
    // The queue may post 'queu' during this call, but this thread takes it later, so the queued
    // state below cannot overwrite progress.
    UDownloadQueueManager::AppendToQueue(userSlotID_, ownSlotID_, TransferReference());
    UFileTransferPeerManager::UpdateTransfer(userSlotID_, TransferReference(),
                                             {itemName_, false, UFileTransferPeerManager::kStateQueued});
}

void CFileTransferPeer::SendChunk() {
    Check<std::logic_error>(CheckLevel(isUpload_), QUOR_WHERE,
                            "Can't call SendChunk() on a non-download transfer");
    if (!stream_) {
        OpenStream();
        if (!stream_) {
            running_ = false;
            return;
        }
    }
    for (;;) {
        // The throttle counts per user, across all the user's transfers.
        std::uint64_t granted;
        // The sleep holds the peer's thread: socket events and slot messages wait until the user
        // has an allowance again.
        while ((granted = UBandwidthThrottleManager::GetPermittedBytesCount(userSlotID_, kBufferSize)) == 0) {
            // A throttled download may never fill the socket: its record
            // shows how far it got while it waits.
            ReportProgress();
            CThread::SleepMilliseconds(kZeroAllowanceSleepMilliseconds);
        }
        // Never past what the stream was charged for.
        std::uint64_t count = std::min<std::uint64_t>({granted, kBufferSize, bytesLeft_});
        if (count != 0) stream_->Read(count, buffer_.get());
        // Zero means the charged size is used up or the stream ended early. A stream of 300000
        // bytes with full grants goes out as 262144 and 37856, then comes here for the next one.
        if (count == 0) {
            OpenStream();
            if (!stream_) {
                running_ = false;
                return;
            }
            continue;
        }
        bytesLeft_ -= count;
        bytesSent_ += count;
        // False stops the loop until kReadyToWrite. The chunk is already counted as sent and is
        // not read again.
        if (!socket_->Write(buffer_.get(), static_cast<std::uint32_t>(count))) break;
    }
    ReportProgress();
}

void CFileTransferPeer::ReportProgress() {
    UFileTransferPeerManager::UpdateTransfer(
        userSlotID_, TransferReference(),
        {itemName_, false, UFileTransferPeerManager::ProgressPercent(bytesSent_, PercentBase())});
}

// Without a total from the callback, the streams taken so far.
std::uint64_t CFileTransferPeer::PercentBase() const {
    // Without a total the percentage can fall: 1000 of 1000 bytes is 100, but 500 bytes into a
    // second stream of 1000 it is 75.
    return downloadSize_ != 0 ? downloadSize_ : bytesCharged_;
}

void CFileTransferPeer::OpenStream() {
    // Cleared first, so a callback that leaves it alone means no limit.
    expectedSize_ = 0;
    UNS::CStream* const next = callback_ != nullptr ? callback_->TakeStream(expectedSize_) : nullptr;
    stream_.Reset(next);
    if (!stream_) return;
    if (isUpload_) {
        if (expectedSize_ != 0) bytesReceived_ = 0;
        return;
    }
    // The size asked once, so that what is charged is what may be read.
    const std::uint64_t size = stream_->GetSize();
    // If the charge throws, bytesCharged_ has not grown and the refund leaves this stream out.
    UNS::ChargeDownload(userSlotID_, size);
    bytesCharged_ += size;
    bytesLeft_ = size;
}

void CFileTransferPeer::Finish() {
    // Events that arrive during the linger then neither send nor store anything.
    running_ = false;
    Quietly([this] {
        UFileTransferPeerManager::UpdateTransfer(
            userSlotID_, TransferReference(), {itemName_, isUpload_, UFileTransferPeerManager::kStateDone});
    });
    Quietly([this] {
        if (callback_ != nullptr) callback_->OnFinishing();
    });
    if (socket_) {
        Quietly([this] { Linger(); });
        Quietly([this] { socket_.reset(); });
    }
    Quietly([this] { retiredSocket_.reset(); });
    Quietly([this] {
        if (callback_ != nullptr) callback_->OnFinished();
    });
    Quietly([this] { stream_.Reset(); });
    // After the linger, which still reads the slot, and before the waker goes, since the slot was
    // created with a plain pointer to it. The number stays in ownSlotID_ for the queue call below.
    if (ownSlotID_ != USlotManager::kNoSlotID) Quietly([this] { USlotManager::DeleteSlot(ownSlotID_); });
    waker_.reset();
    Quietly([this] { CompleteAndRefund(); });
}

// As the socket's own linger, but a wake ends it only when the user left:
// the wake of a message already taken (the transfer's own 'queu', posted
// while the connection was made) would cut off what is still queued.
void CFileTransferPeer::Linger() {
    if (socket_->GetState() != CTCPSocketInt::kStateConnected) return;
    const std::uint64_t deadline = UPlatform::GetMilliseconds() + std::uint64_t{kLingerSeconds} * 1000;
    for (std::uint64_t now = UPlatform::GetMilliseconds(); now < deadline; now = UPlatform::GetMilliseconds()) {
        CTCPSocketInt::WaitEnd end;
        try {
            // Waits for the time that remains, so repeated wakes do not extend the linger.
            end = socket_->Wait(static_cast<std::uint32_t>(deadline - now));
        } catch (...) {
            return;
        }
        if (end == CTCPSocketInt::WaitEnd::kTimedOut) return;
        if (end != CTCPSocketInt::WaitEnd::kNetworkEvents && UserLeft()) return;
    }
}

// Takes the slot's messages; true when one says the user left.
bool CFileTransferPeer::UserLeft() {
    // Without a slot there is no message to check, so any wake ends the linger.
    if (ownSlotID_ == USlotManager::kNoSlotID) return true;
    try {
        for (const CSlotCommand& command : USlotManager::PopMessages(ownSlotID_))
            if (command.message.msg == kMsgUserParted && command.message.param == userSlotID_) return true;
    } catch (const std::out_of_range&) {
    }
    return false;
}

// What was charged and never handed to the socket goes back to the
// account, which the user may have left by now.
void CFileTransferPeer::CompleteAndRefund() {
    UDownloadQueueManager::QueueEntryCompleted(userSlotID_, TransferReference());
    // The min keeps the unsigned difference from wrapping. Charged 300000 and sent 262144 gives
    // back 37856.
    const std::uint64_t unsent = bytesCharged_ - std::min(bytesSent_, bytesCharged_);
    if (unsent != 0) UNS::RefundDownload(accountClass_, login_, unsent);
}
