#include "kernel/net/CRLFReader.h"

#include <stdexcept>

#include "kernel/log/Check.h"

void CTCPSocketInt::CRLFReader::ListenToMessage(int message, void* parameter) {
    if (message != kDataReceived || parameter == nullptr) return;
    std::string& buffer = *static_cast<std::string*>(parameter);
    for (;;) {
        if (skipLineFeed_ && !buffer.empty()) {
            skipLineFeed_ = false;
            if (buffer[0] == '\n') buffer.erase(0, 1);
        }
        const std::size_t end = buffer.find_first_of("\r\n");
        if (end == std::string::npos) break;
        std::size_t separator = 1;
        if (buffer[end] == '\r') {
            if (end + 1 < buffer.size() && buffer[end + 1] == '\n')
                separator = 2;
            else if (end + 1 == buffer.size())
                skipLineFeed_ = true;  // its LF may come with the next arrival
        }
        // The line leaves the buffer before it is passed on, so an exception
        // of a later stage never makes it come twice.
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + separator);
        Broadcast(kDataReceived, &line);
    }
    Check<std::length_error>(CheckLevel(buffer.size() > kMaxLineLength), QUOR_WHERE, "Line too long");
}
