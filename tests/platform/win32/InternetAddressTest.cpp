/*
 * Checks how an address object splits text into host and port, when it looks names up, and what it
 * answers while a part is unknown. Parsing runs over a table of cases; the other tests query one
 * object step by step, because a lookup or a setter changes what later calls return. Byte order
 * differs by call: the constructors and ToString take ports in host order, while GetPort and
 * SetPort work in network order.
 */
#include <gtest/gtest.h>

#include <winsock2.h>

#include <stdexcept>
#include <string>

#include "tests/support/NetTestSupport.h"
#include "kernel/net/InternetAddress.h"

namespace {

// A namespace-scope object, built before the tests run and kept until exit, so that name and
// service lookups in any of them find it in place.
const quortest::WinsockForTests winsock;

std::string ExceptionText(const std::function<void()>& action) {
    return quortest::TextOf<std::runtime_error>(action);
}

TEST(InternetAddressIntTest, DottedQuadsAndHostNames) {
    EXPECT_TRUE(CInternetAddressInt::IsDottedQuad("10.0.0.1"));
    EXPECT_FALSE(CInternetAddressInt::IsDottedQuad("256.1.1.1"));
    EXPECT_FALSE(CInternetAddressInt::IsDottedQuad("1.2.3"));
    // Text after the fourth number is accepted, whereas a part above 255, a missing part or a
    // leading minus sign is not.
    EXPECT_TRUE(CInternetAddressInt::IsDottedQuad("1.2.3.4x"));
    EXPECT_FALSE(CInternetAddressInt::IsDottedQuad("-1.2.3.4"));
    EXPECT_FALSE(CInternetAddressInt::IsHostName(""));
    EXPECT_FALSE(CInternetAddressInt::IsHostName("10.0.0.1"));
    EXPECT_TRUE(CInternetAddressInt::IsHostName("host"));
}

struct ParseCase {
    std::string text;
    std::uint16_t defaultPort;
    bool ipKnown;
    bool nameKnown;
    std::uint16_t port;  // host order
    std::string shown;   // ToString(0)
};

class InternetAddressParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(InternetAddressParse, TextGivesHostAndPort) {
    const ParseCase& c = GetParam();
    const CInternetAddress address(c.text, c.defaultPort);
    EXPECT_EQ(address.IsIPKnown(), c.ipKnown);
    EXPECT_EQ(address.IsNameKnown(), c.nameKnown);
    // The argument is the fallback for an unset port; passing 0 makes a port that was not found
    // read as 0, as in the row with the unknown service.
    EXPECT_EQ(ntohs(address.GetPort(0)), c.port);
    EXPECT_EQ(address.ToString(0), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, InternetAddressParse,
    ::testing::Values(ParseCase{"10.0.0.1:5500", 23, true, false, 5500, "10.0.0.1:5500"},
                      ParseCase{"10.0.0.1", 23, true, false, 23, "10.0.0.1:23"},
                      ParseCase{"host", 5499, false, true, 5499, "host:5499"},
                      ParseCase{"localhost:2000", 23, false, true, 2000, "localhost:2000"},
                      ParseCase{"host:telnet", 5500, false, true, 23, "host:23"},
                      // An unknown service gives no port, not the default.
                      ParseCase{"host:no-such-service", 5500, false, true, 0, "host"},
                      // A colon at the end stays with the host.
                      ParseCase{"host:", 80, false, true, 80, "host::80"},
                      ParseCase{"300.1.1.1", 7, false, true, 7, "300.1.1.1:7"}));

TEST(InternetAddressTest, NothingKnownFailsEachQuery) {
    CInternetAddress address("", 5500);
    EXPECT_FALSE(address.IsIPKnown());
    EXPECT_FALSE(address.IsNameKnown());
    EXPECT_EQ(ExceptionText([&] { address.GetIP(); }), "Could not resolve IP");
    EXPECT_EQ(ExceptionText([&] { address.GetHostName(); }), "Could not resolve domain name");
    EXPECT_EQ(ExceptionText([&] { address.ToString(0); }), "IP unknown");
    // The port is taken from the text, 6000 over the default 7, although there is no host before
    // the colon.
    const CInternetAddress portOnly(":6000", 7);
    EXPECT_FALSE(portOnly.IsIPKnown() || portOnly.IsNameKnown());
    EXPECT_EQ(portOnly.GetPort(0), htons(6000));
}

TEST(InternetAddressTest, RefusedTexts) {
    // These are the same 32 bits as Winsock's INADDR_NONE, the value that reports failure.
    EXPECT_EQ(ExceptionText([] { CInternetAddress("255.255.255.255", 0); }), "Couldn't resolve IP");
    // A port beyond 16 bits is refused rather than cut to another port.
    EXPECT_EQ(ExceptionText([] { CInternetAddress("127.0.0.1:70000", 0); }),
              "Port number out of range: 70000");
}

TEST(InternetAddressTest, NamesResolveOnlyWhenAskedAndMayBlock) {
    CInternetAddress address("localhost:2000", 23);
    // The constructor looked nothing up, so the getter that may not block throws. GetIPString then
    // resolves the name and keeps the result, which is why the later no-block call succeeds; the
    // order of these calls matters.
    EXPECT_EQ(ExceptionText([&] { address.GetIPNoBlock(); }),
              "IP is not known and resolver is not given permission to block right now");
    EXPECT_EQ(address.GetIPString(), "127.0.0.1");
    EXPECT_TRUE(address.IsIPKnown());
    EXPECT_TRUE(address.IsNameKnown());
    EXPECT_EQ(address.GetIPStringNoBlock(), "127.0.0.1");
    EXPECT_EQ(address.ToString(0), "localhost:2000");
    // A port equal to the argument is left out of the text.
    EXPECT_EQ(address.ToString(2000), "localhost");
}

TEST(InternetAddressTest, NumbersOfAPeerAndTheReverseName) {
    CInternetAddress address(htonl(INADDR_LOOPBACK), 5500);
    EXPECT_EQ(address.ToString(0), "127.0.0.1:5500");
    EXPECT_EQ(address.GetPort(0), htons(5500));
    const std::string name = address.GetHostName();
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(address.IsNameKnown());
    EXPECT_EQ(address.GetHostName(), name);
    EXPECT_EQ(address.GetIPNoBlock(), htonl(INADDR_LOOPBACK));
}

TEST(InternetAddressTest, PortDefaultsAndSetIPForgetsTheName) {
    CInternetAddress address("host", 0);
    // Port 0 counts as not set, so the caller's value comes back; once SetPort has stored 23, the
    // argument is ignored.
    EXPECT_EQ(address.GetPort(htons(5500)), htons(5500));
    address.SetPort(htons(23));
    EXPECT_EQ(address.GetPort(htons(5500)), htons(23));
    // The old name would no longer belong to the new IP, so it is dropped; the port stays.
    address.SetIP(htonl(INADDR_LOOPBACK));
    EXPECT_FALSE(address.IsNameKnown());
    EXPECT_TRUE(address.IsIPKnown());
    EXPECT_EQ(address.ToString(0), "127.0.0.1:23");
}

TEST(InternetAddressTest, HostZeroIsThisMachine) {
    const std::string local = CInternetAddress::GetLocalHostName();
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(CInternetAddress("0", 0).ToString(0), local);
    EXPECT_EQ(CInternetAddress("0:80", 0).ToString(0), local + ":80");
}

}  // namespace
