#pragma once

// Cuts a client connection's input into transactions and broadcasts each
// complete one, parsed, as message kTaskReceived. It keeps no bytes: an
// incomplete transaction waits in the socket's input buffer, which a
// header announcing more than kMaxTransactionSize cannot make grow.

#include <cstdint>
#include <string>

#include "kernel/object/Broadcaster.h"

class CTCPSocketInt;

namespace UHotline {

class CHotlineTaskReader : public CListener, public CBroadcaster {
public:
    // Message to the listeners; data: the CHotlineTask, valid for the call.
    static constexpr std::int32_t kTaskReceived = 1;
    // Far above the longest transaction a client sends (a few 64 KiB fields).
    static constexpr std::uint32_t kMaxTransactionSize = 16 * 1024 * 1024;

    explicit CHotlineTaskReader(CTCPSocketInt* socket) : socket_(socket) {}

    // On data received (data: the socket's input std::string) handles
    // every complete transaction in order and removes its bytes, also when
    // handling it throws. Framing errors go on to the caller, which ends
    // the connection. Listeners must not feed the same input back in.
    void ListenToMessage(std::int32_t message, void* data) override;

    CTCPSocketInt* GetSocket() const { return socket_; }

private:
    // The length of the complete transaction at offset, 0 while it is not
    // complete; throws for a header no client may send.
    static std::size_t CompleteLength(const std::string& input, std::size_t offset);

    CTCPSocketInt* socket_;
};

}  // namespace UHotline
