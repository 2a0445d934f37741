/*
 * Runs the messaging and chat commands as several users and checks the code and text of each run,
 * the messages that reach the users' slots, and what is left in the chat manager and the user
 * list. Most tests drain the slots after their setup, so that later counts cover only what the
 * commands sent. The last two tests install bindings that call Tcl through the kernel and talk
 * from several threads at once, so that a command waiting for the kernel thread meets others that
 * need the users lock or the command registry.
 */
#include <gtest/gtest.h>

#include <tcl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "commands/Command.h"
#include "commands/CommandManager.h"
#include "commands/MessagingCommands.h"
#include "kernel/core/Kernel.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/text/WordLists.h"
#include "services/Chat.h"
#include "services/ChatManager.h"
#include "services/EventBindings.h"
#include "services/UserMessages.h"
#include "services/Userlist.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/services/support/BindingsProbe.h"
#include "tests/services/support/KernelLoop.h"
#include "tests/commands/CommandUsersTest.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/support/LogRecorder.h"

namespace {

using quortest::Ran;
using quortest::SlotProbe;
using IDs = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint32_t>;

// An ID with no connected user behind it: commands aimed at it, or run as it, have to fail.
constexpr std::uint32_t kNoUser = 0x7FFF0003;

std::string Id(std::uint32_t id) { return ToString(id); }

// Builds the data expected in a chat message, a list of two elements. FormatList does the quoting,
// so texts with spaces, quotes or nothing in them compare in the same form as the sent ones.
std::string Pair(const std::string& first, const std::string& second) {
    std::string list;
    FormatList({first, second}, list);
    return list;
}

class MessagingCommandsTest : public quortest::CommandUsersTest {};

TEST_F(MessagingCommandsTest, EachNameRunsItsClassAndAliasesShareOneObject) {
    struct Row {
        std::vector<const char*> names;
        // A type_info can't be copied, so the row refers to it; the object that typeid names lives
        // until the program ends.
        const std::type_info& type;
        const char* category;
    };
    const Row rows[] = {
        {{"msg", "m"}, typeid(KernelCommands::CmdMsg), "general"},
        {{"bcast"}, typeid(KernelCommands::CmdBcast), "admin"},
        {{"name", "nick"}, typeid(KernelCommands::CmdNick), "general"},
        {{"icon"}, typeid(KernelCommands::CmdIcon), "general"},
        {{"say"}, typeid(KernelCommands::CmdSay), "general"},
        {{"me"}, typeid(KernelCommands::CmdMe), "general"},
        {{"chat"}, typeid(KernelCommands::CmdChat), "general"},
        {{"invite", "i"}, typeid(KernelCommands::CmdInvite), "general"},
        {{"join", "j"}, typeid(KernelCommands::CmdJoin), "general"},
        {{"leave", "l"}, typeid(KernelCommands::CmdPart), "general"},
        {{"subject"}, typeid(KernelCommands::CmdSubject), "general"},
    };
    UCommandManager::Reload();  // twice: the first set goes, nothing stacks
    // The table holds a list of commands for each name. A list of one shows that the second Reload
    // replaced the first set.
    const UCommandManager::CCommandTable table = UCommandManager::GetCommands();
    for (const Row& row : rows) {
        const Cmd::CCommand* const first = UCommandManager::GetCommand(row.names.front());
        // typeid looks through the base pointer at the object's real class. For a null pointer it
        // throws std::bad_typeid, which fails the test instead of crashing it.
        EXPECT_EQ(typeid(*first), row.type) << row.names.front();
        EXPECT_EQ(first->GetCategory(), row.category) << row.names.front();
        for (const char* name : row.names) {
            // Compares addresses, not classes: "m" has to give the very object that "msg" gives.
            EXPECT_EQ(UCommandManager::GetCommand(name), first) << name;
            EXPECT_EQ(table.at(name).size(), 1u) << name;
        }
    }
}

TEST_F(MessagingCommandsTest, AUserWithoutThePrivilegeIsRefusedAndNothingIsSent) {
    // The guest is made a member of chat 0 first, so the refusals below can't come from not being
    // in the chat.
    UChatManager::AddUser(0, Guest());
    TakeAll();
    const std::string subject = UChatManager::GetSubject(0);
    // The privilege that msg needs depends on its target: a user ID asks for send-private, a "#"
    // for send-chat. "chat" and "subject" without arguments are refused as well, so the privilege
    // is tested before the usage line is written.
    const struct {
        std::string line;
        const char* privilege;
    } cases[] = {
        {"msg " + Id(Admin()) + " hi", "send-private"},
        {"m #0 hi", "send-chat"},
        {"msg # hi", "send-chat"},
        {"bcast hello all", "send-broadcast"},
        {"say hi", "send-chat"},
        {"me waves", "send-chat"},
        {"chat " + Id(Admin()), "create-chat"},
        {"chat", "create-chat"},
        {"subject 0 new", "send-chat"},
        {"subject", "send-chat"},
        {"nick Bob", "use-any-name"},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(Guest(), c.line);
        EXPECT_EQ(ran.code, -1) << c.line;
        EXPECT_EQ(ran.text, std::string("Permission denied, you need privilege: ") + c.privilege) << c.line;
    }
    EXPECT_TRUE(TakeAll().empty());
    // A refused "chat" must not leave a new room behind; only the public chat is there.
    EXPECT_EQ(UChatManager::GetChatIDs(), (IDs{0}));
    EXPECT_EQ(UUserlist::GetAttribute(Guest(), "name"), "user1");
    EXPECT_EQ(UChatManager::GetSubject(0), subject);
}

TEST_F(MessagingCommandsTest, TooFewWordsDoNothingOrWriteTheUsageLine) {
    // Both outcomes count as success, code 0: msg, nick, name and icon stay silent, the room
    // commands write their usage. An ID without a text is still too few words for msg, and
    // trailing spaces don't count as a name.
    const struct {
        std::string line;
        const char* text;
    } cases[] = {
        {"msg", ""},
        {"msg " + Id(Guest()), ""},
        {"nick", ""},
        {"name   ", ""},
        {"icon", ""},
        {"chat", "Usage: /chat <slotid>"},
        {"invite", "Usage: /invite <chanid> <who>"},
        {"i 1", "Usage: /invite <chanid> <who>"},
        {"join", "Usage: /join <chanid>"},
        {"leave", "Usage: /leave <chanid> <reason>"},
        {"subject", "Usage: /subject <chanid> <subject>"},
    };
    for (const auto& c : cases) {
        // The admin holds every privilege that a command tests first.
        const Ran ran = Run(Admin(), c.line);
        EXPECT_EQ(ran.code, 0) << c.line;
        EXPECT_EQ(ran.text, c.text) << c.line;
    }
    EXPECT_TRUE(TakeAll().empty());
    EXPECT_EQ(UChatManager::GetChatIDs(), (IDs{0}));
    EXPECT_EQ(UUserlist::GetAttribute(Admin(), "name"), "user0");
    EXPECT_EQ(UUserlist::GetAttribute(Admin(), "icon"), "");
}

TEST_F(MessagingCommandsTest, APrivateMessageCarriesTheRestOfTheLineAsTyped) {
    // The spaces between the ID and the text are dropped. The quotes, the double space, the
    // backslash and the trailing space have to arrive unchanged.
    const Ran ran = Run(Admin(), "msg " + Id(Guest()) + "   \"hello  world\" \\t x ");
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.text, "");
    const std::vector<CSlotMessage> got = Slot(1).Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, UUserlist::kMsgPrivate);
    EXPECT_EQ(got[0].param, Admin());
    EXPECT_EQ(got[0].data, "\"hello  world\" \\t x ");
    EXPECT_TRUE(got[0].properties.empty()) << "no quote";
    // Slot 1 was emptied above, so this covers the others: the sender gets no copy.
    EXPECT_TRUE(TakeAll().empty());
}

TEST_F(MessagingCommandsTest, APrivateMessageToNoConnectedUserOrADeafOneFails) {
    // A name is no target, even where a number without a user behind it fails in the same way.
    for (const std::string& target : {std::string("bob"), Id(kNoUser), std::string("0")}) {
        const Ran ran = Run(Admin(), "msg " + target + " hi");
        EXPECT_EQ(ran.code, -1) << target;
        EXPECT_EQ(ran.text, "No such user") << target;
    }
    UUserlist::MergeUserAttributes(Guest(), {{UUserlist::kDeaf, "1"}}, false);
    // This refusal has another code and the "Command failed: " prefix, where the unknown targets
    // above give -1 and a plain line.
    const Ran deaf = Run(Admin(), "msg " + Id(Guest()) + " hi");
    EXPECT_EQ(deaf.code, UCommandManager::kCommandFailed);
    EXPECT_EQ(deaf.text, "Command failed: Target doesn't want to receive private");
    EXPECT_TRUE(TakeAll().empty());
}

TEST_F(MessagingCommandsTest, AHashTargetSpeaksInAChatWithSendChatAlone) {
    UChatManager::AddUser(0, Chatter());
    UChatManager::AddUser(0, Guest());
    TakeAll();
    // "#" without a number and "#x" both end up in chat 0, just as "#0" does.
    for (const char* target : {"#0", "#", "#x"}) {
        const Ran ran = Run(Chatter(), std::string("msg ") + target + " to  all ");
        EXPECT_EQ(ran.code, 0) << target;
        EXPECT_EQ(ran.text, "") << target;
        // The guest and the chatter are the members, so the speaker hears its own line too.
        for (int member : {1, 2}) {
            const std::vector<CSlotMessage> got = Slot(member).Take();
            ASSERT_EQ(got.size(), 1u) << target;
            EXPECT_EQ(got[0].msg, kMsgChat);
            EXPECT_EQ(got[0].param, 0u);
            EXPECT_EQ(got[0].data, Pair(Id(Chatter()), "to  all "));
            EXPECT_EQ(got[0].properties.at("emote"), "0");
        }
    }
    // A number that is well formed but names no chat fails; it doesn't fall back to chat 0.
    const Ran ran = Run(Chatter(), "msg #4242 hi");
    EXPECT_EQ(ran.code, UCommandManager::kCommandFailed);
    EXPECT_EQ(ran.text, "Command failed: No such chat #4242");
    // Slot 0 hasn't been drained since the setup, so this also shows that the admin, who isn't in
    // the chat, heard none of the three lines.
    EXPECT_TRUE(TakeAll().empty());
}

TEST_F(MessagingCommandsTest, SayAndMeSpeakTheArgumentStringInThePublicChat) {
    UChatManager::AddUser(0, Chatter());
    TakeAll();
    // A bare "say" sends an empty line and no usage text. Leading spaces go, while quotes and
    // inner and trailing spaces stay.
    const struct {
        const char* line;
        const char* text;
        const char* emote;
    } cases[] = {
        {"say", "", "0"},
        {"say  \"hi\"  there ", "\"hi\"  there ", "0"},
        {"me waves", "waves", "1"},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(Chatter(), c.line);
        EXPECT_EQ(ran.code, 0) << c.line;
        EXPECT_EQ(ran.text, "") << c.line;
        const std::vector<CSlotMessage> got = Slot(2).Take();
        ASSERT_EQ(got.size(), 1u) << c.line;
        EXPECT_EQ(got[0].data, Pair(Id(Chatter()), c.text)) << c.line;
        // The data has the same form for both commands; only this property tells "me" from "say".
        EXPECT_EQ(got[0].properties.at("emote"), c.emote) << c.line;
    }
    // Not in the chat, or not a user at all: the chat service refuses.
    for (const std::uint32_t speaker : {Admin(), kNoUser}) {
        for (const char* line : {"say hi", "me hi"}) {
            const Ran ran = Run(speaker, line);
            // say and me give -1 and a line of their own, where msg to a missing chat gives
            // kCommandFailed and names the chat.
            EXPECT_EQ(ran.code, -1) << line;
            EXPECT_EQ(ran.text, "Couldn't send text to chat") << line;
        }
    }
    // The chatter is still a member and would have received a line that got through.
    EXPECT_TRUE(TakeAll().empty());
}

TEST_F(MessagingCommandsTest, ChatOpensARoomAndInvitesTheUserAndTheRoomCommandsWork) {
    // Fixes the ID of the next chat at 20, so that the command lines below can name it.
    UChatManager::SetCounterForTesting(20);
    ASSERT_EQ(Run(Admin(), "chat " + Id(Guest())).code, 0);
    // The one who opens the room is a member at once; the other user is only invited until it
    // joins.
    EXPECT_EQ(UChatManager::GetUsers(20), (CChat::CMembers{Admin()}));
    EXPECT_EQ(UChatManager::GetInvitedUsers(20), (CChat::CMembers{Guest()}));
    const std::vector<CSlotMessage> invitation = Slot(1).Take();
    ASSERT_EQ(invitation.size(), 1u);
    EXPECT_EQ(invitation[0].msg, kMsgChatInvite);
    EXPECT_EQ(invitation[0].param, 20u);

    EXPECT_EQ(Run(Admin(), "i 20 " + Id(Chatter())).code, 0);
    EXPECT_EQ(UChatManager::GetInvitedUsers(20), (CChat::CMembers{Guest(), Chatter()}));
    EXPECT_EQ(Run(Guest(), "j 20").code, 0);
    EXPECT_EQ(UChatManager::GetUsers(20), (CChat::CMembers{Admin(), Guest()}));

    ASSERT_EQ(Run(Admin(), "subject 20 new  topic ").code, 0);
    EXPECT_EQ(UChatManager::GetSubject(20), "new  topic ");
    // With a chat ID but no text, the command clears the subject. Only a line without the ID gets
    // the usage text.
    ASSERT_EQ(Run(Admin(), "subject 20").code, 0);
    EXPECT_EQ(UChatManager::GetSubject(20), "");

    // Drops the notices of the joins and subjects, so that slot 0 holds just the two departures.
    TakeAll();
    ASSERT_EQ(Run(Guest(), "l 20 gone  for now").code, 0);
    ASSERT_EQ(Run(Admin(), "leave 20").code, 0);
    const std::vector<CSlotMessage> parts = Slot(0).Take();
    // The admin is told of the guest's leaving and also of its own, though it was the last member.
    // Without a reason the second element is empty, not left out.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].data, Pair(Id(Guest()), "gone  for now"));
    EXPECT_EQ(parts[1].data, Pair(Id(Admin()), ""));
    EXPECT_EQ(UChatManager::GetChatIDs(), (IDs{0})) << "the last member took the chat";
}

TEST_F(MessagingCommandsTest, TheRoomCommandsWriteTheirOwnFailureLineForAnyRefusal) {
    // The next chat gets ID 30, which the rows below rely on.
    UChatManager::SetCounterForTesting(30);
    // The chat is made before the invitation, and stays.
    const Ran uninvitable = Run(Admin(), "chat " + Id(kNoUser));
    EXPECT_EQ(uninvitable.code, -1);
    EXPECT_EQ(uninvitable.text, "Couldn't invite user to chat");
    EXPECT_EQ(UChatManager::GetUsers(30), (CChat::CMembers{Admin()}));

    // The causes differ (no member, no such chat, no invitation), but the text depends on the
    // command alone: "leave" gives the same line for chat 30, which the guest isn't in, and for
    // chat 4242, which doesn't exist.
    const struct {
        std::uint32_t user;
        std::string line;
        const char* text;
    } cases[] = {
        {Guest(), "invite 30 " + Id(Chatter()), "Couldn't invite user to chat"},  // not a member
        {Admin(), "invite 4242 " + Id(Chatter()), "Couldn't invite user to chat"},
        {Guest(), "join 30", "Couldn't join chat"},  // never invited
        {Guest(), "join x", "Couldn't join chat"},   // chat 0 invites nobody
        {Guest(), "leave 30 bye", "Couldn't leave chat"},
        {Guest(), "leave 4242", "Couldn't leave chat"},
        {Chatter(), "subject 30 mine", "Couldn't set subject of chat"},
        {Admin(), "subject 4242 x", "Couldn't set subject of chat"},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(c.user, c.line);
        EXPECT_EQ(ran.code, -1) << c.line;
        EXPECT_EQ(ran.text, c.text) << c.line;
    }
    // None of the refused commands changed the room: the admin is still its only member and the
    // subject is still empty.
    EXPECT_EQ(UChatManager::GetUsers(30), (CChat::CMembers{Admin()}));
    EXPECT_EQ(UChatManager::GetSubject(30), "");
}

TEST_F(MessagingCommandsTest, NickTakesTheArgumentStringAndIconItsLeadingNumber) {
    ASSERT_EQ(Run(Admin(), "nick \"Al  Ice\" ").code, 0);
    // The quotes are part of the name, not marks around a word, and the trailing space stays as
    // well.
    EXPECT_EQ(UUserlist::GetAttribute(Admin(), "name"), "\"Al  Ice\" ");
    EXPECT_EQ(quortest::CodesOf(Slot(1).Take()), (Codes{UUserlist::kMsgChange}));

    // Only the first element spells out its type; the others are converted to it, as a braced list
    // alone can't tell the compiler one. Text after the number is ignored, text without a number
    // counts as 0, and a minus sign is kept.
    for (const auto& icon : {std::pair<const char*, const char*>{"icon 12 more", "12"}, {"icon abc", "0"},
                             {"icon -7", "-7"}}) {
        const Ran ran = Run(Guest(), icon.first);
        EXPECT_EQ(ran.code, 0) << icon.first;
        EXPECT_EQ(ran.text, "") << icon.first;
        EXPECT_EQ(UUserlist::GetAttribute(Guest(), "icon"), icon.second) << icon.first;
    }
}

TEST_F(MessagingCommandsTest, BcastSendsTheArgumentStringToEveryLoggedInUserEvenEmpty) {
    for (const char* line : {"bcast  to all ", "bcast"}) {
        const Ran ran = Run(Admin(), line);
        EXPECT_EQ(ran.code, 0) << line;
        EXPECT_EQ(ran.text, "") << line;
        // Leading spaces are dropped and the trailing one stays, so "bcast  to all " sends "to all
        // ". A bare "bcast" still sends a message, with empty data.
        const std::string text = std::string(line) == "bcast" ? "" : "to all ";
        // All three slots get it, the sender's included.
        for (int i = 0; i < 3; ++i) {
            const std::vector<CSlotMessage> got = Slot(i).Take();
            ASSERT_EQ(got.size(), 1u) << line;
            EXPECT_EQ(got[0].msg, UUserlist::kMsgBroadcast);
            EXPECT_EQ(got[0].data, text);
        }
    }
}

// A binding's procedure uses the user list, as the scripts' commands do:
// on the kernel thread, under the users lock.
int TouchUsers(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
    // Holds up the kernel thread until the lock is free. If a command fired its bindings while
    // holding this lock, it would wait for the kernel thread while that thread waited here, and
    // neither could go on.
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    UUserlist::GetUserIDList();
    return TCL_OK;
}

// Fires every binding as the Tcl layer does: through the kernel, waiting
// for the kernel thread.
class KernelBindings : public UEventBindings::CImplementation {
public:
    std::int32_t Exec(const std::string&, const std::string&, const UEventBindings::Arguments&) override {
        throw std::runtime_error("not bound");
    }
    void ExecType(const std::string&, const UEventBindings::Arguments&) override {
        // touch_users comes first, so an event is counted only after its procedure got the lock
        // and let it go again.
        UKernel::EvalTcl("touch_users; incr ::fired");
    }
};

TEST_F(MessagingCommandsTest, ChatCommandsFireBindingsThatTakeTheUsersLockWithoutDeadlock) {
    UTcl::CInterp& interp = UKernel::GetInterp();
    Tcl_CreateObjCommand(interp.GetInterp(), "touch_users", &TouchUsers, nullptr, nullptr);
    // Set before the bindings are installed, so events from the setup don't count.
    interp.Eval("set ::fired 0");
    KernelBindings kernelBindings;
    UEventBindings::Install(&kernelBindings);

    constexpr int kRounds = 20;
    // The number of threads that still talk. It has to match the users in the loop below, as the
    // third thread runs until it is zero.
    std::atomic<int> chatting{2};
    std::vector<std::function<void()>> bodies;
    for (const std::uint32_t user : {Admin(), Chatter()}) {
        const std::uint32_t other = user == Admin() ? Guest() : Admin();
        // user and other are copied, because they end with each pass of the loop, before the
        // bodies run.
        bodies.push_back([&, user, other] {
            UChatManager::AddUser(0, user);  // join
            for (int i = 0; i < kRounds; ++i) {
                EXPECT_EQ(Run(user, "say hi").code, 0);          // pubm
                EXPECT_EQ(Run(user, "msg #0 hi").code, 0);       // pubm
                EXPECT_EQ(Run(user, "subject 0 s").code, 0);     // subject
                if (user == Admin()) {
                    EXPECT_EQ(Run(user, "chat " + Id(other)).code, 0);  // join
                }
            }
            // A failed EXPECT_EQ doesn't leave the function, so the count drops after failures too
            // and the third thread can end.
            --chatting;
        });
    }
    bodies.push_back([&] {
        while (chatting > 0) {
            // Takes the lock again and again, so the commands and their bindings keep meeting a
            // user list in use.
            CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
            UUserlist::MergeUserAttributes(Guest(), {{"icon", "1"}}, true);
        }
    });
    quortest::RunWithKernelLoop(bodies, std::chrono::seconds(90));
    // Puts the fixture's bindings back before the local object, to which the installed pointer
    // refers, is destroyed.
    UEventBindings::Install(&bindings_);
    // Per user: its join, then per round two lines and a subject; the admin's
    // new chats add a join each.
    EXPECT_EQ(UKernel::EvalTcl("set ::fired"), Id(2 * (1 + kRounds * 3) + kRounds));
}

// A binding's procedure runs a text command, as ::vek::cmd::exec does.
int RunCommandFromTcl(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Cmd::CCommand::StringOutput output("\n");
    // Runs the line as user 0; a call without an argument runs an empty line. The code goes back
    // as the Tcl result and not as a Tcl error, so the calling script can compare it.
    const std::int32_t code = UCommandManager::Exec(0, objc > 1 ? Tcl_GetString(objv[1]) : "", output);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(code));
    return TCL_OK;
}

class CommandRunningBindings : public KernelBindings {
public:
    void ExecType(const std::string&, const UEventBindings::Arguments&) override {
        // An event counts only when its nested command returned 0, so the final total proves both
        // that the event fired and that the command worked.
        if (UKernel::EvalTcl("run_command /help") == "0") UKernel::EvalTcl("incr ::fired");
    }
};

// The chat's bindings wait for the kernel thread inside a command's run;
// their Tcl runs a command meanwhile, which needs the registry.
TEST_F(MessagingCommandsTest, BindingsRunCommandsWhileTheCommandThatFiredThemWaits) {
    UTcl::CInterp& interp = UKernel::GetInterp();
    Tcl_CreateObjCommand(interp.GetInterp(), "run_command", &RunCommandFromTcl, nullptr, nullptr);
    interp.Eval("set ::fired 0");
    CommandRunningBindings commandBindings;
    UEventBindings::Install(&commandBindings);

    // The lines go on until the other thread has run commands meanwhile,
    // however late a loaded machine starts it.
    constexpr int kRounds = 20;
    std::atomic<int> chatting{2};
    // The number of rounds isn't fixed here, so the lines are counted as they are sent, for the
    // total at the end.
    std::atomic<int> said{0};
    std::atomic<int> others{0};
    std::vector<std::function<void()>> bodies;
    for (const std::uint32_t user : {Admin(), Chatter()}) {
        // Joins before the threads start, but with the bindings already installed, so each of the
        // two joins counts as an event.
        UChatManager::AddUser(0, user);
        bodies.push_back([&, user] {
            // At least 20 lines, then more until the guest's thread has finished one pair of
            // commands.
            for (int i = 0; i < kRounds || others == 0; ++i) {
                EXPECT_EQ(Run(user, "say hi").code, 0);
                ++said;
            }
            --chatting;
        });
    }
    bodies.push_back([&] {
        // The guest's commands have to get through while the speakers wait for the kernel thread;
        // they couldn't if a waiting command kept the registry locked.
        while (chatting > 0)
            if (Run(Guest(), "help").code == 0 && Run(Guest(), "users").code == 0) ++others;
    });
    quortest::RunWithKernelLoop(bodies, std::chrono::seconds(90));
    UEventBindings::Install(&bindings_);
    // If the two threads send 25 lines each, said is 50 and the counter has to be 52.
    EXPECT_EQ(UKernel::EvalTcl("set ::fired"), Id(2 + said));  // the joins, then the lines
    EXPECT_GT(others.load(), 0);
}

}  // namespace
