#pragma once

#include <cstddef>
#include <string>

#include "kernel/object/Broadcaster.h"
#include "kernel/net/TCPSocketInt.h"

// Cuts the bytes of the stage before it into lines and passes on one line
// at a time (message 1, a pointer to the line without its end). A line ends
// at the first CR LF, LF or CR; a CR that ends one arrival and a LF that
// begins the next are one line end.
class CTCPSocketInt::CRLFReader : public CListener, public CBroadcaster {
public:
    // Longest incomplete line kept: a peer that sends endless bytes without
    // a line end is dropped past it.
    static constexpr std::size_t kMaxLineLength = 1u << 20;

    CRLFReader() = default;
    ~CRLFReader() override = default;

    void ListenToMessage(int message, void* parameter) override;

private:
    bool skipLineFeed_ = false;
};
