/*
 * Registers servers with a tracker played by a datagram receiver on the loopback address, and
 * compares the bytes that arrive with datagrams spelled out by hand. Tests build their attributes
 * with Element, which points the registration at the receiver, and read the result back through
 * Sent. Refused registrations are checked by their exception text or log entry, followed by a
 * probe registration under a known name.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "hotline/HotlineTracker.h"
#include "tests/hotline/HotlineTestBytes.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using UHotline::CHotlineTracker;

const quortest::WinsockForTests winsock;

class HotlineTrackerTest : public quortest::RecordingLogTest {
protected:
    StringMap Element(const StringMap& more = {}) const {
        StringMap attributes{{"type", "hotline"}, {"enabled", "1"}, {"address", quortest::Loopback(tracker_.port)}};
        // Indexing replaces a default of the same name, so a test can swap the numeric address for
        // a host name.
        for (const auto& attribute : more) attributes[attribute.first] = attribute.second;
        return attributes;
    }
    // What one registration sent: the same datagram three times, or nothing.
    std::string Sent() {
        const std::string first = tracker_.Receive();
        // An empty first read ends here, without waiting for two further copies.
        if (first.empty()) return first;
        EXPECT_EQ(tracker_.Receive(), first);
        EXPECT_EQ(tracker_.Receive(), first);
        return first;
    }
    bool NothingSent() {
        // The name starts at offset 13, after twelve fixed bytes and the name's own length byte.
        CHotlineTracker().Register("probe", "", 0, {{"address", quortest::Loopback(tracker_.port)}});
        return tracker_.Receive().substr(13, 5) == "probe";
    }

    quortest::DatagramReceiver tracker_;
};

TEST_F(HotlineTrackerTest, TheServerIdIsTheSumOfTheDigestsLittleEndianWords) {
    EXPECT_EQ(CHotlineTracker::ComputeServerId("abc"), 945769418u);
    EXPECT_NE(CHotlineTracker::ComputeServerId("abcd"), CHotlineTracker::ComputeServerId("abc"));
}

TEST_F(HotlineTrackerTest, ADatagramGoesOutThreeTimesByteForByte) {
    CHotlineTracker().Register("abc", "", 3, Element());
    // Port 5500 (15 7C) is the default, and the id 38 5F 4B CA is 945769418, the sum computed for
    // "abc". The last two zeros are the lengths of the empty description and password.
    EXPECT_EQ(Sent(), hltest::Bytes("00 01 15 7C 00 03 00 00 38 5F 4B CA 03 61 62 63 00 00"));

    // A host name with its port; the user count goes out as its low 16 bits.
    CHotlineTracker().Register("Name", "Desc", 70000,
                               Element({{"address", "localhost:" + std::to_string(tracker_.port)},
                                        {"hotline-port", "6000"},
                                        {"id", "7"},
                                        {"password", "pw"}}));
    // 70000 is 0x11170, so 11 70 remains of the user count.
    EXPECT_EQ(Sent(), hltest::Bytes("00 01 17 70 11 70 00 00 00 00 00 07 04 4E 61 6D 65 04 44 65 73 63 02 70 77"));
}

TEST_F(HotlineTrackerTest, NumbersThatDoNotReadAreZero) {
    // An id that is present but unreadable goes out as zero. The digest sum is used when the
    // attribute is absent, as in the first registration above.
    CHotlineTracker().Register("abc", "", 0, Element({{"hotline-port", "x"}, {"id", "x"}}));
    EXPECT_EQ(Sent().substr(0, 12), hltest::Bytes("00 01 00 00 00 00 00 00 00 00 00 00"));
}

TEST_F(HotlineTrackerTest, StringsOfTwoHundredFiftyFiveBytesFitOneMoreFails) {
    const std::string longest(255, 'n');
    CHotlineTracker().Register(longest, longest, 0, Element({{"password", longest}}));
    const std::string sent = Sent();
    // Twelve fixed bytes and three length bytes make the 15.
    ASSERT_EQ(sent.size(), 15u + 3 * 255);
    // Plain char may be signed, and 0xFF would then compare as -1 without the cast.
    EXPECT_EQ(static_cast<unsigned char>(sent[12]), 0xFF);

    const std::string tooLong(256, 'n');
    struct Case {
        std::string name, description, password, message;
    } cases[] = {
        {tooLong, "", "", "Server name too long for Hotline"},
        {"abc", tooLong, "", "Description too long for Hotline"},
        {"abc", "", tooLong, "Password too long for Hotline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(quortest::TextOf<std::out_of_range>(
                      [&] { CHotlineTracker().Register(c.name, c.description, 0, Element({{"password", c.password}})); }),
                  c.message);
        EXPECT_TRUE(NothingSent());
    }
}

TEST_F(HotlineTrackerTest, WithoutAnAddressItLogsAndSendsNothingButALongNameFailsFirst) {
    StringMap noAddress = Element();
    noAddress.erase("address");
    CHotlineTracker().Register("abc", "", 0, noAddress);
    const auto logged = recorder().WithMessage("No address for Hotline tracker, can't register");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, ULog::kLevelCrit);
    EXPECT_TRUE(NothingSent());
    EXPECT_EQ(quortest::TextOf<std::out_of_range>(
                  [&] { CHotlineTracker().Register(std::string(256, 'n'), "", 0, noAddress); }),
              "Server name too long for Hotline");
}

}  // namespace
