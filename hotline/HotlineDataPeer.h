#pragma once

// One connection to the "hotlinedata" port, on a thread of its own: reads
// the 'HTXF' hello, takes the pending transfer it names, waits for a
// download's turn in the download queue, then hands the item to the file
// and folder streams (or writes the banner). A failure other than the
// connection's own end is logged and reaches the user's client connection
// as 'hltf'. Only this thread touches the peer; others reach it through
// its 'xfer' slot ('queu', 'quep', 'part').

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hotline/HotlineTransfer.h"
#include "kernel/object/Broadcaster.h"
#include "kernel/text/StringUtils.h"
#include "platform/win32/Thread.h"

class CSlotMessage;
class CTCPSocketInt;
class CTCPSocketSlotWakerInt;

namespace UNS {
class CFolder;
}

namespace UHotline {

inline constexpr std::uint32_t kTransferMagic = 0x48545846;  // 'HTXF'
inline constexpr std::uint32_t kTransferHelloSize = 14;

class CHotlineDataPeer : public CThread, public CListener, public CTransferConnection {
public:
    static constexpr std::uint32_t kZeroAllowanceSleepMilliseconds = 414;
    static constexpr std::uint16_t kLingerSeconds = 255;

    CHotlineDataPeer(const StringMap& attributes, std::unique_ptr<CTCPSocketInt> socket);
    ~CHotlineDataPeer() override;

    // Starts the thread, which then owns the peer and frees it at its end.
    static void Launch(std::unique_ptr<CHotlineDataPeer> peer);

    void Run() override;
    // The socket's input (message 1) and its drained output (message 2).
    void ListenToMessage(std::int32_t message, void* parameter) override;

    const CPendingTransfer& Transfer() const override { return transfer_; }
    std::string& ReceiveBuffer() override { return received_; }
    void WaitForBytes(std::uint32_t n) override;
    bool Write(const std::string& bytes) override;
    bool Write(const void* data, std::uint32_t length) override;
    void WaitUntilWritable() override;
    std::uint64_t WaitForAllowance(std::uint64_t wanted) override;
    void AddProgress(std::uint64_t bytes) override;
    std::vector<char>& TransferBuffer() override { return transferBuffer_; }
    void ReleaseTransferBuffer() override;

private:
    void Serve();
    void TakeTransfer();
    void ServeItem();
    void ServeDownload(UNS::CFolder& folder);
    void SendItem(UNS::CFolder& folder);
    void ServeUpload();
    void SendBannerData(const std::string& bytes);
    void WaitForQueue();
    // One socket wait; a slot message's wake is no failure. Then the slot's messages.
    void WaitOnce(std::uint32_t milliseconds);
    void HandleSlotMessages();
    void HandleSlotMessage(const CSlotMessage& message);
    void ReportState(std::int32_t state);
    void ReportFailure(const std::string& text);
    // Lets the client take what is still queued; only the user's leaving
    // cuts it short.
    void Linger();
    void DeleteOwnSlot();
    void ReportDone();

    std::unique_ptr<CTCPSocketInt> socket_;
    const StringMap attributes_;
    std::uint32_t ownSlotID_;
    std::uint32_t userSlotID_ = kNoTransferUser;
    std::unique_ptr<CTCPSocketSlotWakerInt> waker_;
    CPendingTransfer transfer_;
    std::string received_;
    std::vector<char> transferBuffer_;
    std::uint64_t bytesDone_ = 0;
    std::int32_t reportedState_;
    bool reported_ = false;
    bool released_ = false;
    bool writable_ = false;
};

}  // namespace UHotline
