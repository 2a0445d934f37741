#pragma once

// One file transfer over one TCP connection of its own, on a thread of its
// own ("ft-peer"): a download sends the callback's streams under the
// download queue, the bandwidth throttle and the user's credits; an upload
// writes what arrives into the callback's streams. Everything the peer
// touches is touched on its thread; other threads reach it only through
// its slot ('queu', 'quep', 'part').

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/net/InternetAddress.h"
#include "kernel/net/TCPSocketInt.h"
#include "kernel/net/TCPSocketSlotWakerInt.h"
#include "kernel/object/Broadcaster.h"
#include "kernel/object/Shared.h"
#include "kernel/slots/SlotMessage.h"
#include "kernel/stream/Stream.h"
#include "platform/win32/Thread.h"

inline constexpr std::uint32_t kSlotTypeFileTransfer = MakeFourCharCode("xfer");
// Value: the slot ID of the user who left.
inline constexpr std::uint32_t kMsgUserParted = MakeFourCharCode("part");

class CFileTransferPeer : public CThread, public CListener {
public:
    // What is transferred and for whom. All calls come on the peer's thread;
    // the defaults do nothing.
    class CCallback {
    public:
        virtual ~CCallback() = default;
        // Upload: connected; download: released by the queue, before the first chunk.
        virtual void OnStart() {}
        // The last stream of an upload got its expected size. Failures are ignored.
        virtual void OnUploadComplete() {}
        // Passive peer: false closes this connection and goes on listening.
        virtual bool AcceptConnection() { return true; }
        virtual void OnFinishing() {}
        // The peer never calls the callback afterwards.
        virtual void OnFinished() {}
        // A socket for the peer to use and delete, or null for one of its own.
        virtual CTCPSocketInt* GetSocket() { return nullptr; }
        // The next stream with one reference for the peer, or null: no more.
        // Upload: expectedSize is what the stream is to receive (0 = no limit).
        virtual UNS::CStream* TakeStream(std::uint64_t& expectedSize) { return nullptr; }
        virtual void OnQueuePosition(std::uint32_t position) {}
        // The user's credits do not cover the download; Finish follows.
        virtual void OnError() {}
        // Asked only with a socket from GetSocket: the slot whose waker ends
        // waits on it. The peer deletes it at the end.
        virtual std::uint32_t GetSlotID() { return 0xFFFFFFFF; }
        // The download's total, the base of its percentage; 0 = unknown.
        virtual std::uint64_t GetDownloadSize() { return 0; }
    };

    static constexpr std::uint32_t kBufferSize = 262144;
    // An upload takes up to this much a receive: every wake costs the same
    // whatever it brings, and the file gets one write a delivery.
    static constexpr std::uint32_t kUploadReceiveSize = 2097152;
    static constexpr std::uint32_t kZeroAllowanceSleepMilliseconds = 414;
    static constexpr std::uint16_t kLingerSeconds = 255;

    // callback may be null; it is not owned.
    CFileTransferPeer(std::uint32_t userSlotID, bool isUpload, const std::string& itemName,
                      bool passive, const CInternetAddress& address, CCallback* callback);
    // The same, owning the callback: it goes with the peer, after OnFinished.
    CFileTransferPeer(std::uint32_t userSlotID, bool isUpload, const std::string& itemName,
                      bool passive, const CInternetAddress& address,
                      std::unique_ptr<CCallback> callback);
    ~CFileTransferPeer() override;

    // Starts the thread, which then owns the peer and frees it at its end.
    static void Launch(std::unique_ptr<CFileTransferPeer> peer);

    void Run() override;
    void ListenToMessage(std::int32_t message, void* data) override;

protected:
    virtual void RunLoop();
    virtual void Finish();
    virtual void SendChunk();
    virtual void StartTransfer();
    virtual void OpenStream();

private:
    void PrepareSocket();
    void OpenConnection();
    // Waits once; false when the connection ended or failed.
    bool WaitOnSocket();
    void HandleSlotMessages();
    void HandleSlotMessage(const CSlotMessage& message);
    void ReceiveUpload(std::string& input);
    void AcceptPending();
    // Flushes what is queued until the remote party closes, the connection
    // fails, the user leaves, or kLingerSeconds have passed.
    void Linger();
    bool UserLeft();
    void ReportProgress();
    // Identifies this transfer in the registry and the queue: its own slot,
    // unique among the live slots, is the one the queue tells.
    std::uint32_t TransferReference() const { return ownSlotID_; }
    std::uint64_t PercentBase() const;
    void CompleteAndRefund();

    const bool isUpload_;
    CSharedPtr<UNS::CStream> stream_;
    const bool passive_;
    bool running_ = true;
    bool released_ = false;
    CInternetAddress address_;
    CCallback* callback_;
    std::unique_ptr<CCallback> ownedCallback_;
    std::unique_ptr<CTCPSocketInt> socket_;
    std::unique_ptr<CTCPSocketInt> retiredSocket_;
    const std::uint32_t userSlotID_;
    std::uint32_t ownSlotID_ = 0xFFFFFFFF;
    std::unique_ptr<CTCPSocketSlotWakerInt> waker_;
    // Download: handed to the socket, the callback's total, of the current
    // stream not yet read, and charged for all streams taken. Never more is
    // read than was charged, so what was charged and not sent is the refund.
    std::uint64_t bytesSent_ = 0;
    std::uint64_t downloadSize_ = 0;
    std::uint64_t bytesLeft_ = 0;
    std::uint64_t bytesCharged_ = 0;
    // Upload: written into the current stream, and what it is to receive.
    std::uint64_t bytesReceived_ = 0;
    std::uint64_t expectedSize_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::string accountClass_;
    std::string login_;
    const std::string itemName_;
};
