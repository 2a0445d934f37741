/*
 * Serves one file-transfer connection on a thread of its own: it reads the client's hello, claims
 * the transfer registered for it, and sends or receives a file or folder, or sends a banner. Run
 * leads through Serve into the download or upload branch, then lingers, deletes the slot and
 * reports the end. The transfer's waits go through WaitOnce; socket events fill received_ or set
 * writable_, while slot messages set released_ or end the transfer with an exception. The slot has
 * to exist before serving starts, because those messages are popped from it.
 */
#include "hotline/HotlineDataPeer.h"

#include <algorithm>
#include <list>
#include <stdexcept>

#include "hotline/ClientErrorText.h"
#include "hotline/HotlineBytes.h"
#include "hotline/HotlineFolder.h"
#include "hotline/TransferRegistry.h"
#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/net/InternetAddress.h"
#include "kernel/net/TCPSocketInt.h"
#include "kernel/net/TCPSocketSlotWakerInt.h"
#include "kernel/object/Shared.h"
#include "kernel/platform/Platform.h"
#include "kernel/slots/SlotManager.h"
#include "ns/Item.h"
#include "ns/transfer/BandwidthThrottleManager.h"
#include "ns/transfer/DownloadQueueManager.h"
#include "ns/transfer/FileTransferPeer.h"
#include "ns/transfer/FileTransferPeerManager.h"

namespace UHotline {

namespace {

constexpr char kPlace[] = "CHotlineDataPeer";
constexpr std::uint32_t kMsgTransferFailed = MakeFourCharCode("hltf");
// Every receive costs the same whatever its size: an upload's receives
// take up to its largest piece.
constexpr std::uint32_t kReceiveChunkSize = 2097152;
// What an upload's client sends behind the common hello; it is waited for and dropped.
constexpr std::uint32_t kUploadHelloRest = 2;
constexpr std::uint32_t kFolderDownloadHelloRest = 2;
// More than is waited for: 2 bytes are enough to go on, but up to 4 are dropped if they have come.
constexpr std::size_t kFolderDownloadHelloErase = 4;

// One step of the end, whose failure must not keep the next from running.
template <class Step>
void Quietly(Step step) {
    // Catches everything, also what does not derive from std::exception, so a cleanup step can't
    // replace the failure being handled.
    try {
        step();
    } catch (...) {
    }
}

}  // namespace

// The waker is made from the raw socket pointer, so socket_ must be initialized before waker_. The
// order of declaration in the class decides that, not the order of this list.
CHotlineDataPeer::CHotlineDataPeer(const StringMap& attributes, std::unique_ptr<CTCPSocketInt> socket)
    : socket_(std::move(socket)),
      attributes_(attributes),
      ownSlotID_(USlotManager::kNoSlotID),
      waker_(UPlatform::NewTCPSocketSlotWaker(socket_.get())),
      reportedState_(UFileTransferPeerManager::kStateDone) {}

// The waker goes before the socket it was installed on.
CHotlineDataPeer::~CHotlineDataPeer() { waker_.reset(); }

void CHotlineDataPeer::Launch(std::unique_ptr<CHotlineDataPeer> peer) {
    // If Start throws, peer still owns the object and frees it. After a successful start the
    // thread may already have freed it, so nothing here may touch it again.
    peer->Start();
    // Started: the thread owns the peer and frees it when it ends.
    peer.release();
}

void CHotlineDataPeer::Run() {
    // The slot is created on the peer's own thread and given the waker, so that a slot message can
    // end a wait on the socket.
    ownSlotID_ = USlotManager::CreateSlot(kSlotTypeFileTransfer, waker_.get());
    try {
        Serve();
    } catch (const CTCPSocketInt::tcpsocket_error&) {
        // The client closed or reset the connection: nothing to tell.
    } catch (const std::exception& failure) {
        // A failure told to the user goes on to the same ending as a success: linger, slot, last
        // report.
        ReportFailure(failure.what());
    } catch (...) {
        // An unknown exception leaves the thread, so the cleanup is done here first, without
        // lingering.
        DeleteOwnSlot();
        ReportDone();
        throw;
    }
    // Lingering comes before the slot is deleted because it still pops the slot's messages.
    Quietly([this] { Linger(); });
    DeleteOwnSlot();
    ReportDone();
}

void CHotlineDataPeer::Serve() {
    // Must come before the first wait: received_ is filled only through ListenToMessage.
    socket_->AddListener(this);
    TakeTransfer();
    if (transfer_.kind == kTransferKindBanner) {
        // A banner needs no folder and no queue, and no state is reported for it.
        if (transfer_.banner) SendBannerData(*transfer_.banner);
        return;
    }
    ServeItem();
}

void CHotlineDataPeer::TakeTransfer() {
    // The hello holds the magic at 0 and the reference at 4. Only these bytes are erased, as the
    // start of an upload or of a folder download may already stand behind them.
    WaitForBytes(kTransferHelloSize);
    const std::uint32_t magic = ReadBigEndian32(received_.data());
    const std::uint32_t reference = ReadBigEndian32(received_.data() + 4);
    received_.erase(0, kTransferHelloSize);
    Check<std::runtime_error>(CheckLevel(magic != kTransferMagic), QUOR_WHERE_AS(kPlace), "Wrong magic");
    ULog::LogMessage(ULog::kLevelDebug, "Trying to grab id: " + ToString(reference));
    transfer_ = GrabTransfer(socket_->GetPeerAddress().GetIP(), reference);
    userSlotID_ = transfer_.userSlot;
}

void CHotlineDataPeer::ServeItem() {
    // Resolved for an upload too, though only the download uses the result: an exception here ends
    // either one before a state is reported.
    CSharedPtr<UNS::CFolder> folder(ResolveHotlineFolder(userSlotID_, transfer_.path));
    ReportState(0);
    if (transfer_.direction == kTransferDownload)
        ServeDownload(*folder);
    else if (transfer_.direction == kTransferUpload)
        ServeUpload();
}

// The queue entry is completed however the sending ends.
void CHotlineDataPeer::ServeDownload(UNS::CFolder& folder) {
    // Outside the try block: if the append throws, there is no entry to complete.
    UDownloadQueueManager::AppendToQueue(userSlotID_, ownSlotID_, transfer_.reference);
    try {
        ReportState(UFileTransferPeerManager::kStateQueued);
        WaitForQueue();
        SendItem(folder);
    } catch (...) {
        // Run quietly so that the exception on its way out is the one that reaches Run.
        Quietly([this] { UDownloadQueueManager::QueueEntryCompleted(userSlotID_, transfer_.reference); });
        throw;
    }
    Quietly([this] { UDownloadQueueManager::QueueEntryCompleted(userSlotID_, transfer_.reference); });
}

// The item as it is now, which may have changed since the request.
void CHotlineDataPeer::SendItem(UNS::CFolder& folder) {
    CSharedPtr<UNS::CItem> item(folder.GetSubItem(transfer_.name, true));
    if (item->GetKind() == UNS::kKindFile) {
        // The kind was fixed when the transfer was registered. A file that has since taken a
        // folder's name, or the other way round, would be sent in a form the client does not
        // expect.
        Check<std::runtime_error>(CheckLevel(transfer_.kind != kTransferKindFile), QUOR_WHERE_AS(kPlace),
                                  "Underlying file system item type changed and is now a file");
        auto& file = static_cast<UNS::CFile&>(*item);
        // Any nonzero option sends the data fork alone, without FILP or fork headers and without
        // the resume offsets.
        if (transfer_.options != 0)
            SendRawDataFork(*this, file);
        else
            SendFlattenedFile(*this, file, transfer_.resume, false);
    } else if (item->GetKind() == UNS::kKindFolder) {
        Check<std::runtime_error>(CheckLevel(transfer_.kind != kTransferKindFolder), QUOR_WHERE_AS(kPlace),
                                  "Underlying file system item type changed and is now a folder");
        WaitForBytes(kFolderDownloadHelloRest);
        // The minimum keeps the erase within what has come: with 2 bytes received 2 go, with 6
        // received 4 go and 2 stay.
        received_.erase(0, std::min(received_.size(), kFolderDownloadHelloErase));
        SendFolder(*this, static_cast<UNS::CFolder&>(*item));
    }
}

// The partial file is made only now that its connection has come.
void CHotlineDataPeer::ServeUpload() {
    socket_->SetChunkSize(kReceiveChunkSize);
    // These bytes are dropped first, so that the flattened file or the folder exchange starts at
    // the front of received_.
    WaitForBytes(kUploadHelloRest);
    received_.erase(0, kUploadHelloRest);
    ReportState(0);
    if (transfer_.kind == kTransferKindFile) {
        CSharedPtr<UNS::CFile> partial(
            PrepareUploadFile(userSlotID_, transfer_.path, transfer_.name, transfer_.options));
        // The offsets the request's reply gave: the partial's sizes then.
        const CHotlineResume told(
            {{CHotlineResume::kDataFork, transfer_.size}, {CHotlineResume::kResourceFork, transfer_.count}});
        ReceiveFlattenedFile(*this, *partial, &told);
        socket_->Close(false);
    } else if (transfer_.kind == kTransferKindFolder) {
        ReceiveFolder(*this);
    }
}

void CHotlineDataPeer::SendBannerData(const std::string& bytes) { socket_->Write(bytes); }

// Returns with at least n bytes in received_, waiting without a time limit. With n = 0 it is a
// poll: exactly one wait of 0 milliseconds, which hears the socket and the slot and ends in a
// TimeoutException when nothing was there.
void CHotlineDataPeer::WaitForBytes(std::uint32_t n) {
    if (n != 0 && received_.size() >= n) return;
    do {
        WaitOnce(n != 0 ? CTCPSocketInt::kNoTimeout : 0);
    } while (received_.size() < n);
}

bool CHotlineDataPeer::Write(const std::string& bytes) { return socket_->Write(bytes); }

bool CHotlineDataPeer::Write(const void* data, std::uint32_t length) { return socket_->Write(data, length); }

void CHotlineDataPeer::WaitUntilWritable() {
    // Cleared first, so that only a readiness reported from now on ends the wait, not one left
    // from an earlier write.
    writable_ = false;
    while (!writable_) WaitOnce(CTCPSocketInt::kNoTimeout);
}

// While the throttle grants nothing, the slot is still heard between naps.
std::uint64_t CHotlineDataPeer::WaitForAllowance(std::uint64_t wanted) {
    for (;;) {
        // The grant may be smaller than wanted, so the caller must go by the value returned.
        // Asking for 0 returns 0 at once instead of napping forever.
        const std::uint64_t granted = UBandwidthThrottleManager::GetPermittedBytesCount(userSlotID_, wanted);
        if (granted != 0 || wanted == 0) return granted;
        CThread::SleepMilliseconds(kZeroAllowanceSleepMilliseconds);
        try {
            // The time-out is the usual end of this poll and is swallowed. Other failures, such as
            // the user having left, pass through and end the transfer.
            WaitForBytes(0);
        } catch (const CTCPSocketInt::TimeoutException&) {
        }
    }
}

void CHotlineDataPeer::AddProgress(std::uint64_t bytes) {
    bytesDone_ += bytes;
    // An upload keeps its total in uploadSize, because its size field holds the data fork offset
    // told to the client. A total of 0 becomes 1 to keep the percentage from dividing by zero.
    const std::uint64_t total = transfer_.direction == kTransferDownload ? transfer_.size : transfer_.uploadSize;
    ReportState(UFileTransferPeerManager::ProgressPercent(bytesDone_, total == 0 ? 1 : total));
}

// Swapping with an empty vector gives the memory back; clear() would keep the capacity.
void CHotlineDataPeer::ReleaseTransferBuffer() { std::vector<char>().swap(transferBuffer_); }

// HandleSlotMessage sets released_ when the queue starts this transfer. Until then the same waits
// pass queue positions on to the user.
void CHotlineDataPeer::WaitForQueue() {
    while (!released_) WaitOnce(CTCPSocketInt::kNoTimeout);
}

void CHotlineDataPeer::WaitOnce(std::uint32_t milliseconds) {
    // A wake (a slot message) is no failure; a time-out is the caller's.
    const CTCPSocketInt::WaitEnd end = socket_->Wait(milliseconds);
    // A time-out is raised before the slot is looked at; after any other end the messages are
    // handled, so a wait can also throw what HandleSlotMessage throws.
    if (end == CTCPSocketInt::WaitEnd::kTimedOut) socket_->RaiseWaitEnd(end);
    HandleSlotMessages();
}

void CHotlineDataPeer::ListenToMessage(std::int32_t message, void* parameter) {
    if (message == CTCPSocketInt::kDataReceived && parameter != nullptr) {
        std::string& input = *static_cast<std::string*>(parameter);
        // Taken whole when nothing waits before it: a piece is not copied twice.
        if (received_.empty())
            received_.swap(input);
        else
            received_ += input;
        // Needed after appending, or the same bytes would be added again with the next event.
        input.clear();
    } else if (message == CTCPSocketInt::kReadyToWrite) {
        writable_ = true;
    }
}

void CHotlineDataPeer::HandleSlotMessages() {
    std::list<CSlotCommand> commands;
    try {
        // A failed pop counts as no messages, and the transfer goes on.
        commands = USlotManager::PopMessages(ownSlotID_);
    } catch (...) {
        return;
    }
    // The messages are already off the slot, so when one of them throws, those behind it are
    // dropped.
    for (const CSlotCommand& command : commands) {
        try {
            HandleSlotMessage(command.message);
        } catch (const std::exception& failure) {
            ULog::LogMessage(ULog::kLevelDebug,
                             std::string("Exception caught while handling slot message: ") + failure.what());
            ULog::LogMessage(ULog::kLevelDebug, "Unexpected exception, strange...");
            throw;
        } catch (...) {
            ULog::LogMessage(ULog::kLevelDebug, "Unknown exception caught while handling slot message");
            ULog::LogMessage(ULog::kLevelDebug, "Unexpected exception, strange...");
            throw;
        }
    }
}

void CHotlineDataPeer::HandleSlotMessage(const CSlotMessage& message) {
    if (message.msg == kMsgUserParted) {
        // Throws only for the user who owns this transfer; the parting of others is ignored. The
        // exception unwinds out of whichever wait was running.
        Check<std::runtime_error>(CheckLevel(message.param == userSlotID_), QUOR_WHERE_AS(kPlace), "User left");
    } else if (message.msg == UDownloadQueueManager::kMsgQueueStarted) {
        released_ = true;
    } else if (message.msg == UDownloadQueueManager::kMsgQueuePosition) {
        // Passed on with the transfer's reference, since one user may have several downloads
        // queued.
        USlotManager::SendMessage(userSlotID_, CSlotMessage(UDownloadQueueManager::kMsgQueuePosition,
                                                            transfer_.reference, ToString(message.param)));
    }
}

// Unchanged states are not reported again: a report takes the registry's lock.
void CHotlineDataPeer::ReportState(std::int32_t state) {
    if (reported_ && state == reportedState_) return;
    UFileTransferPeerManager::UpdateTransfer(userSlotID_, transfer_.reference,
                                             {transfer_.name, transfer_.direction != kTransferDownload, state});
    reported_ = true;
    reportedState_ = state;
}

void CHotlineDataPeer::ReportFailure(const std::string& text) {
    // The log gets the full text, native paths included; only the message to the user is
    // shortened.
    ULog::LogInfo(text);
    // Before a transfer is claimed there is no user to tell.
    if (userSlotID_ == kNoTransferUser) return;
    Quietly([&] {
        USlotManager::SendMessage(userSlotID_, CSlotMessage(kMsgTransferFailed, transfer_.reference,
                                                            ClientErrorText(userSlotID_, text)));
    });
}

// Keeps the connection open for a while after the transfer, until the client ends it or the time
// is up.
void CHotlineDataPeer::Linger() {
    if (socket_->GetState() != CTCPSocketInt::kStateConnected) return;
    // One fixed deadline for the whole loop: each wait gets only what is left, so a client that
    // keeps sending can't stretch it. The loop's test keeps deadline - now from wrapping.
    const std::uint64_t deadline = UPlatform::GetMilliseconds() + std::uint64_t{kLingerSeconds} * 1000;
    for (std::uint64_t now = UPlatform::GetMilliseconds(); now < deadline; now = UPlatform::GetMilliseconds()) {
        CTCPSocketInt::WaitEnd end;
        try {
            end = socket_->Wait(static_cast<std::uint32_t>(deadline - now));
        } catch (...) {
            return;
        }
        if (end == CTCPSocketInt::WaitEnd::kTimedOut) return;
        if (end != CTCPSocketInt::WaitEnd::kNetworkEvents) {
            try {
                // Slot messages still count here: the user's parting throws and so ends the linger
                // early.
                HandleSlotMessages();
            } catch (const std::exception&) {
                return;
            }
        }
        // Nothing more is read: what a client still sends is dropped, not kept.
        received_.clear();
    }
}

void CHotlineDataPeer::DeleteOwnSlot() {
    if (ownSlotID_ == USlotManager::kNoSlotID) return;
    Quietly([this] { USlotManager::DeleteSlot(ownSlotID_); });
    // Forgetting the ID makes a second call do nothing.
    ownSlotID_ = USlotManager::kNoSlotID;
}

void CHotlineDataPeer::ReportDone() {
    // The end is reported only for a transfer that reported a state before, and only once.
    if (!reported_) return;
    Quietly([this] {
        UFileTransferPeerManager::UpdateTransfer(
            userSlotID_, transfer_.reference,
            {transfer_.name, transfer_.direction != kTransferDownload, UFileTransferPeerManager::kStateDone});
    });
    reported_ = false;
}

}  // namespace UHotline
