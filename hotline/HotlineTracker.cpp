/*
 * Announces the server by packing its name, description, port and user count into one binary
 * datagram and sending that to the address in the attributes. Register turns the attributes into
 * plain values and checks the length of each text before MakeDatagram runs, because the packing
 * itself checks nothing. No state is kept between calls, so each registration stands alone.
 */
#include "hotline/HotlineTracker.h"

#include <stdexcept>

#include "hotline/HotlineBytes.h"
#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/net/InternetAddress.h"
#include "kernel/text/MD5.h"
#include "platform/win32/UDPSocket.h"

namespace UHotline {

namespace {

constexpr std::size_t kMaxStringLength = 255;
constexpr int kSendsPerRegistration = 3;

void CheckLength(const std::string& text, const char* what) {
    Check<std::out_of_range>(CheckLevel(text.size() > kMaxStringLength), QUOR_WHERE, what);
}

// The length goes into one byte, so text may have at most 255 bytes and CheckLength has to run
// first. A text of 256 bytes would be announced as length 0, and its bytes would be read as the
// next field.
std::string Pascal(const std::string& text) { return static_cast<char>(text.size()) + text; }

std::string AttributeOr(const StringMap& attributes, const char* name, const std::string& absent) {
    const auto found = attributes.find(name);
    return found == attributes.end() ? absent : found->second;
}

}  // namespace

void CHotlineTracker::Register(const std::string& serverName, const std::string& description,
                               std::uint32_t connectedUsers, const StringMap& attributes) {
    CheckLength(serverName, "Server name too long for Hotline");
    CheckLength(description, "Description too long for Hotline");
    const auto id = attributes.find("id");
    // A configured "id" keeps the server's identity through a rename; the computed one changes
    // with the name or description.
    const std::uint32_t serverID = id != attributes.end() ? static_cast<std::uint32_t>(StringTo<unsigned long>(id->second))
                                                          : ComputeServerId(serverName + description);
    const auto address = attributes.find("address");
    if (address == attributes.end()) {
        ULog::LogMessage(ULog::kLevelCrit, "No address for Hotline tracker, can't register");
        return;
    }
    const CInternetAddress tracker(address->second, kDefaultTrackerPort);
    const auto hotlinePort = static_cast<std::uint16_t>(
        StringTo<unsigned long>(AttributeOr(attributes, "hotline-port", std::to_string(kDefaultHotlinePort))));
    const std::string password = AttributeOr(attributes, "password", "");
    CheckLength(password, "Password too long for Hotline");

    const std::string datagram = MakeDatagram(hotlinePort, connectedUsers, serverID, serverName, description, password);
    CUDPSocket socket;
    for (int n = 0; n < kSendsPerRegistration; ++n) socket.SendTo(tracker, datagram);
}

std::uint32_t CHotlineTracker::ComputeServerId(const std::string& text) {
    const std::string digest = UMD5::GetBinaryDigest(text);
    // The loop below reads bytes 0 to 15 unchecked, so a shorter digest has to stop here.
    Check<std::logic_error>(CheckLevel(digest.size() != 16), QUOR_WHERE,
                            "MD5 hash returned a digest whose length was not 16");
    std::uint32_t sum = 0;
    for (std::size_t word = 0; word < 16; word += 4) {
        std::uint32_t value = 0;
        // Runs from byte 3 down to byte 0, so 01 02 03 04 becomes 0x04030201. The unsigned cast
        // keeps a byte of 0x80 or more from filling the upper bits with ones.
        for (std::size_t byte = 4; byte-- > 0;) value = value << 8 | static_cast<unsigned char>(digest[word + byte]);
        sum += value;
    }
    return sum;
}

std::string CHotlineTracker::MakeDatagram(std::uint16_t hotlinePort, std::uint32_t connectedUsers,
                                          std::uint32_t serverID, const std::string& serverName,
                                          const std::string& description, const std::string& password) {
    // The order of the fields is the wire format. The texts come last because their lengths vary:
    // a server named "ab" adds 02 61 62.
    return ToBytes(std::uint16_t{1}) + ToBytes(hotlinePort) + ToBytes(static_cast<std::uint16_t>(connectedUsers)) +
           ToBytes(std::uint16_t{0}) + ToBytes(serverID) + Pascal(serverName) + Pascal(description) + Pascal(password);
}

}  // namespace UHotline
