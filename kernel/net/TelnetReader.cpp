#include "kernel/net/TelnetReader.h"

#include <algorithm>

#include "kernel/log/Log.h"

namespace {

constexpr unsigned char kIAC = 255;
constexpr unsigned char kDONT = 254;
constexpr unsigned char kDO = 253;
constexpr unsigned char kWONT = 252;
constexpr unsigned char kWILL = 251;
constexpr unsigned char kAYT = 246;
constexpr unsigned char kOptionEcho = 1;

bool TakesOption(unsigned char command) { return command >= kWILL && command <= kDONT; }

}  // namespace

std::string CTCPSocketInt::CTelnetReader::Filter(const std::string& data) {
    const std::string bytes = pending_ + data;
    pending_.clear();
    std::string clean;
    clean.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        if (byte != kIAC) {
            clean += bytes[at];
            continue;
        }
        const std::size_t left = bytes.size() - at - 1;
        if (left == 0) {
            ULog::Log(ULog::kFacilityUser, ULog::kLevelDebug, "CTCPSocketInt",
                      "Received escape character but end of string before end of telnet commands");
            pending_ = bytes.substr(at);
            break;
        }
        const unsigned char command = static_cast<unsigned char>(bytes[at + 1]);
        if (command == kIAC) {  // a data byte 255
            clean += bytes[at];
            ++at;
            continue;
        }
        if (TakesOption(command) && left == 1) {
            pending_ = bytes.substr(at);
            break;
        }
        if (command == kAYT) {
            socket_->Write(std::string("I am here\r\n"));
            ++at;
            continue;
        }
        if (!TakesOption(command)) {
            ++at;
            continue;
        }
        const unsigned char option = static_cast<unsigned char>(bytes[at + 2]);
        if (option != kOptionEcho && command == kWILL)
            socket_->Write(std::string{static_cast<char>(kIAC), static_cast<char>(kDONT), static_cast<char>(option)});
        else if (option != kOptionEcho && command == kDO)
            socket_->Write(std::string{static_cast<char>(kIAC), static_cast<char>(kWONT), static_cast<char>(option)});
        at += 2;
    }
    return clean;
}

void CTCPSocketInt::CTelnetReader::ListenToMessage(int message, void* parameter) {
    if (message != kDataReceived || parameter == nullptr) return;
    std::string& buffer = *static_cast<std::string*>(parameter);
    const std::size_t clean = std::min(filtered_, buffer.size());
    const std::string filtered = Filter(buffer.substr(clean));
    buffer.resize(clean);
    buffer += filtered;
    // What the next stage leaves is filtered, also when it fails.
    struct KeepFilteredLength {
        std::size_t& filtered;
        const std::string& buffer;
        ~KeepFilteredLength() { filtered = buffer.size(); }
    } keep{filtered_, buffer};
    if (!buffer.empty()) Broadcast(kDataReceived, &buffer);
}
