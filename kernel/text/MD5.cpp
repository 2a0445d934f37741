/*
 * Computes the MD5 digest of a string, as 16 raw bytes or as hexadecimal text. Both public
 * functions go through Digest, which limits the length and runs init, update and final, in that
 * order, on a context of its own. The update collects bytes into 64-byte blocks and mixes each
 * full block into the four state words; final sends the padding and the message length through the
 * same update, so the last block is processed there.
 */
#include "kernel/text/MD5.h"

#include <cstdio>
#include <stdexcept>

#include "kernel/log/Check.h"

namespace {

const std::uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// The row is the round and the column step % 4: step 17 takes row 1, column 1, a rotation by 9.
const int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie from 1 to 31, as a shift by 32 is undefined.
std::uint32_t Rotate(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Transform(std::uint32_t state[4], const unsigned char block[64]) {
    std::uint32_t x[16];
    // Words are put together low byte first by shifts, so the host's byte order does not matter:
    // bytes 01 02 00 00 give 0x201.
    for (int i = 0; i < 16; ++i)
        x[i] = std::uint32_t(block[4 * i]) | (std::uint32_t(block[4 * i + 1]) << 8) |
               (std::uint32_t(block[4 * i + 2]) << 16) | (std::uint32_t(block[4 * i + 3]) << 24);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        std::uint32_t f;
        int word;
        switch (round) {
            case 0: f = (b & c) | (~b & d); word = step; break;
            // Each round uses all 16 words once, in its own order; here step 16 takes word 1 and
            // step 17 word 6.
            case 1: f = (b & d) | (c & ~d); word = (5 * step + 1) % 16; break;
            case 2: f = b ^ c ^ d; word = (3 * step + 5) % 16; break;
            default: f = c ^ (b | ~d); word = (7 * step) % 16; break;
        }
        // Worked out before the registers move along, because it needs the old a and b.
        const std::uint32_t rotated =
            b + Rotate(a + f + x[word] + kSines[step], kShifts[round][step % 4]);
        a = d;
        d = c;
        c = b;
        b = rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Encode(unsigned char* out, const std::uint32_t* words, int count) {
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<unsigned char>(words[i] >> (8 * k));
}

std::string Digest(const std::string& data, const std::string& where) {
    // The limit also keeps the cast to std::uint16_t below from cutting the length.
    Check<std::logic_error>(CheckLevel(data.size() > UMD5::kMaxInput), where,
                            "UMD5::GetDigest() cannot be called with a buffer that long");
    MD5Context context;
    MD5Init(context);
    MD5Update(context, reinterpret_cast<const unsigned char*>(data.data()),
              static_cast<std::uint16_t>(data.size()));
    MD5Final(context);
    return std::string(reinterpret_cast<const char*>(context.digest), 16);
}

}  // namespace

void MD5Init(MD5Context& context) {
    context.count[0] = context.count[1] = 0;
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
}

void MD5Update(MD5Context& context, const unsigned char* bytes, std::uint16_t length) {
    // The count is in bits: 800 bits are 100 bytes, which leaves 36 in the buffer.
    std::uint32_t filled = (context.count[0] >> 3) & 0x3F;
    const std::uint32_t bits = std::uint32_t(length) << 3;
    context.count[0] += bits;
    // A sum smaller than what was added has wrapped, so one is carried into the high word.
    if (context.count[0] < bits) ++context.count[1];
    for (std::uint16_t i = 0; i < length; ++i) {
        context.buffer[filled++] = bytes[i];
        if (filled == 64) {
            Transform(context.state, context.buffer);
            filled = 0;
        }
    }
}

void MD5Final(MD5Context& context) {
    static const unsigned char kPadding[64] = {0x80};
    unsigned char bits[8];
    // Saved before padding, because MD5Update would count the padding as message bits.
    Encode(bits, context.count, 2);
    const std::uint32_t filled = (context.count[0] >> 3) & 0x3F;
    // Leaves 8 bytes of the last block for the length: 3 filled bytes take 53 of padding, while 60
    // take 60 and spill into a further block.
    const std::uint32_t padding = filled < 56 ? 56 - filled : 120 - filled;
    MD5Update(context, kPadding, static_cast<std::uint16_t>(padding));
    MD5Update(context, bits, 8);
    Encode(context.digest, context.state, 4);
}

namespace UMD5 {

std::string GetDigest(const std::string& data) {
    const std::string digest = Digest(data, QUOR_WHERE);
    std::string hex;
    char pair[3];
    for (const char byte : digest) {
        // Without the cast a signed char of 0x80 or more would print as a sign-extended int.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(byte));
        hex += pair;
    }
    return hex;
}

std::string GetBinaryDigest(const std::string& data) { return Digest(data, QUOR_WHERE); }

}  // namespace UMD5
