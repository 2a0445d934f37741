/*
 * Runs the news, post and IP ban commands as users with and without the privileges, and compares
 * each run with the news text, the recorded binding calls and the ban list. The fixture moves into
 * a temporary folder, makes it the base and loads the accounts and the news source from there;
 * teardown takes this back, since the bans and both managers outlive a single test. The last test
 * posts from two threads while the bindings need the users lock and the command registry on the
 * kernel thread.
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

#include "commands/CommandManager.h"
#include "commands/NewsCommands.h"
#include "kernel/core/Kernel.h"
#include "kernel/core/PathBase.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "kernel/xml/XMLSimple.h"
#include "services/ACLManager.h"
#include "services/AccountManager.h"
#include "services/NewsManager.h"
#include "services/Userlist.h"
#include "tests/commands/CommandUsersTest.h"
#include "tests/services/support/AccountFixture.h"
#include "tests/services/support/KernelLoop.h"
#include "tests/support/TestSupport.h"

namespace {

using quortest::Ran;

// 127.0.0.1 in network order.
constexpr std::uint32_t kLoopback = 0x0100007F;

// A temporary folder is the server base, holding the news source "main"
// ("Main.txt") and the fixture accounts. The chatter, logged in as "guest"
// (an account without news), reads and posts "main" and manages bans.
class NewsCommandsTest : public quortest::CommandUsersTest {
protected:
    void SetUp() override {
        CommandUsersTest::SetUp();
        inBase_ = std::make_unique<quortest::CurrentDirectory>(base_.Path());
        // Init follows each change of the current directory, here and in TearDown, so that the
        // base moves along with it.
        UPathBase::Init();
        quortest::WriteFileBytes(base_.Join("Main.txt"), "old news\r\n");
        quortest::accounts::WriteAccountsFolder(base_.Join("accounts"));
        CXMLSimple::Entries configuration;
        configuration.emplace("vek-accounts", CXML::Attributes{{"base-directory", base_.Join("accounts")}});
        UAccountManager::Reload(configuration);
        // Emptied, so that the news manager is given its own entry and not the accounts entry too.
        configuration.clear();
        configuration.emplace("vek-news", CXML::Attributes{{"name", "main"}, {"src", "Main.txt"}});
        UNewsManager::Reload(configuration);
        UUserlist::SetUserPrivilegesAndMergeAttributes(
            Chatter(), quortest::Grant({"read-news", "post-news", "kick-users"}),
            {{"news-source", "main"}, {"account-class", ""}, {"login", quortest::accounts::kGuest}});
        TakeAll();
    }
    // Bans are counted, so one unban may not be enough: a test that stopped with two bans on the
    // address needs two passes of the loop.
    void TearDown() override {
        while (UACLManager::IsIPBanned(kLoopback)) UACLManager::UnbanIP(kLoopback);
        UNewsManager::Reload({});
        UAccountManager::Reload({});
        TakeAll();
        // Leaves the folder before base_ is destroyed, as Windows doesn't delete a directory that
        // is a process's current one.
        inBase_.reset();
        UPathBase::Init();
        CommandUsersTest::TearDown();
    }

    quortest::TempFolder base_;
    // Held by pointer, so that the move into the folder can start in SetUp and end in TearDown
    // instead of lasting as long as the fixture. Declared after base_, it is destroyed first.
    std::unique_ptr<quortest::CurrentDirectory> inBase_;
};

TEST_F(NewsCommandsTest, EachNameRunsItsClass) {
    quortest::ExpectBound({
        {"news", typeid(KernelCommands::CmdReadNews), "general"},
        {"post", typeid(KernelCommands::CmdPostNews), "general"},
        {"banip", typeid(KernelCommands::CmdBanIP), "admin"},
        {"unbanip", typeid(KernelCommands::CmdUnbanIP), "admin"},
        {"isipbanned", typeid(KernelCommands::CmdIsIPBanned), "admin"},
    });
}

TEST_F(NewsCommandsTest, RefusalsAndUsageLines) {
    // The guest's lines are complete, so only the missing privilege can stop them; the chatter has
    // the privileges and lacks the argument. A bare "post" returns 0, the ban commands return -1.
    ExpectRuns({
        {Guest(), "news", -1, "Permission denied, you need privilege: read-news"},
        {Guest(), "post hello", -1, "Permission denied, you need privilege: post-news"},
        {Guest(), "banip 127.0.0.1", -1, "Permission denied, you need privilege: kick-users"},
        {Guest(), "unbanip 127.0.0.1", -1, "Permission denied, you need privilege: kick-users"},
        {Guest(), "isipbanned 127.0.0.1", -1, "Permission denied, you need privilege: kick-users"},
        {Chatter(), "post", 0, "Usage: /post <news>"},
        {Chatter(), "banip", -1, "Usage: /banip <ip>"},
        {Chatter(), "unbanip", -1, "Usage: /banip <ip>"},
        {Chatter(), "isipbanned", -1, "Usage: /banip <ip>"},
    });
    // Neither the refused post nor the one without text may fire a binding.
    EXPECT_TRUE(bindings_.Calls().empty());
    EXPECT_FALSE(UACLManager::IsIPBanned(kLoopback));
}

TEST_F(NewsCommandsTest, NewsShowsTheUsersNewsAsOnePiece) {
    const Ran ran = Run(Chatter(), "news");
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.text, UNewsManager::ReadNewsFile("Main.txt"));
    // Without this check the comparison above would also hold if both texts were empty.
    EXPECT_NE(ran.text.find("old news"), std::string::npos);

    // Names a source that isn't configured. The command then fails and doesn't show an empty text.
    UUserlist::MergeUserAttributes(Chatter(), {{"news-source", "none"}}, false);
    const Ran none = Run(Chatter(), "news");
    EXPECT_EQ(none.code, UCommandManager::kCommandFailed);
    EXPECT_EQ(none.text, "Command failed: No news found");
}

TEST_F(NewsCommandsTest, PostPostsTheArgumentStringVerbatimWithoutSubject) {
    const Ran ran = Run(Chatter(), "post  Hello  \"all\" ");
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.text, "");
    const std::string news = UNewsManager::ReadNewsFile("Main.txt");
    // The new post goes in front of the old news, under the poster's name.
    EXPECT_TRUE(HasPrefix(news, "From: user2\nDate: ")) << news;
    // Only the spaces before the text are dropped; the double space, the quotes and the trailing
    // space reach the file.
    EXPECT_NE(news.find("\nHello  \"all\" \n\n"), std::string::npos) << news;
    EXPECT_EQ(news.find("Subject:"), std::string::npos) << news;
    EXPECT_NE(news.find("old news"), std::string::npos) << news;
    ASSERT_EQ(bindings_.Calls().size(), 1u);
    EXPECT_EQ(bindings_.Calls()[0], (quortest::BindingsProbe::Call{"post", "", {ToString(Chatter()), "Hello  \"all\" "}}));
    EXPECT_EQ(Slot(0).Take().size(), 1u);  // 'post' to every slot

    // A source of fixed text takes no posts.
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-news", CXML::Attributes{{"name", "fixed"}, {"", "fixed news"}});
    // Replaces the whole set, so "main" is gone and the chatter has to be moved to the new source.
    UNewsManager::Reload(configuration);
    UUserlist::MergeUserAttributes(Chatter(), {{"news-source", "fixed"}}, false);
    EXPECT_EQ(Run(Chatter(), "news").text, "fixed news");
    // The same source could be read just above; only posting to it fails.
    const Ran nowhere = Run(Chatter(), "post more");
    EXPECT_EQ(nowhere.code, UCommandManager::kCommandFailed);
    EXPECT_EQ(nowhere.text, "Command failed: No writtable news found");
}

TEST_F(NewsCommandsTest, BansCountEachBanAndResolveNames) {
    // The order matters, as each step builds on the ban count left by the ones before. The two
    // banip lines, by address and by host name, bring it to 2; the first unbanip leaves 1, so the
    // address is still banned; the second, whose extra words are ignored, leaves 0; the third
    // changes nothing and still returns 0.
    const struct {
        const char* line;
        const char* text;
    } steps[] = {
        {"isipbanned 127.0.0.1", "IP is not currently banned"},
        {"banip 127.0.0.1", ""},
        {"isipbanned 127.0.0.1", "IP is banned"},
        {"banip localhost:5500", ""},  // a host name and a port: the address alone
        {"unbanip 127.0.0.1", ""},
        {"isipbanned localhost", "IP is banned"},  // one ban of two left
        {"unbanip 127.0.0.1 more words", ""},
        {"isipbanned 127.0.0.1", "IP is not currently banned"},
        {"unbanip 127.0.0.1", ""},  // not banned: nothing
    };
    for (const auto& step : steps) {
        const Ran ran = Run(Chatter(), step.line);
        EXPECT_EQ(ran.code, 0) << step.line;
        EXPECT_EQ(ran.text, step.text) << step.line;
    }
    // The top-level domain "invalid" is reserved and never resolves, so the lookup fails on any
    // network.
    const Ran unknown = Run(Chatter(), "banip no-such-host.invalid");
    EXPECT_EQ(unknown.code, UCommandManager::kCommandFailed);
    // Only the prefix is compared; the rest of the text isn't fixed here.
    EXPECT_TRUE(HasPrefix(unknown.text, "Command failed: ")) << unknown.text;
}

// A "post" binding's procedure takes the users lock and runs a command, as
// the scripts' commands do, on the kernel thread.
int LockUsersAndRunCommand(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
    // Held until the function returns, so the nested command runs with the users lock taken.
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    Cmd::CCommand::StringOutput output("\n");
    // A nested command that fails turns into a Tcl error of the script.
    return UCommandManager::Exec(0, "/help", output) == 0 ? TCL_OK : TCL_ERROR;
}

TEST_F(NewsCommandsTest, PostFiresItsBindingsHoldingNoLockTheKernelNeeds) {
    Tcl_CreateObjCommand(UKernel::GetInterp().GetInterp(), "lock_and_run", &LockUsersAndRunCommand, nullptr, nullptr);
    std::atomic<int> fired{0};
    bindings_.onExecType = [&](const quortest::BindingsProbe::Call&) {
        // Waits for the kernel thread, which needs the users lock for this procedure. If post
        // still held that lock here, the two would wait for each other for good.
        UKernel::EvalTcl("lock_and_run");
        ++fired;
    };
    UUserlist::SetUserPrivilegesAndMergeAttributes(Admin(), {}, {{"news-source", "main"}, {"account-class", ""},
                                                                 {"login", quortest::accounts::kGuest}});
    // Grants the privilege in a second call, once the login and the news source are set; the
    // admin's posts below need all of these.
    UUserlist::SetUserPrivilegesAndMergeAttributes(Admin(), quortest::Grant({"post-news"}), {});
    constexpr int kRounds = 10;
    // Has to match the number of posting threads, since the third thread runs until it is zero.
    std::atomic<int> posting{2};
    std::vector<std::function<void()>> bodies;
    for (const std::uint32_t user : {Admin(), Chatter()})
        bodies.push_back([&, user] {
            for (int n = 0; n < kRounds; ++n) EXPECT_EQ(Run(user, "post round " + ToString(n)).code, 0);
            --posting;
        });
    bodies.push_back([&] {
        while (posting > 0) {
            // Competes with the bindings for the users lock and runs a command while holding it.
            CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
            Run(Guest(), "users");
        }
    });
    quortest::RunWithKernelLoop(bodies, std::chrono::seconds(90));
    // Two users with 10 posts each give 20. The counter rises only after the Tcl call has
    // returned, so it also shows that no binding got stuck.
    EXPECT_EQ(fired.load(), 2 * kRounds);
}

}  // namespace
