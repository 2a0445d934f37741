/*
 * Checks the commands that change a user's download count, upload count and ratio. The admin or
 * the guest runs a line against the chatter's slot ID, and the test then compares the reply and
 * the resulting counter. Value reads that counter from both places it is kept, so a change that
 * reaches only one of them fails. The steps of the main test build on one another and have to stay
 * in order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "commands/CommandManager.h"
#include "services/CreditsManager.h"
#include "services/Userlist.h"
#include "tests/commands/FileUsersTest.h"

namespace {

using quortest::Ran;

// An ID expected to match no connected user, used to aim commands at a missing target.
constexpr std::uint32_t kNoUser = 0x7FFF0004;

// The admin changes the chatter's credits, kept by the account "md5".
class CreditCommandsTest : public quortest::FileUsersTest {
protected:
    std::string Target() const { return ToString(Chatter()); }
    // The account's counter, and the connected user's copy of it.
    std::string Value(const char* name) {
        // Both copies are read at the same moment and must agree before the value is returned, so
        // a caller that compares one number has checked the two.
        const std::string connected = UUserlist::GetAttribute(Chatter(), name);
        EXPECT_EQ(connected, ToString(Counter(Chatter(), name))) << name;
        return connected;
    }
};

// The guest gets the same refusal with no arguments as with a full set, which shows that arguments
// are not looked at before the privilege. The admin passes that check and gets the usage line when
// an argument is missing.
TEST_F(CreditCommandsTest, ThePrivilegeComesBeforeTheUsageLine) {
    const struct {
        std::uint32_t caller;
        const char* line;
        const char* text;
    } cases[] = {
        {Guest(), "refund", "Permission denied, you need privilege: can-set-credits"},
        {Guest(), "givecredits", "Permission denied, you need privilege: can-set-credits"},
        {Guest(), "setratio 1 2", "Permission denied, you need privilege: can-set-credits"},
        {Admin(), "refund 1", "Usage: /refund <slotid> <bytes>"},
        {Admin(), "givecredits", "Usage: /givecredits <slotid> <bytes>"},
        {Admin(), "setratio 1", "Usage: /setratio <slotid> <ratio>"},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(c.caller, c.line);
        EXPECT_EQ(ran.code, -1) << c.line;
        EXPECT_EQ(ran.text, c.text) << c.line;
    }
}

TEST_F(CreditCommandsTest, EachCommandChangesItsCounter) {
    // Starts the download count at 3000 so that refunds have something to take from: 3000 - 1000
    // leaves 2000, and the later refund of 5000 stops at 0. Uploads start at 0 and go to 700, stay
    // there for "abc", which counts as 0, and drop to 500 after -200.
    UCreditsManager::ChargeDownload(Chatter(), 3000);
    const struct {
        std::string line;
        const char* text;
        const char* counter;
        const char* value;
    } steps[] = {
        {"refund " + Target() + " 1000", "Refunded", "bytes-downloaded", "2000"},
        // The credits never add downloads through a refund.
        {"refund " + Target() + " -500 more", "Refunded", "bytes-downloaded", "2000"},
        {"givecredits " + Target() + " 700", "Credited", "bytes-uploaded", "700"},
        {"givecredits " + Target() + " abc", "Credited", "bytes-uploaded", "700"},
        {"givecredits " + Target() + " -200", "Credited", "bytes-uploaded", "500"},
        {"setratio " + Target() + " 3", "Ratio set", "bytes-ratio", "3"},
        {"setratio " + Target() + " 3", "Ratio set", "use-quotas", "1"},
        {"setratio " + Target() + " 0", "Ratio set", "use-quotas", "0"},
        // Nor count below nothing downloaded.
        {"refund " + Target() + " 5000", "Refunded", "bytes-downloaded", "0"},
    };
    for (const auto& step : steps) {
        const Ran ran = Run(Admin(), step.line);
        EXPECT_EQ(ran.code, 0) << step.line;
        EXPECT_EQ(ran.text, step.text) << step.line;
        EXPECT_EQ(Value(step.counter), step.value) << step.line;
    }
    // The row that set the ratio to 0 looked only at "use-quotas", so the ratio itself is checked
    // here.
    EXPECT_EQ(Value("bytes-ratio"), "0");
}

TEST_F(CreditCommandsTest, ASlotOfNoUserFailsThroughTheRegistry) {
    // The targets are an unused ID, zero and a word that is no number. The amount 10 is well
    // formed, so the target alone causes the failure, which is reported with the registry's code
    // and prefix and not with the -1 of a refusal.
    for (const std::string& target : {ToString(kNoUser), std::string("0"), std::string("x")}) {
        for (const char* command : {"refund ", "givecredits ", "setratio "}) {
            const std::string line = command + target + " 10";
            const Ran ran = Run(Admin(), line);
            EXPECT_EQ(ran.code, UCommandManager::kCommandFailed) << line;
            EXPECT_TRUE(HasPrefix(ran.text, "Command failed: ")) << line << ": " << ran.text;
        }
    }
    EXPECT_EQ(Counter(Chatter(), "bytes-downloaded"), 0);
}

}  // namespace
