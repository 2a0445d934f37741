/*
 * Checks how news posts are built, stored, read and passed to script hooks, using real files in a
 * temporary base folder. A test chooses a login and a news source for its one user, loads the
 * sources, calls the news manager directly, and then looks at the files, the log and the 'post'
 * messages left in the slots. The managers, the user list and the current directory belong to the
 * process, so the fixture puts them back after a test. In all but the last test the hooks run at
 * once on the main thread; that one uses several threads and a kernel loop to look for deadlocks.
 */
#include <gtest/gtest.h>

#include <direct.h>
#include <tcl.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <regex>
#include <string>
#include <vector>

#include "kernel/core/Kernel.h"
#include "kernel/core/Options.h"
#include "kernel/core/PathBase.h"
#include "services/AccountManager.h"
#include "services/NewsManager.h"
#include "services/Userlist.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/services/support/AccountFixture.h"
#include "tests/services/support/BindingsProbe.h"
#include "tests/services/support/KernelLoop.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fixture = quortest::accounts;
using UNewsManager::no_news;
using UNewsManager::no_writtable_news;
using UUserlist::CUser;

// The divider used when the option "news-divider" is not set.
const std::string kDivider(57, '_');

// The account "newsy" has news of its own, "posting" takes posts into its
// own file, the fixture's guest has neither.
void WriteNewsAccounts(const std::string& folder) {
    fixture::WriteAccountsFolder(folder);
    const std::string anonymous = "method=\"anonymous\" value=\"\"";
    fixture::WriteAccount(folder, "newsy",
                          fixture::UserDataXML(anonymous, "", "", "\t<news>account news</news>\n"));
    // The relative src is resolved inside the account's own folder, not in the base folder: the
    // posting test finds the file under accounts\posting.
    fixture::WriteAccount(folder, "posting",
                          fixture::UserDataXML(anonymous, "", "", "\t<news src=\"Own.txt\"></news>\n"));
}

// A temporary folder is the server base folder and holds the accounts;
// the main thread is the kernel thread, so hooks run at once. One user
// on a slot of the test reads and posts.
class NewsManagerTest : public quortest::RecordingLogTest {
protected:
    // The current directory has to change before UPathBase::Init runs, so that the temporary
    // folder becomes the base. Posts and log records are emptied last, so that a test counts only
    // its own.
    void SetUp() override {
        RecordingLogTest::SetUp();
        quortest::BecomeKernelThread();
        inBase_ = std::make_unique<quortest::CurrentDirectory>(base_.Path());
        UPathBase::Init();
        WriteNewsAccounts(accounts_);
        CXMLSimple::Entries configuration;
        configuration.emplace("vek-accounts", CXML::Attributes{{"base-directory", accounts_}});
        UAccountManager::Reload(configuration);
        SetUser(fixture::kGuest, "");
        TakePosts();
        recorder().Clear();
    }
    void TearDown() override {
        UUserlist::EraseUser(user_.ID());
        UNewsManager::Reload({});
        UOptionsManager::Reload({});
        UAccountManager::Reload({});
        TakePosts();
        // Windows does not remove a folder that is a process's current directory, so it is left
        // here, before base_ is destroyed. Init then runs again to leave the deleted folder behind
        // as base.
        inBase_.reset();
        UPathBase::Init();
        RecordingLogTest::TearDown();
    }

    // Replaces the sources loaded before. The elements go in under one key in the order given,
    // which matters when two of them share a name.
    void Configure(std::initializer_list<CXML::Attributes> elements) {
        CXMLSimple::Entries configuration;
        for (const CXML::Attributes& element : elements) configuration.emplace("vek-news", element);
        UNewsManager::Reload(configuration);
    }
    // The user keeps the slot's ID and is replaced as a whole, so a test can call this repeatedly
    // to change the login, the source or the name.
    void SetUser(const std::string& login, const std::string& newsSource, const std::string& name = "Alice") {
        UUserlist::EraseUser(user_.ID());
        UUserlist::InsertUser(user_.ID(), CUser({{UUserlist::kName, name},
                                                 {UUserlist::kAccountClass, ""},
                                                 {UUserlist::kLogin, login},
                                                 {UUserlist::kNewsSource, newsSource}},
                                                {}));
    }
    void WriteFile(const std::string& name, const std::string& text) {
        quortest::WriteFileBytes(base_.Join(name), text);
    }
    std::string FileText(const std::string& name) { return UNewsManager::ReadNewsFile(name); }
    bool Exists(const std::string& name) { return quortest::PathExists(base_.Join(name)); }
    // How many 'post' messages reached the user's slot and the kernel slot;
    // each must carry value 0 and no data.
    std::pair<int, int> TakePosts() {
        // Also empties both slots, so the next call counts only what came after this one. The
        // first number is for the user's slot, the second for the kernel's; an out_of_range from
        // the kernel slot counts as no messages.
        auto count = [](const std::vector<CSlotMessage>& messages) {
            int posts = 0;
            for (const CSlotMessage& message : messages) {
                if (message.msg != UNewsManager::kMsgPost) continue;
                ++posts;
                EXPECT_EQ(0u, message.param);
                EXPECT_EQ("", message.data);
            }
            return posts;
        };
        std::vector<CSlotMessage> kernel;
        try {
            for (const CSlotCommand& command : USlotManager::PopMessages(USlotManager::kKernelSlotID))
                kernel.push_back(command.message);
        } catch (const std::out_of_range&) {
        }
        return {count(user_.Take()), count(kernel)};
    }
    std::string Post(const std::string& text, const std::string& subject = "") {
        return UNewsManager::FormatPost(user_.ID(), text, subject);
    }

    // Declared first because accounts_ is built from it, and destroyed after inBase_, so the
    // folder outlives its use as current directory.
    quortest::TempFolder base_;
    const std::string accounts_ = base_.Join("accounts");
    std::unique_ptr<quortest::CurrentDirectory> inBase_;
    quortest::SlotProbe user_{UUserlist::kSlotTypeLoggedIn};
    quortest::BindingsProbe bindings_;
};

// Everything before the blank line that ends the header, line by line.
std::vector<std::string> HeaderLines(const std::string& post) {
    // An empty line gives end equal to start and ends the loop: "From: A\nDate: x\n\nbody" gives
    // two lines. A last piece without a line break is left out.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = post.find('\n', start)) != std::string::npos && end > start; start = end + 1)
        lines.push_back(post.substr(start, end - start));
    return lines;
}

// The form that asctime gives, with the day padded by a space to two places, so " 7" and "17" both
// match.
const std::regex kDateLine(
    "Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
    "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");

TEST_F(NewsManagerTest, APostIsItsHeaderTheTextAndTheDivider) {
    const std::string post = Post("Hello\nworld", "Greeting");
    const std::vector<std::string> header = HeaderLines(post);
    ASSERT_EQ(3u, header.size()) << post;
    EXPECT_EQ("From: Alice", header[0]);
    EXPECT_EQ("Subject: Greeting", header[1]);
    EXPECT_TRUE(std::regex_match(header[2], kDateLine)) << header[2];
    const std::string head = header[0] + "\n" + header[1] + "\n" + header[2] + "\n\n";
    EXPECT_EQ(head + "Hello\nworld\n\n" + kDivider + "\n\n", post);

    // An empty subject leaves its line out altogether instead of writing an empty one, so the
    // header has two lines.
    const std::string plain = Post("");
    ASSERT_EQ(2u, HeaderLines(plain).size()) << plain;
    EXPECT_EQ("From: Alice", HeaderLines(plain)[0]);
    EXPECT_TRUE(std::regex_match(HeaderLines(plain)[1], kDateLine));
    // Four line breaks in a row: the end of the date line, the blank line after the header, then
    // the two that follow the empty text.
    EXPECT_EQ("\n\n\n\n" + kDivider + "\n\n", plain.substr(plain.find("\n\n")));

    // The option replaces the underscores, while the line breaks around the divider stay the same.
    CXMLSimple::Entries options;
    options.emplace("vek-options", CXML::Attributes{{"news-divider", "-- end --"}});
    UOptionsManager::Reload(options);
    const std::string divided = Post("text");
    EXPECT_EQ("text\n\n-- end --\n\n", divided.substr(divided.find("\n\n") + 2));
}

TEST_F(NewsManagerTest, NeitherTheNameNorTheSubjectCanForgeHeaderLines) {
    struct Case {
        const char* name;
        const char* subject;
        const char* from;
        const char* subjectLine;  // null: no subject line
    };
    // Each line break character turns into one space, so "\r\n" leaves two. In the last case the
    // subject is not empty before this replacement, so it still gets its line, which holds just
    // the space.
    const Case cases[] = {
        {"Eve\nSubject: forged", "", "From: Eve Subject: forged", nullptr},
        {"Eve\r\nDate: never", "real", "From: Eve  Date: never", "Subject: real"},
        {"Eve", "x\r\rFrom: admin\n", "From: Eve", "Subject: x  From: admin "},
        {"\n", "\n", "From:  ", "Subject:  "},
    };
    for (const Case& c : cases) {
        SetUser(fixture::kGuest, "", c.name);
        // The text may look like a header, since it stands after the blank line that ends the real
        // one. It must come through unchanged.
        const std::string post = Post("body\nFrom: not a header", c.subject);
        const std::vector<std::string> header = HeaderLines(post);
        ASSERT_EQ(c.subjectLine ? 3u : 2u, header.size()) << post;
        EXPECT_EQ(c.from, header[0]);
        if (c.subjectLine) {
            EXPECT_EQ(c.subjectLine, header[1]);
        }
        EXPECT_TRUE(std::regex_match(header.back(), kDateLine)) << post;
        EXPECT_NE(std::string::npos, post.find("\n\nbody\nFrom: not a header\n\n")) << "text kept as it is";
    }
}

TEST_F(NewsManagerTest, PostsStandNewestFirstAndOlderLinesFollow) {
    UNewsManager::PrependToNewsFile("News.txt", "first\n");
    EXPECT_EQ("first\n", FileText("News.txt")) << "a missing file holds the post alone";
    UNewsManager::PrependToNewsFile("News.txt", "second\n");
    EXPECT_EQ("second\nfirst\n", FileText("News.txt"));
    // The new content is written beside the file under this name, and must not stay there once it
    // has taken the file's place.
    EXPECT_FALSE(Exists("News.txt.tmp"));

    WriteFile("Old.txt", "line 1\r\nline 2");
    UNewsManager::PrependToNewsFile("Old.txt", "new\n");
    EXPECT_EQ("new\nline 1\nline 2\n", FileText("Old.txt"));
    // On disk the lines end in "\r\n", also the old last line, which had no line break before the
    // rewrite.
    EXPECT_EQ("new\r\nline 1\r\nline 2\r\n", quortest::ReadFileBytes(base_.Join("Old.txt")));

    // Through the user: no source configured, no account news: "News.txt".
    Configure({});
    UNewsManager::PostNews(user_.ID(), "third", "");
    const std::string text = FileText("News.txt");
    EXPECT_EQ(0u, text.find("From: Alice\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\n\nthird\n\n" + kDivider + "\n\nsecond\nfirst\n")) << text;
    // One message to the user's own slot and one to the kernel slot; the direct calls of
    // PrependToNewsFile above sent none.
    EXPECT_EQ(std::make_pair(1, 1), TakePosts());
}

// The news file is replaced only by a whole new file: whatever stops the
// rewrite leaves the old one as it was, and no temporary behind.
TEST_F(NewsManagerTest, AFailedRewriteIsReportedAndKeepsTheOldFile) {
    WriteFile("News.txt", "old news\n");
    // A folder under the temporary's name keeps that file from being created, so the rewrite fails
    // before it touches the old news.
    ASSERT_EQ(0, _mkdir(base_.Join("News.txt.tmp").c_str()));
    EXPECT_EQ("Can't open relative news file for writing: News.txt",
              quortest::ThrownMessage([] { UNewsManager::PrependToNewsFile("News.txt", "post\n"); }));
    EXPECT_EQ("old news\n", FileText("News.txt"));
    ASSERT_EQ(0, _rmdir(base_.Join("News.txt.tmp").c_str()));

    // Here the temporary can be created, but a folder that isn't empty stands where the news file
    // should go, so the failure comes at the replacement. The temporary has to be removed all the
    // same.
    ASSERT_EQ(0, _mkdir(base_.Join("Folder.txt").c_str()));
    WriteFile("Folder.txt\\inside", "kept");
    EXPECT_ANY_THROW(UNewsManager::PrependToNewsFile("Folder.txt", "post\n"));
    EXPECT_EQ("kept", quortest::ReadFileBytes(base_.Join("Folder.txt\\inside")));
    EXPECT_FALSE(Exists("Folder.txt.tmp"));

    // A source whose file can't be rewritten has nowhere to post; nothing
    // is announced.
    Configure({{{"name", "locked"}, {"src", "Folder.txt"}, {"", "fixed"}}});
    SetUser(fixture::kGuest, "locked");
    EXPECT_EQ("No writtable news found",
              quortest::TextOf<no_writtable_news>([&] { UNewsManager::PostNews(user_.ID(), "text", ""); }));
    EXPECT_EQ(std::make_pair(0, 0), TakePosts());
    // A source that is found but can't take the post ends the search: the post doesn't slip into
    // News.txt instead.
    EXPECT_EQ("old news\n", FileText("News.txt"));
}

TEST_F(NewsManagerTest, TheReadingRulesOfASourceTakeTheFirstThatWorks) {
    WriteFile("News.txt", "default");
    WriteFile("src.txt", "from file");
    // The order tried is onquery, then src, then the fixed text, then News.txt. A hook that
    // returns nothing has still answered, so "empty" stays empty, while a hook that fails passes
    // on to the file. Of two sources with one name the later wins.
    Configure({{{"name", "empty"}, {"onquery", "return {}"}, {"src", "src.txt"}},
               {{"name", "failing"}, {"onquery", "error broken"}, {"src", "src.txt"}, {"", "text"}},
               {{"name", "missing"}, {"src", "missing.txt"}, {"", "text"}},
               {{"name", "nothing"}, {"src", "missing.txt"}},
               {{"", "the unnamed source"}},
               {{"name", "twice"}, {"", "earlier"}},
               {{"name", "twice"}, {"", "later"}}});
    EXPECT_EQ("", UNewsManager::GetNewsNamed("empty"));
    // The line break at the end comes from reading a file; hook results and fixed texts are
    // returned as they are.
    EXPECT_EQ("from file\n", UNewsManager::GetNewsNamed("failing"));
    EXPECT_EQ("text", UNewsManager::GetNewsNamed("missing"));
    EXPECT_EQ("default\n", UNewsManager::GetNewsNamed("nothing"));
    EXPECT_EQ("default\n", UNewsManager::GetNewsNamed("unknown"));
    EXPECT_EQ("the unnamed source", UNewsManager::GetNewsNamed(""));
    EXPECT_EQ("later", UNewsManager::GetNewsNamed("twice"));

    // With the last resort gone, the same name that was answered above now ends in an error.
    ASSERT_EQ(0, std::remove(base_.Join("News.txt").c_str()));
    try {
        UNewsManager::GetNewsNamed("nothing");
        ADD_FAILURE() << "no news expected";
    } catch (const no_news& error) {
        EXPECT_STREQ("No news found with name \"nothing\"", error.what());
        // The exception carries the name by itself too, so a caller need not cut it out of the
        // message.
        EXPECT_EQ("nothing", error.name);
    }
    EXPECT_EQ(1u, recorder().WithMessage("No news found named: nothing").size());
    EXPECT_EQ("Can't open relative news file: none.txt",
              quortest::ThrownMessage([] { UNewsManager::ReadNewsFile("none.txt"); }));
}

// The account first, then the source of "news-source", then "News.txt".
TEST_F(NewsManagerTest, AUserReadsTheAccountThenTheNamedSourceThenNewsTxt) {
    Configure({{{"name", "club"}, {"", "club news"}}, {{"", "unnamed news"}}});
    SetUser("newsy", "club");
    EXPECT_EQ("account news", UNewsManager::GetNewsOfUser(user_.ID()));
    SetUser(fixture::kGuest, "club");
    EXPECT_EQ("club news", UNewsManager::GetNewsOfUser(user_.ID()));
    SetUser(fixture::kGuest, "");
    EXPECT_EQ("unnamed news", UNewsManager::GetNewsOfUser(user_.ID()));
    // A source name that isn't configured leads to News.txt, which does not exist yet. The same
    // user gets an answer as soon as the file is written.
    SetUser(fixture::kGuest, "elsewhere");
    EXPECT_EQ("No news found", quortest::TextOf<no_news>([&] { UNewsManager::GetNewsOfUser(user_.ID()); }));
    WriteFile("News.txt", "base news");
    EXPECT_EQ("base news\n", UNewsManager::GetNewsOfUser(user_.ID()));

    // Without an entry in the user list there is nobody to read or post for. This is reported as a
    // logic_error, and no message is sent.
    UUserlist::EraseUser(user_.ID());
    EXPECT_THROW(UNewsManager::GetNewsOfUser(user_.ID()), std::logic_error);
    EXPECT_THROW(UNewsManager::FormatPost(user_.ID(), "text", ""), std::logic_error);
    EXPECT_THROW(UNewsManager::PostNews(user_.ID(), "text", ""), std::logic_error);
    EXPECT_EQ(std::make_pair(0, 0), TakePosts());
}

TEST_F(NewsManagerTest, AUserPostsToTheAccountThenTheNamedSourceThenNewsTxt) {
    Configure({{{"name", "club"}, {"src", "Club.txt"}}, {{"name", "fixed"}, {"", "fixed news"}}});
    SetUser("posting", "club");
    UNewsManager::PostNews(user_.ID(), "to the account", "");
    // The account comes first even though the user also names a source that could take the post.
    EXPECT_NE(std::string::npos, quortest::ReadFileBytes(accounts_ + "\\posting\\Own.txt").find("to the account"));
    EXPECT_FALSE(Exists("Club.txt"));
    SetUser("newsy", "club");  // account news that can't be posted to
    UNewsManager::PostNews(user_.ID(), "to the club", "");
    EXPECT_NE(std::string::npos, FileText("Club.txt").find("to the club"));
    SetUser(fixture::kGuest, "unknown");
    UNewsManager::PostNews(user_.ID(), "to the base", "");
    EXPECT_NE(std::string::npos, FileText("News.txt").find("to the base"));
    // Three posts reached a file, so there are three messages in each slot; where the post landed
    // makes no difference.
    EXPECT_EQ(std::make_pair(3, 3), TakePosts());

    // This source exists but has nowhere to write, so the post fails. An unknown name, as above,
    // goes to News.txt instead.
    SetUser(fixture::kGuest, "fixed");
    EXPECT_EQ("No writtable news found",
              quortest::TextOf<no_writtable_news>([&] { UNewsManager::PostNews(user_.ID(), "lost", ""); }));
    try {
        UNewsManager::PostNamed("fixed", "post");
        ADD_FAILURE() << "no writtable news expected";
    } catch (const no_writtable_news& error) {
        EXPECT_STREQ("No news found with name \"fixed\"", error.what());
        EXPECT_EQ("fixed", error.name);
    }
    EXPECT_EQ(std::make_pair(0, 0), TakePosts());
    EXPECT_EQ(std::string::npos, FileText("News.txt").find("lost"));

    // The bindings see every post, even one that fails, and the log names
    // the poster.
    const std::string id = ToString(user_.ID());
    using Call = quortest::BindingsProbe::Call;
    const std::vector<Call> calls = bindings_.Calls();
    // Three stored posts and the lost one. PostNamed leaves no call, as it has no user behind it.
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ((Call{"post", "", {id, "lost"}}), calls.back());
    EXPECT_EQ(4u, recorder().WithMessage("New post by " + id).size());
}

// The post reaches the hook as its one argument, whatever it holds.
TEST_F(NewsManagerTest, TheOnpostHookTakesThePostAsOneWordElseTheFile) {
    // The first hook keeps what it is given, so the test can look at the argument; the second
    // always fails, to show the way back to the file.
    UKernel::GetInterp().Eval("set ::posts {}; proc collect {post} { lappend ::posts $post }");
    UKernel::GetInterp().Eval("proc refuse {post} { error refused }");
    Configure({{{"name", "hooked"}, {"onpost", "collect"}, {"src", "Hooked.txt"}},
               {{"name", "refusing"}, {"onpost", "refuse"}, {"src", "Refused.txt"}, {"", "text"}}});
    SetUser(fixture::kGuest, "hooked", "Mallory [set ::forged 1]");
    // Name, subject and text are full of Tcl syntax. Were the post pasted into a script instead of
    // being passed as one word, parts of it could run and set ::forged, which is checked for
    // below.
    const std::string text = "} [set ::forged 1] $::posts {\\ \"; set ::forged 2";
    UNewsManager::PostNews(user_.ID(), text, "{[set ::forged 3]");
    EXPECT_EQ(std::make_pair(1, 1), TakePosts());
    // A hook that succeeds takes the place of the file, so src is not written; still, the post is
    // announced like any other.
    EXPECT_FALSE(Exists("Hooked.txt"));
    EXPECT_EQ("0", UKernel::EvalTcl("info exists ::forged"));
    const std::string post = UKernel::EvalTcl("lindex $::posts 0");
    EXPECT_EQ("1", UKernel::EvalTcl("llength $::posts"));
    EXPECT_EQ(0u, post.find("From: Mallory [set ::forged 1]\nSubject: {[set ::forged 3]\n")) << post;
    EXPECT_NE(std::string::npos, post.find("\n\n" + text + "\n\n")) << post;

    UNewsManager::PostNamed("refusing", "refused post\n");
    // The failed hook falls back to src and the post is stored there. The fixed text plays no part
    // in posting.
    EXPECT_EQ("refused post\n", FileText("Refused.txt"));
}

// A script command that goes through the user list and so takes the users lock. The hooks below
// call it to make the kernel thread need that lock in the middle of reading and posting.
int UserCountCommand(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    Tcl_SetObjResult(interp, Tcl_NewIntObj(static_cast<int>(UUserlist::GetUserNames().size())));
    return TCL_OK;
}

// The news hooks run on the kernel thread and take the users lock, as the
// user-list commands of the scripts do, while peer threads read and post
// news and others change users holding the users lock.
TEST_F(NewsManagerTest, ScriptHooksOnTheKernelThreadDoNotDeadlockWithUsers) {
    Tcl_CreateObjCommand(UKernel::GetInterp().GetInterp(), "usercount", &UserCountCommand, nullptr, nullptr);
    UKernel::GetInterp().Eval("proc countingpost {post} { usercount }");
    CXMLSimple::Entries options;
    // Reading an option runs a script as well, so the option lookups during a post go through the
    // kernel thread and the lock too.
    options.emplace("vek-options", CXML::Attributes{{"onquery", "countingoption"}});
    UKernel::GetInterp().Eval("proc countingoption {name default} { usercount; return PASS }");
    UOptionsManager::Reload(options);
    Configure({{{"onquery", "usercount"}, {"onpost", "countingpost"}}});
    // Adds the binding that a post triggers to the places where a script takes the users lock.
    bindings_.onExecType = [](const quortest::BindingsProbe::Call&) { UKernel::EvalTcl("usercount"); };

    constexpr int kRounds = 60;
    const std::uint32_t id = user_.ID();
    // If a posting or reading thread held the users lock while waiting for the kernel thread, the
    // hook there would wait for the same lock and neither would go on. Such a mistake shows as a
    // test that hangs, not as a failed comparison.
    quortest::RunWithKernelLoop({
        [id] {
            for (int i = 0; i < kRounds; ++i) UNewsManager::PostNews(id, "post " + ToString(i), "");
        },
        [id] {
            // The hook's answer is the number of users, which is 1 because the list holds only the
            // fixture's user. Any other text would mean that the hook failed or that another rule
            // answered.
            for (int i = 0; i < kRounds; ++i) EXPECT_EQ("1", UNewsManager::GetNewsOfUser(id));
        },
        [id] {
            for (int i = 0; i < kRounds; ++i) {
                // Holds the lock from outside while changing the user, so that the other two
                // threads and the hooks meet a lock that is often taken.
                CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
                UUserlist::MergeUserAttributes(id, {{"icon", ToString(i)}}, true);
            }
        },
    });
    EXPECT_EQ(kRounds, TakePosts().first) << "the kernel loop took the kernel slot's";
    // The onpost hook accepted the posts, so none fell through to the default file.
    EXPECT_FALSE(Exists("News.txt"));
}

}  // namespace
