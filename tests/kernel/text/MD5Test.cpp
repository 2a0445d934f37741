/*
 * Checks MD5 digests in hexadecimal and binary form against known values, at the longest accepted
 * input and just beyond it, where an exception and a log entry are expected. The expected values
 * are kept as hexadecimal text, and FromHex() turns them into bytes wherever a binary digest is
 * compared. The last test drives the underlying context functions directly, in the order init,
 * update, final.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/LogRecorder.h"
#include "kernel/text/MD5.h"

namespace {

// Turns two digits at a time into one byte, so "006f" becomes the bytes 0 and 111. The text must
// have an even number of digits.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Padding takes at least 9 bytes, a marker and an 8-byte length. So 55 bytes just fill one 64-byte
// block, and 56 need a second.
struct DigestCase {
    std::string input;
    const char* digest;
};

// The test suite of RFC 1321, then the lengths around the padding block.
const DigestCase kCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456"
     "7890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
    {"168", "006f52e9102a8d3be2fe5614f42ba989"},  // a digest that starts with a zero byte
};

TEST(MD5Test, DigestsOfTheReferenceSuiteInBothForms) {
    for (const DigestCase& c : kCases) {
        EXPECT_EQ(c.digest, UMD5::GetDigest(c.input)) << c.input.size() << " bytes";
        const std::string binary = UMD5::GetBinaryDigest(c.input);
        // The size is checked because a digest may contain zero bytes, which would cut it short if
        // it passed through a C string.
        EXPECT_EQ(16u, binary.size());
        EXPECT_EQ(FromHex(c.digest), binary) << c.input.size() << " bytes";
    }
}

TEST(MD5Test, BinaryInputUpToTheLimit) {
    // Counts through all byte values again and again, zero included, up to the limit.
    std::string input;
    while (input.size() < UMD5::kMaxInput) input += static_cast<char>(input.size() & 0xFF);
    EXPECT_EQ("a6f00da8f448db1075612aa857c1e412", UMD5::GetDigest(input));
    EXPECT_EQ("f92977ca3046643f0e26dbcf945ec7df", UMD5::GetDigest(std::string(32767, 'a')));
}

TEST(MD5Test, LongerInputFailsTheCheck) {
    // Recording has to start before the calls whose entries are examined below.
    quortest::LogRecorder& log = quortest::RecordAllLogs();
    const std::string tooLong(32768, 'a');
    for (auto digest : {&UMD5::GetDigest, &UMD5::GetBinaryDigest}) {
        try {
            digest(tooLong);
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ("UMD5::GetDigest() cannot be called with a buffer that long", e.what());
        }
    }
    const auto logged = log.WithMessage("UMD5::GetDigest() cannot be called with a buffer that long");
    // One entry for each of the two forms. A fatal assertion, since the first element is accessed
    // next.
    ASSERT_EQ(2u, logged.size());
    EXPECT_EQ(ULog::kLevelDebug, logged[0].level);
    EXPECT_EQ(0u, logged[0].source.find("MD5:"));
}

TEST(MD5Test, CoreTakesInputInPieces) {
    MD5Context context;
    MD5Init(context);
    const std::string text = "message digest";
    // Single bytes make the context collect a partial block across 14 calls.
    for (char c : text) MD5Update(context, reinterpret_cast<const unsigned char*>(&c), 1);
    MD5Final(context);
    EXPECT_EQ(FromHex("f96b697d7cb7938d525a2f31aaf161d0"),
              std::string(reinterpret_cast<const char*>(context.digest), 16));
}

}  // namespace
