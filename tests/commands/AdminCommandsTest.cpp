/*
 * Runs the general and administrative commands as typed lines and checks the return code, the
 * reply and what the command sends on: messages in users' slots, reload requests and log records.
 * The users, their slots and Run come from CommandUsersTest, with no set-up added here. A test
 * first shapes a user through UUserlist, empties the queues where leftovers would count, then runs
 * its lines. The last test removes the command bindings altogether and binds a single command of
 * its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "commands/AdminCommands.h"
#include "commands/Command.h"
#include "commands/CommandManager.h"
#include "ns/FormatSize.h"
#include "ns/transfer/FileTransferPeerManager.h"
#include "services/UserMessages.h"
#include "services/Userlist.h"
#include "tests/commands/CommandUsersTest.h"

namespace {

using quortest::Ran;

// A well-formed id that none of the test's users has, to tell an unknown user apart from text that
// is no number.
constexpr std::uint32_t kNoUser = 0x7FFF0004;

std::string Id(std::uint32_t id) { return ToString(id); }

// Puts a newline between the lines and none at the end: "a" and "b" give "a\nb". The first line
// must not be empty, as the newline is added only once there is text.
std::string Lines(const StringVector& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

using AdminCommandsTest = quortest::CommandUsersTest;

TEST_F(AdminCommandsTest, EachNameRunsItsClassAndAliasesShareOneObject) {
    struct Row {
        std::vector<const char*> names;
        // A reference, because std::type_info can't be copied.
        const std::type_info& type;
        const char* category;
    };
    const Row rows[] = {
        {{"quit"}, typeid(KernelCommands::CmdQuit), "general"},
        {{"reload"}, typeid(KernelCommands::CmdReload), "admin"},
        {{"whois", "wi"}, typeid(KernelCommands::CmdGetUserInfo), "general"},
        {{"users", "u"}, typeid(KernelCommands::CmdGetUserList), "general"},
        {{"kick", "k"}, typeid(KernelCommands::CmdDisconnect), "general"},
        {{"help"}, typeid(KernelCommands::CmdHelp), "general"},
        {{"commands"}, typeid(KernelCommands::CmdCommands), "general"},
    };
    for (const Row& row : rows) {
        const Cmd::CCommand* const first = UCommandManager::GetCommand(row.names.front());
        EXPECT_EQ(typeid(*first), row.type) << row.names.front();
        EXPECT_EQ(first->GetCategory(), row.category) << row.names.front();
        // Compares the pointers: an alias has to lead to the same object, not just to one of the
        // same class.
        for (const char* name : row.names) EXPECT_EQ(UCommandManager::GetCommand(name), first) << name;
    }
}

TEST_F(AdminCommandsTest, WhoisReportsEveryAttributeAndTheIPOnlyToThoseAllowed) {
    // The values are picked for their edges: the icon "12x" is cut to 12, the negative ratio is
    // shown as it is, and the missing count of uploaded bytes is reported as 0.
    UUserlist::MergeUserAttributes(Guest(), {{"icon", "12x"}, {"login", "gl"}, {"protocol", "hotline"},
                                             {"account-name", "Guest"}, {"account-class", "guests"},
                                             {"use-quotas", "1"}, {"bytes-downloaded", "2048"},
                                             {"bytes-ratio", "-3"}, {"ip", "10.0.0.1"}},
                                   false);
    const StringVector report = {"Name on server: user1",
                                 "Icon: 12",
                                 "Login: gl",
                                 "Protocol: hotline",
                                 "Name of account: Guest",
                                 "Account class: guests",
                                 "Subject to quota: yes",
                                 "Bytes downloaded: " + UNS::FormatSize(2048),
                                 "Bytes uploaded: " + UNS::FormatSize(0),
                                 "UL/DL ratio: 1/-3"};
    const std::string transfers = UFileTransferPeerManager::GetTransfersDescription(Guest());
    // Both expected replies grow from one report, so they differ in the address line alone, which
    // stands before the transfers.
    StringVector withIP = report;
    withIP.push_back("IP: 10.0.0.1");
    withIP.push_back(transfers);
    StringVector withoutIP = report;
    withoutIP.push_back(transfers);

    // The chatter may look at others but not see their address: the line is left out without a
    // word, and the command still succeeds.
    const struct {
        std::uint32_t caller;
        std::string line;
        std::string text;
    } cases[] = {
        {Guest(), "whois", Lines(withIP)},  // oneself: no privilege needed
        {Guest(), "wi " + Id(Guest()), Lines(withIP)},
        {Admin(), "whois " + Id(Guest()), Lines(withIP)},
        {Chatter(), "whois " + Id(Guest()), Lines(withoutIP)},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(c.caller, c.line);
        EXPECT_EQ(ran.code, 0) << c.line;
        EXPECT_EQ(ran.text, c.text) << c.line;
    }
}

TEST_F(AdminCommandsTest, WhoisRefusesWithoutThePrivilegeAndFailsOnNoUser) {
    // An id without a user and text that is no id get the same answer. The guest is refused here
    // although asking about oneself needs no privilege.
    const struct {
        std::uint32_t caller;
        std::string line;
        const char* text;
    } cases[] = {
        {Guest(), "whois " + Id(Admin()), "Permission denied, you need privilege: get-user-info"},
        {Chatter(), "whois " + Id(kNoUser), "Couldn't get user info"},
        {Chatter(), "whois x", "Couldn't get user info"},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(c.caller, c.line);
        EXPECT_EQ(ran.code, -1) << c.line;
        EXPECT_EQ(ran.text, c.text) << c.line;
    }
}

TEST_F(AdminCommandsTest, WhoisShowsTheQuotaOnlyForTheNumberOne) {
    for (const auto& quota : {std::pair<const char*, const char*>{"1", "yes"}, {"0", "no"}, {"", "no"}, {"yes", "no"}}) {
        UUserlist::MergeUserAttributes(Guest(), {{"use-quotas", quota.first}}, false);
        const Ran ran = Run(Guest(), "whois");
        // The newlines on both sides make this match the whole line, so "no" can't be found as the
        // start of a longer value.
        EXPECT_NE(ran.text.find(std::string("\nSubject to quota: ") + quota.second + "\n"), std::string::npos)
            << quota.first;
    }
}

TEST_F(AdminCommandsTest, UsersListsTheVisibleUsersInSlotOrder) {
    // "yes" hides the chatter, even from the list it asks for itself. The guest's "Yes" doesn't
    // count, as the value is compared with its case.
    UUserlist::SetUserPrivilegesAndMergeAttributes(Chatter(), {{"invisible", "yes"}}, {});
    UUserlist::SetUserPrivilegesAndMergeAttributes(Guest(), {{"invisible", "Yes"}}, {});
    const Ran ran = Run(Chatter(), "u");
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.text, Lines({"[" + Id(Admin()) + "] user0", "[" + Id(Guest()) + "] user1"}));
}

TEST_F(AdminCommandsTest, KickDisconnectsWithTheRestOfTheLineAsReason) {
    // Without a target the command does nothing and still succeeds.
    const Ran silent = Run(Admin(), "kick");
    EXPECT_EQ(silent.code, 0);
    EXPECT_EQ(silent.text, "");

    ASSERT_EQ(Run(Admin(), "kick " + Id(Guest())).code, 0);
    ASSERT_EQ(Run(Admin(), "k " + Id(Guest()) + "  too  \"loud\" ").code, 0);
    const std::vector<CSlotMessage> got = Slot(1).Take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].msg, UUserlist::kMsgDisconnect);
    EXPECT_EQ(got[0].param, Admin());
    EXPECT_EQ(got[0].data, "");
    // The blanks before the reason are dropped. Everything after that stays as typed: the double
    // blank, the quotes and the blank at the end.
    EXPECT_EQ(got[1].data, "too  \"loud\" ");
    // The message to the kicked user carries an empty reason; the words "(no reason)" appear in
    // the log only.
    EXPECT_EQ(recorder().WithMessage("User id=" + Id(Guest()) + " has been disconnected: (no reason)").size(), 1u);
}

TEST_F(AdminCommandsTest, KickRefusesWithoutThePrivilegeAProtectedTargetAndNoUser) {
    UUserlist::SetUserPrivilegesAndMergeAttributes(Chatter(), {{"cannot-be-kicked", "yes"}}, {});
    // Clears what came before, so that the check at the end sees messages of the refused kicks
    // alone.
    TakeAll();
    const struct {
        std::uint32_t caller;
        std::string line;
        const char* text;
    } cases[] = {
        {Guest(), "kick " + Id(Admin()), "Permission denied, you need privilege: kick-users"},
        {Admin(), "kick " + Id(Chatter()), "Permission denied, target has privilege: cannot-be-kicked"},
        {Admin(), "kick " + Id(kNoUser) + " go", "No such user"},
        {Admin(), "kick nobody", "No such user"},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(c.caller, c.line);
        EXPECT_EQ(ran.code, -1) << c.line;
        EXPECT_EQ(ran.text, c.text) << c.line;
    }
    EXPECT_TRUE(TakeAll().empty());
}

TEST_F(AdminCommandsTest, QuitTellsTheCallersConnectionWithTheArgumentString) {
    // Sent by the guest, as quitting needs no privilege. The message goes to the caller's own
    // slot, with inner and trailing blanks kept.
    const Ran ran = Run(Guest(), "quit  see  you ");
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.text, "");
    const std::vector<CSlotMessage> got = Slot(1).Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, UUserlist::kMsgSelfQuit);
    EXPECT_EQ(got[0].data, "see  you ");
}

TEST_F(AdminCommandsTest, ReloadRequestsThePatternOrEverything) {
    TakeReloadRequests();
    const Ran refused = Run(Guest(), "reload");
    EXPECT_EQ(refused.code, -1);
    EXPECT_EQ(refused.text, "Permission denied, you need privilege: reload");
    EXPECT_TRUE(TakeReloadRequests().empty());

    // Only the first word is the pattern; "more" is ignored.
    EXPECT_EQ(Run(Admin(), "reload account more").code, 0);
    EXPECT_EQ(TakeReloadRequests(), (StringVector{"account"}));
    const Ran all = Run(Admin(), "reload");
    EXPECT_EQ(all.code, 0);
    EXPECT_EQ(all.text, "");
    // With no pattern given, "*" is requested.
    EXPECT_EQ(TakeReloadRequests(), (StringVector{"*"}));
}

TEST_F(AdminCommandsTest, HelpWritesItsOneLine) {
    const Ran ran = Run(Guest(), "help");
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.text, "Go check the web site for help or type /commands to get a list of the available commands");
}

TEST_F(AdminCommandsTest, CommandsCountsTheNamesThenListsThem) {
    const std::vector<std::string> names = UCommandManager::GetNames();
    StringVector expected = {ToString(names.size()) + " commands"};
    expected.insert(expected.end(), names.begin(), names.end());
    EXPECT_EQ(Run(Guest(), "commands").text, Lines(expected));

    // Held by the test itself, so it can still be run once UnbindAll has emptied the manager.
    const CSharedPtr<KernelCommands::CmdCommands> command(new KernelCommands::CmdCommands("general"));
    UCommandManager::UnbindAll();
    Cmd::CCommand::Input input("commands");
    Cmd::CCommand::StringOutput none("\n");
    // Called directly, since with nothing bound the name would no longer lead to a command.
    EXPECT_EQ(command->Run(Guest(), input, none), 0);
    EXPECT_EQ(none.GetText(), "0 commands");

    UCommandManager::Bind("commands", command.Get());
    // Exactly one name takes the singular, while 0 above takes the plural.
    EXPECT_EQ(Run(Guest(), "commands").text, "1 command\ncommands");
}

}  // namespace
