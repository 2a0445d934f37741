#pragma once

#include <cstdint>
#include <string>

// MD5 message digests (RFC 1321) of at most 32,767 bytes; any thread.
namespace UMD5 {

constexpr std::size_t kMaxInput = 0x7FFF;

// 32 lower-case hexadecimal digits.
std::string GetDigest(const std::string& data);
// The 16 digest bytes.
std::string GetBinaryDigest(const std::string& data);

}  // namespace UMD5

// The digest core, after the reference implementation of RFC 1321.
struct MD5Context {
    std::uint32_t count[2];  // message bits so far, low word first
    std::uint32_t state[4];  // A, B, C, D
    unsigned char buffer[64];
    unsigned char digest[16];
};

void MD5Init(MD5Context& context);
void MD5Update(MD5Context& context, const unsigned char* bytes, std::uint16_t length);
void MD5Final(MD5Context& context);
