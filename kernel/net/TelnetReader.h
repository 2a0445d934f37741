#pragma once

#include <cstddef>
#include <string>

#include "kernel/object/Broadcaster.h"
#include "kernel/net/TCPSocketInt.h"

// Takes telnet commands out of the received bytes, answers "are you there"
// and refuses every option but echo, and passes the rest on in place of the
// socket's input. A data byte 255 (sent as 255 255) is kept; a subnegotiation
// (255 250 ... 255 240) goes whole; a command cut by the end of one arrival
// is held back and completed by the next.
class CTCPSocketInt::CTelnetReader : public CListener, public CBroadcaster {
public:
    // Longest cut command held back for its end: a peer that never ends a
    // subnegotiation is dropped past it (std::length_error).
    static constexpr std::size_t kMaxSubnegotiationLength = 4096;

    // Answers are written on socket, which the reader does not own.
    explicit CTelnetReader(CTCPSocketInt* socket) : socket_(socket) {}
    ~CTelnetReader() override = default;

    void ListenToMessage(int message, void* parameter) override;
    // The data without its telnet commands; their answers go out in one
    // write before it returns.
    std::string Filter(const std::string& data);

private:
    // Appends the filtered data to clean, then writes the answers: all that
    // the reader keeps is settled first, so a failing write loses no
    // held-back byte and leaves no command to be answered again.
    void FilterInto(const std::string& data, std::string& clean);
    void DropOverlongCommand();

    CTCPSocketInt* socket_;
    // The start of a command that the last arrival cut off.
    std::string pending_;
    // How many bytes at the front of the input are already filtered: what
    // the next stage left there last time.
    std::size_t filtered_ = 0;
};
