#pragma once

// One connection of the Tcl-scripted service, "tclserv", on a thread of its
// own: its start, every delivery of received data, its slot messages, the
// outcome of logins and its end become calls of the configured Tcl hook on
// the kernel thread, one at a time. A non-empty result of a call is written
// to the connection; scripts act on it through the static operations, which
// only post to its slot. The peer map's lock is never held while Tcl runs.

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/net/TCPSocketInt.h"
#include "kernel/object/Broadcaster.h"
#include "kernel/slots/SlotMessage.h"
#include "kernel/text/StringUtils.h"
#include "platform/win32/Thread.h"

class CClientAPI;

class CTclServPeer : public CThread, public CListener {
public:
    enum : std::uint8_t { kReadTelnetCRLF = 0, kReadTelnet = 1, kReadCRLF = 2, kReadBinary = 3 };

    static constexpr std::uint32_t kMsgLoginAs = MakeFourCharCode("tsli");
    static constexpr std::uint32_t kMsgIgnored = MakeFourCharCode("ts--");
    static constexpr std::uint32_t kMsgSendData = MakeFourCharCode("tssd");
    // The code shown to the hook for an event that is no slot message.
    static constexpr std::uint32_t kNoMessage = MakeFourCharCode("----");

    // Options: the listener's; "read-type" and "hook" are read here.
    CTclServPeer(const StringMap& options, std::unique_ptr<CTCPSocketInt> socket);
    ~CTclServPeer() override;

    // Starts the peer's thread, which then owns the peer and frees it.
    static void Launch(std::unique_ptr<CTclServPeer> peer);

    void Run() override;
    // Message 1: a delivery of received bytes (a line, or the input).
    void ListenToMessage(int message, void* parameter) override;

    // Post 'squi', 'tsli' (the two words as a word list) or 'tssd' to the
    // connection and return at once; std::runtime_error "Slot ID not found"
    // for a slot ID of no connection of the service. Any thread.
    static void Stop(std::uint32_t slotID);
    static void LoginAs(std::uint32_t slotID, const std::string& login, const std::string& password);
    static void SendData(std::uint32_t slotID, const std::string& data);

    // The script text of one hook call: the hook and its five arguments as
    // a Tcl list, code and data as byte arrays (one character per byte).
    static std::string HookCall(const std::string& hook, std::uint32_t slotID, const std::string& event,
                                std::uint32_t code, std::uint32_t value, const std::string& data);
    static std::uint8_t ReadTypeOf(const StringMap& options);
    static std::string HookOf(const StringMap& options);

    std::uint8_t GetReadType() const { return readType_; }

private:
    class CInputRelay;
    class CPeerEntry;

    // Calls the hook and writes its result; never throws.
    void TriggerEvent(const std::string& event, std::uint32_t code, std::uint32_t value, const std::string& data);
    void Serve();
    void HandleSlotMessages();
    void HandleSlotMessage(const CSlotMessage& message);
    void LogIn(const std::string& words);
    static void Post(std::uint32_t slotID, const CSlotMessage& message);

    std::unique_ptr<CTCPSocketInt> socket_;  // until the facade takes it
    const StringMap options_;
    CClientAPI* client_ = nullptr;  // on the thread's stack while it runs
    const std::uint8_t readType_;
    std::string login_;
    const std::string hook_;
    bool running_ = true;
};
