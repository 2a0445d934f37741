/*
 * Checks two conversions at the protocol's edge: 16- and 32-bit numbers to and from big-endian
 * bytes, and line ends between the client's CR and the server's LF. Results are compared with
 * fixed text and numbers, with no server or connection involved.
 */
#include <gtest/gtest.h>

#include "hotline/HotlineBytes.h"
#include "hotline/LineEnds.h"
#include "tests/hotline/HotlineTestBytes.h"

namespace {

using namespace UHotline;
using hltest::Bytes;
using hltest::Hex;

TEST(HotlineBytes, NumbersGoMostSignificantByteFirstBothWays) {
    struct Case {
        std::uint32_t value;
        const char* bytes;
    };
    for (const Case& c : {Case{0, "00 00 00 00"}, Case{0x52464C54, "52 46 4C 54"}, Case{0xFFFFFFFF, "FF FF FF FF"},
                          Case{0x01020304, "01 02 03 04"}}) {
        EXPECT_EQ(Hex(ToBytes(c.value)), c.bytes);
        EXPECT_EQ(ReadBigEndian32(Bytes(c.bytes).data()), c.value);
    }
    EXPECT_EQ(Hex(ToBytes(std::uint16_t{0x9C40})), "9C 40");
    EXPECT_EQ(ReadBigEndian16(Bytes("FF FE").data()), 0xFFFE);
}

}  // namespace

namespace {

TEST(LineEnds, ClientTextEndsLinesWithOneCR) {
    // A CR directly before an LF merges with it and another CR stands for itself, so "\r\r\n"
    // keeps two line ends.
    const struct {
        const char* server;
        const char* client;
    } cases[] = {{"a\nb\n", "a\rb\r"}, {"a\r\nb\r\n", "a\rb\r"}, {"a\rb", "a\rb"}, {"\r\r\n", "\r\r"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(UHotline::ToClientLineEnds(c.server), c.client) << c.server;
    EXPECT_EQ(UHotline::ToServerLineEnds("a\rb\r"), "a\nb\n");
}

}  // namespace
