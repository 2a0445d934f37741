/*
 * Posts and reads news through the ::vek news commands, for a user whose source is a file and then
 * for one whose source is fixed text. SetUp builds a server base in a temporary folder, loads the
 * account and news managers from configurations made in memory, and gives slot 0 its login and
 * source. The managers are shared by the whole process, so TearDown empties them and restores the
 * path base. The single test depends on its order, since later steps read what earlier ones
 * posted.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/core/PathBase.h"
#include "kernel/xml/XMLSimple.h"
#include "services/AccountManager.h"
#include "services/NewsManager.h"
#include "services/Userlist.h"
#include "tests/services/support/AccountFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/tcl/ScriptGroupsFixture.h"

namespace {

namespace fixture = quortest::accounts;

// A temporary server base folder with the fixture's accounts; Ann is the
// guest, reading and posting through the source her "news-source" names.
class TclCommandsNewsTest : public quortest::ScriptGroupsTest {
protected:
    void SetUp() override {
        ScriptGroupsTest::SetUp();
        inBase_ = std::make_unique<quortest::CurrentDirectory>(base_.Path());
        // Must follow the change of folder, so that the base path is the temporary folder;
        // accounts and News.txt are placed there.
        UPathBase::Init();
        fixture::WriteAccountsFolder(base_.Join("accounts"));
        CXMLSimple::Entries accounts;
        accounts.emplace("vek-accounts", CXML::Attributes{{"base-directory", base_.Join("accounts")}});
        UAccountManager::Reload(accounts);
        CXMLSimple::Entries news;
        // Both entries share one key and are told apart by "name". The first is backed by a file,
        // the second holds its text under the empty attribute name.
        news.emplace("vek-news", CXML::Attributes{{"name", "club"}, {"src", "Club.txt"}});
        news.emplace("vek-news", CXML::Attributes{{"name", "fixed"}, {"", "fixed news"}});
        UNewsManager::Reload(news);
        UUserlist::MergeUserAttributes(
            ID(0), {{UUserlist::kAccountClass, ""}, {UUserlist::kLogin, fixture::kGuest}, {UUserlist::kNewsSource, "club"}},
            false);
    }
    void TearDown() override {
        UNewsManager::Reload({});
        UAccountManager::Reload({});
        // The old working folder has to be back before Init runs again, and before base_ is
        // removed.
        inBase_.reset();
        UPathBase::Init();
        ScriptGroupsTest::TearDown();
    }
    void SetNewsSource(const std::string& source) {
        UUserlist::MergeUserAttributes(ID(0), {{UUserlist::kNewsSource, source}}, false);
    }

    quortest::TempFolder base_;
    std::unique_ptr<quortest::CurrentDirectory> inBase_;
};

TEST_F(TclCommandsNewsTest, ReadingAndPosting) {
    const std::string a = Id(0);
    // Nothing has been posted, so the source is known but has no news to give.
    EXPECT_EQ(ErrorOf("::vek::getnewsofuser " + a), "No news found");
    EXPECT_EQ(Eval("::vek::postnews " + a + " {first post}"), "");
    EXPECT_EQ(Eval("::vek::postnews " + a + " {second post} {A subject} ignored"), "");
    const std::string club = Eval("::vek::getnewsnamed club");
    EXPECT_EQ(Eval("::vek::getnewsofuser " + a), club);
    EXPECT_EQ(club.find("From: Ann\n"), 0u) << club;
    const std::size_t second = club.find("second post"), first = club.find("first post");
    ASSERT_NE(first, std::string::npos) << club;
    ASSERT_LT(second, first) << "the newer post first";
    // The newest post leads, so the text before "second post" is its header; the search after that
    // point covers the older post's header.
    EXPECT_NE(club.substr(0, second).find("Subject: A subject\n"), std::string::npos) << club;
    EXPECT_EQ(club.substr(second).find("Subject:"), std::string::npos) << "no subject, no subject line";

    EXPECT_EQ(Eval("::vek::getnewsnamed fixed"), "fixed news");
    EXPECT_EQ(ErrorOf("::vek::getnewsnamed nowhere"), "No news found with name \"nowhere\"");
    // A News.txt in the base folder answers for unknown names, and its text gains a line end.
    quortest::WriteFileBytes(base_.Join("News.txt"), "base news");
    EXPECT_EQ(Eval("::vek::getnewsnamed nowhere"), "base news\n");

    // Fixed text can be read but has no file to post to.
    SetNewsSource("fixed");
    EXPECT_EQ(ErrorOf("::vek::postnews " + a + " text"), "No writtable news found");
    const std::vector<quortest::ScriptCase> refusals = {
        {"::vek::getnewsofuser lobby", "Can't get attribute: no such slot ID"},
        {"::vek::postnews 0 text", "Can't get attribute: no such slot ID"},
        {"::vek::postnews " + a, "wrong # args: should be \"::vek::postnews slotid text ?subject?\""},
        {"::vek::getnewsnamed", "wrong # args: should be \"::vek::getnewsnamed name\""},
    };
    for (const quortest::ScriptCase& c : refusals) EXPECT_EQ(ErrorOf(c.script), c.result) << c.script;
}

}  // namespace
