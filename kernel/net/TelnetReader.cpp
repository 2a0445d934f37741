#include "kernel/net/TelnetReader.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "kernel/log/Check.h"

namespace {

constexpr unsigned char kIAC = 255;
constexpr unsigned char kDONT = 254;
constexpr unsigned char kDO = 253;
constexpr unsigned char kWONT = 252;
constexpr unsigned char kWILL = 251;
constexpr unsigned char kSB = 250;
constexpr unsigned char kAYT = 246;
constexpr unsigned char kSE = 240;
constexpr unsigned char kOptionEcho = 1;

unsigned char ByteAt(const std::string& bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

bool TakesOption(unsigned char command) { return command >= kWILL && command <= kDONT; }

// The length of the command that starts with the IAC at `at`, or 0 while
// its end has not arrived. Within a subnegotiation 255 255 is a data byte,
// so only 255 240 ends it.
std::size_t CommandLength(const std::string& bytes, std::size_t at) {
    const std::size_t left = bytes.size() - at;
    if (left < 2) return 0;
    const unsigned char command = ByteAt(bytes, at + 1);
    if (TakesOption(command)) return left < 3 ? 0 : 3;
    if (command != kSB) return 2;
    for (std::size_t end = at + 2; end + 1 < bytes.size(); ++end) {
        if (ByteAt(bytes, end) != kIAC) continue;
        if (ByteAt(bytes, end + 1) == kSE) return end + 2 - at;
        ++end;
    }
    return 0;
}

// What goes back for a complete command: "are you there" is answered, and
// every option but echo that the peer offers or asks for is refused.
std::string AnswerTo(const std::string& bytes, std::size_t at, std::size_t length) {
    const unsigned char command = ByteAt(bytes, at + 1);
    if (command == kAYT) return "I am here\r\n";
    if (length != 3 || ByteAt(bytes, at + 2) == kOptionEcho) return {};
    if (command == kWILL) return {static_cast<char>(kIAC), static_cast<char>(kDONT), bytes[at + 2]};
    if (command == kDO) return {static_cast<char>(kIAC), static_cast<char>(kWONT), bytes[at + 2]};
    return {};
}

// One pass over the bytes; it changes and writes nothing, so that the
// caller can settle its state before the answers go out.
struct Scan {
    std::string clean;
    std::string answers;
    std::string held;  // a cut command at the end
};

Scan ScanCommands(const std::string& bytes) {
    Scan scan;
    scan.clean.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t command = std::min(bytes.find(static_cast<char>(kIAC), at), bytes.size());
        scan.clean.append(bytes, at, command - at);
        if (command == bytes.size()) break;
        const std::size_t length = CommandLength(bytes, command);
        if (length == 0) {
            scan.held = bytes.substr(command);
            break;
        }
        if (ByteAt(bytes, command + 1) == kIAC)
            scan.clean += bytes[command];  // a data byte 255
        else
            scan.answers += AnswerTo(bytes, command, length);
        at = command + length;
    }
    return scan;
}

}  // namespace

std::string CTCPSocketInt::CTelnetReader::Filter(const std::string& data) {
    std::string clean;
    FilterInto(data, clean);
    return clean;
}

void CTCPSocketInt::CTelnetReader::FilterInto(const std::string& data, std::string& clean) {
    Scan scan = ScanCommands(pending_ + data);
    clean += scan.clean;
    pending_ = std::move(scan.held);
    DropOverlongCommand();
    if (!scan.answers.empty()) socket_->Write(scan.answers);
}

void CTCPSocketInt::CTelnetReader::DropOverlongCommand() {
    if (pending_.size() <= kMaxSubnegotiationLength) return;
    pending_.clear();
    ULog::Log(ULog::kFacilityUser, ULog::kLevelDebug, "CTCPSocketInt",
              "Received escape character but end of string before end of telnet commands");
    Raise<std::length_error>(QUOR_WHERE, "Telnet subnegotiation too long");
}

void CTCPSocketInt::CTelnetReader::ListenToMessage(int message, void* parameter) {
    if (message != kDataReceived || parameter == nullptr) return;
    std::string& buffer = *static_cast<std::string*>(parameter);
    const std::string arrived = buffer.substr(std::min(filtered_, buffer.size()));
    buffer.resize(buffer.size() - arrived.size());
    // From here on the buffer holds filtered bytes only, and they count as
    // filtered whatever fails: a write, the bound, or the next stage.
    struct KeepFilteredLength {
        std::size_t& filtered;
        const std::string& buffer;
        ~KeepFilteredLength() { filtered = buffer.size(); }
    } keep{filtered_, buffer};
    FilterInto(arrived, buffer);
    if (!buffer.empty()) Broadcast(kDataReceived, &buffer);
}
