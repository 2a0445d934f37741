#pragma once

#include <cstddef>
#include <string>

#include "kernel/object/Broadcaster.h"
#include "kernel/net/TCPSocketInt.h"

// Cuts the bytes of the stage before it into lines and passes on one line
// at a time (message 1, a pointer to the line without its end). A CR LF
// anywhere in the buffer ends the line before it, whatever lone LF or CR
// stands earlier; without one the first LF does, else the first CR. So a CR
// that ends one arrival ends its line at once, and a LF that begins the next
// gives an empty line.
class CTCPSocketInt::CRLFReader : public CListener, public CBroadcaster {
public:
    // Longest incomplete line kept: a peer that sends endless bytes without
    // a line end is dropped past it.
    static constexpr std::size_t kMaxLineLength = 1u << 20;

    CRLFReader() = default;
    ~CRLFReader() override = default;

    void ListenToMessage(int message, void* parameter) override;
};
