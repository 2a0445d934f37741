/*
 * Checks the operations by which users are messaged, disconnected, banned or changed, by looking
 * at the messages that reach each slot, the log lines, the stored attributes and the list of
 * banned addresses. Requests go out as slot messages: to the target's slot alone for private
 * messages, disconnects and quits, and to the logged-in slots for broadcasts and changes. A check
 * that fails must do so before anything is logged, sent or banned, so the tests look for silence
 * as carefully as for output. The last test runs these operations against a script hook on the
 * kernel thread, with the users lock held by one of the workers.
 */
#include <gtest/gtest.h>

#include <tcl.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/net/InternetAddress.h"
#include "kernel/xml/XMLSimple.h"
#include "services/ACLManager.h"
#include "services/UserMessages.h"
#include "services/Userlist.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/services/support/KernelLoop.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

using UUserlist::CUser;

// Turns a dotted address into the number the ban functions take, without asking a resolver.
std::uint32_t IP(const char* dotted) { return CInternetAddress(dotted, 0).GetIPNoBlock(); }

std::string Id(std::uint32_t slotID) { return ToString(slotID); }

// Two logged-in users, alice and bob, on slots the test owns; a third
// logged-in slot that is no user sees the broadcasts.
class UserMessagesTest : public quortest::RecordingLogTest {
protected:
    // InsertUser sends no join, so the probes are still empty when a test begins.
    void SetUp() override {
        RecordingLogTest::SetUp();
        UUserlist::InsertUser(alice_.ID(), CUser({{"name", "Alice"}, {"ip", "10.4.0.1"}}, {}));
        UUserlist::InsertUser(bob_.ID(), CUser({{"name", "Bob"}, {"ip", "10.4.0.2"}}, {}));
    }
    // The user list outlives the test, so the entries go before the probes' slots do.
    void TearDown() override {
        UUserlist::EraseUser(alice_.ID());
        UUserlist::EraseUser(bob_.ID());
        RecordingLogTest::TearDown();
    }

    // The lines logged on facility "kernel", each checked to come from "kernel".
    std::vector<std::string> KernelLines() {
        std::vector<std::string> lines;
        for (const quortest::LogRecord& record : recorder().Records()) {
            if (record.facility != ULog::kFacilityKernel) continue;
            EXPECT_EQ(record.source, "kernel") << record.message;
            lines.push_back(record.message);
        }
        return lines;
    }
    // The change isn't announced, so a following ExpectNothingSent() isn't upset by the
    // preparation.
    void SetBobsIP(const std::string& ip) { UUserlist::MergeUserAttributes(bob_.ID(), {{"ip", ip}}, false); }
    // Also empties the three probes, so what one case sent can't be counted in the next.
    void ExpectNothingSent() {
        for (quortest::SlotProbe* probe : {&alice_, &bob_, &watcher_}) EXPECT_TRUE(probe->Take().empty());
    }

    quortest::SlotProbe alice_{UUserlist::kSlotTypeLoggedIn};
    quortest::SlotProbe bob_{UUserlist::kSlotTypeLoggedIn};
    quortest::SlotProbe watcher_{UUserlist::kSlotTypeLoggedIn};
};

// The one message a probe got.
CSlotMessage OnlyMessage(quortest::SlotProbe& probe) {
    const std::vector<CSlotMessage> messages = probe.Take();
    EXPECT_EQ(messages.size(), 1u);
    // EXPECT_EQ records a failure but goes on, so an empty list must not be indexed; a blank
    // message is returned and the caller's own checks fail too.
    return messages.empty() ? CSlotMessage() : messages[0];
}

void ExpectMessage(const CSlotMessage& message, std::uint32_t code, std::uint32_t param, const std::string& data) {
    // Codes are compared as four-character text, so a failure shows readable codes and not
    // numbers.
    EXPECT_EQ(FourCharCodeToString(message.msg), FourCharCodeToString(code));
    EXPECT_EQ(message.param, param);
    EXPECT_EQ(message.data, data);
}

TEST_F(UserMessagesTest, AnUnknownUserFailsBeforeAnythingIsLoggedOrSent) {
    const std::uint32_t a = alice_.ID();
    const std::uint32_t gone = watcher_.ID();  // a slot, but no user
    // The texts name the condition that didn't hold: "Sender does exist" is raised when the sender
    // doesn't. A sender of 0 isn't looked up, so Disconnect(0, gone) gets as far as the check of
    // the target.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { UUserlist::SendPrivateMessage(gone, a, "hi", ""); }, "Sender does exist"},
        {[&] { UUserlist::SendPrivateMessage(a, gone, "hi", ""); }, "Recipient does exist"},
        {[&] { UUserlist::Disconnect(gone, a, "x"); }, "Sender does exist"},
        {[&] { UUserlist::Disconnect(a, gone, "x"); }, "Target does exist"},
        {[&] { UUserlist::Disconnect(0, gone, "x"); }, "Target does exist"},
        {[&] { UUserlist::Ban(gone, a, "x"); }, "Sender does exist"},
        {[&] { UUserlist::Ban(a, gone, "x"); }, "Target does exist"},
        {[&] { UUserlist::SelfQuit(gone, "x"); }, "Target does exist"},
    };
    for (const auto& c : cases) {
        recorder().Clear();
        EXPECT_EQ(quortest::TextOf<UUserlist::no_such_user>(c.first), c.second);
        EXPECT_TRUE(KernelLines().empty()) << c.second;
        // The failed check does leave one line, but at debug level on the user facility, so the
        // kernel facility stays quiet.
        const std::vector<quortest::LogRecord> checks = recorder().WithMessage(c.second);
        ASSERT_EQ(checks.size(), 1u) << c.second;  // the failed check's own line
        EXPECT_EQ(checks[0].facility, ULog::kFacilityUser);
        EXPECT_EQ(checks[0].level, ULog::kLevelDebug);
        ExpectNothingSent();
    }
    EXPECT_FALSE(UACLManager::IsIPBanned(IP("10.4.0.1")));  // the sender's check comes before the ban

    // These go through the attribute merge, so an unknown ID fails there, with that function's
    // text and not with no_such_user.
    const std::vector<std::function<void()>> changes = {
        [&] { UUserlist::SetUserName(gone, "x"); },
        [&] { UUserlist::SetUserIcon(gone, 1); },
        [&] { UUserlist::SetUserProtocol(gone, "x"); },
        [&] { UUserlist::SetUserNameAndIcon(gone, "x", 1); },
    };
    for (const auto& change : changes)
        EXPECT_EQ(quortest::TextOf<std::logic_error>(change), "Can't merge user attributes: no such slot ID");
    ExpectNothingSent();
}

TEST_F(UserMessagesTest, EachOperationLogsItsLine) {
    const std::uint32_t a = alice_.ID();
    const std::uint32_t b = bob_.ID();
    // An empty reason is logged as "(no reason)"; the message sent to the target still carries the
    // empty text.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { UUserlist::SendPrivateMessage(a, b, "hello  there", "q"); },
         "Message sent by " + Id(a) + " to " + Id(b) + ": hello  there"},
        {[&] { UUserlist::BroadcastAdministratorMessage("server going down"); }, "Broadcast message: server going down"},
        {[&] { UUserlist::Disconnect(a, b, "flooding"); }, "User id=" + Id(b) + " has been disconnected: flooding"},
        {[&] { UUserlist::Disconnect(0, b, ""); }, "User id=" + Id(b) + " has been disconnected: (no reason)"},
        {[&] { UUserlist::Ban(a, b, "spam"); }, "User id=" + Id(b) + " has been banned: spam"},
        {[&] { UUserlist::Ban(0, b, ""); }, "User id=" + Id(b) + " has been banned: (no reason)"},
        {[&] { UUserlist::SelfQuit(b, "bye"); }, "User id=" + Id(b) + " has self quit: bye"},
        {[&] { UUserlist::SelfQuit(b, ""); }, "User id=" + Id(b) + " has self quit: (no reason)"},
    };
    for (const auto& c : cases) {
        recorder().Clear();
        c.first();
        // Comparing with a list of one line also proves that the operation logs nothing more on
        // this facility.
        EXPECT_EQ(KernelLines(), (std::vector<std::string>{c.second}));
        const std::vector<quortest::LogRecord> lines = recorder().WithMessage(c.second);
        ASSERT_EQ(lines.size(), 1u);
        // The rfind at position 0 asks whether the line starts with "Message". Private messages do
        // and are logged at debug level; "Broadcast message" doesn't and counts as info, like the
        // rest.
        EXPECT_EQ(lines[0].level, c.second.rfind("Message", 0) == 0 ? ULog::kLevelDebug : ULog::kLevelInfo);
    }
    // The table above bans the address twice, and bans are counted, so it takes two calls to lift
    // them.
    UACLManager::UnbanIP(IP("10.4.0.2"));
    UACLManager::UnbanIP(IP("10.4.0.2"));
}

TEST_F(UserMessagesTest, APrivateMessageReachesTheRecipientAloneWithItsQuote) {
    const std::uint32_t a = alice_.ID();
    const std::uint32_t b = bob_.ID();
    UUserlist::SendPrivateMessage(a, b, "plain", "");
    CSlotMessage message = OnlyMessage(bob_);
    ExpectMessage(message, UUserlist::kMsgPrivate, a, "plain");
    EXPECT_TRUE(message.properties.empty());

    UUserlist::SendPrivateMessage(a, b, "answer", "what you said");
    message = OnlyMessage(bob_);
    ExpectMessage(message, UUserlist::kMsgPrivate, a, "answer");
    // The quote travels as a property, which is left out altogether when the quote is empty, as
    // the first message shows.
    EXPECT_EQ(message.properties, (CSlotMessage::Properties{{"quote", "what you said"}}));
    EXPECT_TRUE(alice_.Take().empty());
    EXPECT_TRUE(watcher_.Take().empty());

    // Sender and recipient may be the same user.
    UUserlist::SendPrivateMessage(a, a, "note to self", "");
    ExpectMessage(OnlyMessage(alice_), UUserlist::kMsgPrivate, a, "note to self");
}

TEST_F(UserMessagesTest, ADeafRecipientRefusesPrivateMessages) {
    const std::uint32_t a = alice_.ID();
    const std::uint32_t b = bob_.ID();
    // The attribute is read as a number, and any value but 0 refuses. The sign and the leading
    // blank don't matter: "-1" and " 7" both refuse.
    for (const char* deaf : {"1", "2", "-1", " 7"}) {
        UUserlist::MergeUserAttributes(b, {{"deaf", deaf}}, false);
        recorder().Clear();
        EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { UUserlist::SendPrivateMessage(a, b, "hi", ""); }),
                  "Target doesn't want to receive private")
            << deaf;
        // The refusal comes before the log line, so a message that wasn't delivered isn't logged
        // as sent.
        EXPECT_TRUE(KernelLines().empty()) << deaf;
        EXPECT_TRUE(bob_.Take().empty()) << deaf;
    }
    // Text that isn't a number reads as 0, so even "yes" leaves the user reachable.
    for (const char* hearing : {"0", "", "yes", "no"}) {
        UUserlist::MergeUserAttributes(b, {{"deaf", hearing}}, false);
        UUserlist::SendPrivateMessage(a, b, "hi", "");
        EXPECT_EQ(bob_.Take().size(), 1u) << '"' << hearing << '"';
    }
    UUserlist::SendPrivateMessage(b, a, "no deaf attribute at all", "");
    EXPECT_EQ(alice_.Take().size(), 1u);
}

TEST_F(UserMessagesTest, ABroadcastReachesLoggedInClientsOnly) {
    // One slot that hasn't logged in yet and one of another type: both exist during the broadcast,
    // and neither may get it.
    quortest::SlotProbe loggingIn(UUserlist::kSlotTypeClient);
    quortest::SlotProbe transfer(MakeFourCharCode("xfer"));
    UUserlist::BroadcastAdministratorMessage("all of you");
    // The watcher is no user yet gets the broadcast, since recipients are chosen by slot type and
    // not from the user list.
    for (quortest::SlotProbe* probe : {&alice_, &bob_, &watcher_}) {
        const CSlotMessage message = OnlyMessage(*probe);
        ExpectMessage(message, UUserlist::kMsgBroadcast, 0, "all of you");
        EXPECT_TRUE(message.properties.empty());
    }
    EXPECT_TRUE(loggingIn.Take().empty());
    EXPECT_TRUE(transfer.Take().empty());
}

TEST_F(UserMessagesTest, DisconnectAndSelfQuitAskTheTargetsConnectionAlone) {
    const std::uint32_t a = alice_.ID();
    const std::uint32_t b = bob_.ID();
    UUserlist::Disconnect(a, b, "go away");
    ExpectMessage(OnlyMessage(bob_), UUserlist::kMsgDisconnect, a, "go away");
    // With no sender the parameter is 0, and the empty reason is sent as it is.
    UUserlist::Disconnect(0, b, "");
    ExpectMessage(OnlyMessage(bob_), UUserlist::kMsgDisconnect, 0, "");
    // A self quit has a code of its own and names no sender, so its parameter is 0 although the
    // target is b.
    UUserlist::SelfQuit(b, "asked to");
    ExpectMessage(OnlyMessage(bob_), UUserlist::kMsgSelfQuit, 0, "asked to");
    EXPECT_TRUE(alice_.Take().empty());
    EXPECT_TRUE(watcher_.Take().empty());
    EXPECT_TRUE(UUserlist::Exists(b));  // the peer ends the connection, not the operation
}

TEST_F(UserMessagesTest, ABanRecordsTheAddressAndDisconnects) {
    const std::uint32_t a = alice_.ID();
    const std::uint32_t b = bob_.ID();
    const std::uint32_t ip = IP("10.4.0.2");
    // Bans outlive a test. One left over from another would upset the counting below, so the test
    // stops here if there is one.
    ASSERT_FALSE(UACLManager::IsIPBanned(ip));
    UUserlist::Ban(a, b, "spam");
    EXPECT_TRUE(UACLManager::IsIPBanned(ip));
    ExpectMessage(OnlyMessage(bob_), UUserlist::kMsgDisconnect, a, "spam");

    // Banned twice, the address stays banned until it is unbanned twice.
    UUserlist::Ban(0, b, "");
    ExpectMessage(OnlyMessage(bob_), UUserlist::kMsgDisconnect, 0, "");
    // Two bans less one unban leaves one, so the address is still banned; the second unban takes
    // the count to 0.
    UACLManager::UnbanIP(ip);
    EXPECT_TRUE(UACLManager::IsIPBanned(ip));
    UACLManager::UnbanIP(ip);
    EXPECT_FALSE(UACLManager::IsIPBanned(ip));
    EXPECT_FALSE(UACLManager::IsIPBanned(IP("10.4.0.1")));
}

// An address that can't be banned fails the ban first: nothing is banned,
// logged or sent, and the user stays connected.
TEST_F(UserMessagesTest, ABanThatCannotTakeTheAddressFailsBeforeAnythingIsDone) {
    const std::uint32_t a = alice_.ID();
    const std::uint32_t b = bob_.ID();
    const std::string unknownIP = "IP is not known and resolver is not given permission to block right now";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", unknownIP},
        {"bob.example.com", unknownIP},
        {"not an address", unknownIP},
        {"255.255.255.255", "Couldn't resolve IP"},
    };
    for (const auto& c : cases) {
        SetBobsIP(c.first);
        recorder().Clear();
        EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { UUserlist::Ban(a, b, "spam"); }), c.second) << c.first;
        ExpectNothingSent();
        EXPECT_TRUE(KernelLines().empty()) << c.first;
    }
    EXPECT_FALSE(UACLManager::IsIPBanned(0xFFFFFFFF));
    EXPECT_FALSE(UACLManager::IsIPBanned(IP("10.4.0.2")));

    // The tests above only set "ip" to other values. To have a user without the key, the entry is
    // erased and made again.
    UUserlist::EraseUser(b);
    UUserlist::InsertUser(b, CUser({{"name", "Bob"}}, {}));  // no "ip" at all
    EXPECT_EQ(quortest::TextOf<std::runtime_error>([&] { UUserlist::Ban(0, b, ""); }), unknownIP);
    ExpectNothingSent();
    EXPECT_TRUE(UUserlist::Exists(b));
}

TEST_F(UserMessagesTest, ChangesAreMergedAndAnnouncedOnceToEveryLoggedInSlot) {
    const std::uint32_t b = bob_.ID();
    struct Case {
        const char* label;
        std::function<void()> change;
        StringMap changed;
    };
    // The icon cases cover both ends of the signed 16-bit range, -32768 and 32767. The last case
    // changes two attributes in one call and must still send a single message.
    const std::vector<Case> cases = {
        {"name", [&] { UUserlist::SetUserName(b, "Robert Smith"); }, {{"name", "Robert Smith"}}},
        {"icon", [&] { UUserlist::SetUserIcon(b, -1); }, {{"icon", "-1"}}},
        {"highest icon", [&] { UUserlist::SetUserIcon(b, 32767); }, {{"icon", "32767"}}},
        {"protocol", [&] { UUserlist::SetUserProtocol(b, "telnet"); }, {{"protocol", "telnet"}}},
        {"name and icon", [&] { UUserlist::SetUserNameAndIcon(b, "Bobby", -32768); },
         {{"name", "Bobby"}, {"icon", "-32768"}}},
    };
    quortest::SlotProbe loggingIn(UUserlist::kSlotTypeClient);
    for (const Case& c : cases) {
        // Taken before the change, so keys that aren't touched, such as "ip", must come through
        // with their old values.
        StringMap expected = UUserlist::GetAttributes(b);
        for (const auto& entry : c.changed) expected[entry.first] = entry.second;
        c.change();
        EXPECT_EQ(UUserlist::GetAttributes(b), expected) << c.label;
        for (quortest::SlotProbe* probe : {&alice_, &bob_, &watcher_}) {
            const CSlotMessage message = OnlyMessage(*probe);
            // The message carries the user's whole description after the merge, not just the
            // changed pairs.
            ExpectMessage(message, UUserlist::kMsgChange, b, UUserlist::GetUser(b).Describe());
            EXPECT_TRUE(message.properties.empty());
        }
    }
    EXPECT_TRUE(loggingIn.Take().empty());
}

int UserCountCommand(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    // GetUserNames() takes the users lock, which is the point of this command. The interpreter
    // takes over the new Tcl object, so it isn't freed here.
    Tcl_SetObjResult(interp, Tcl_NewIntObj(static_cast<int>(UUserlist::GetUserNames().size())));
    return TCL_OK;
}

// An access list's hook runs on the kernel thread and takes the users lock,
// as the scripts' user-list commands do, while one thread waits for it and
// others message, kick and ban users, some of them holding the users lock.
TEST_F(UserMessagesTest, ScriptHooksOnTheKernelThreadDoNotDeadlockWithModeration) {
    // Must come before the interpreter is used, so that the script commands and the hook belong to
    // this thread.
    quortest::BecomeKernelThread();
    Tcl_CreateObjCommand(UKernel::GetInterp().GetInterp(), "usercount", &UserCountCommand, nullptr, nullptr);
    UKernel::GetInterp().Eval("proc aclhook {peer} { usercount; return allow }");
    CXMLSimple::Entries configuration;
    // Ties the list "hooked" to the script procedure, so a query of that list runs aclhook, which
    // counts the users before it allows the peer.
    configuration.emplace("vek-acl", CXML::Attributes{{"name", "hooked"}, {"onquery", "aclhook"}});
    UACLManager::Reload(configuration);

    constexpr int kRounds = 100;
    const std::uint32_t a = alice_.ID();
    const std::uint32_t b = bob_.ID();
    // This thread serves the kernel loop while the three workers run. If an operation waited for
    // the kernel thread with the users lock held, the hook would wait for that lock in turn and
    // neither could go on; the test would then hang and not fail an expectation.
    quortest::RunWithKernelLoop({
        [] {
            for (int i = 0; i < kRounds; ++i)
                UACLManager::CheckACL("hooked", CInternetAddress(IP("10.4.0.9"), 1), 1, nullptr);
        },
        [a, b] {
            for (int i = 0; i < kRounds; ++i) {
                // Held across the three calls, so none of them may wait for the kernel thread.
                CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
                UUserlist::SendPrivateMessage(a, b, "hi", "");
                UUserlist::Ban(a, b, "");
                UUserlist::SelfQuit(b, "");
            }
        },
        [a, b] {
            for (int i = 0; i < kRounds; ++i) {
                UUserlist::Disconnect(0, a, "");
                UUserlist::SetUserNameAndIcon(b, "Bob", static_cast<std::int16_t>(i));
                UUserlist::BroadcastAdministratorMessage("tick");
            }
        },
    });
    // Drops the hooked list, so no later query runs the script procedure.
    UACLManager::Reload({});
    // The second worker banned the address once a round, so 100 unbans are needed to clear it.
    for (int i = 0; i < kRounds; ++i) UACLManager::UnbanIP(IP("10.4.0.2"));
    EXPECT_FALSE(UACLManager::IsIPBanned(IP("10.4.0.2")));
    // Bob gets five messages a round: private, disconnect by the ban and self quit from the second
    // worker, change and broadcast from the third. That makes 500 in all; the Disconnect in the
    // third worker goes to alice.
    EXPECT_EQ(bob_.Take().size(), 5u * kRounds);
}

}  // namespace
