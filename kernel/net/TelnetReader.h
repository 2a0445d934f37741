#pragma once

#include <cstddef>
#include <string>

#include "kernel/object/Broadcaster.h"
#include "kernel/net/TCPSocketInt.h"

// Takes telnet commands out of the received bytes, answers "are you there"
// and refuses every option but echo, and passes the rest on in place of the
// socket's input. A data byte 255 (sent as 255 255) is kept; a command cut
// by the end of one arrival is completed by the next.
class CTCPSocketInt::CTelnetReader : public CListener, public CBroadcaster {
public:
    // Answers are written on socket, which the reader does not own.
    explicit CTelnetReader(CTCPSocketInt* socket) : socket_(socket) {}
    ~CTelnetReader() override = default;

    void ListenToMessage(int message, void* parameter) override;
    // The data without its telnet commands; answers go out as they are met.
    std::string Filter(const std::string& data);

private:
    CTCPSocketInt* socket_;
    // The start of a command that the last arrival cut off.
    std::string pending_;
    // How many bytes at the front of the input are already filtered: what
    // the next stage left there last time.
    std::size_t filtered_ = 0;
};
