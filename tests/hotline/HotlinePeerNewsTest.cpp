// News over the wire: the flat news and its one threaded category and
// article, read from and posted to the base folder's "News.txt".

#include <cstdio>

#include "hotline/HotlineTask.h"
#include "services/NewsManager.h"
#include "tests/hotline/PeerFixture.h"

namespace {

using namespace quortest::hotlinepeer;
using FieldList = std::vector<std::pair<std::uint32_t, std::string>>;

// The entry expected in field 323 of a 370 reply. The name follows a byte holding its length, 8
// for "The News", so the parts add up as 2+2+16+4+4+1+8+3, the 40 bytes checked further down.
const std::string kCategoryEntry = Word16(3) + Word16(1) +
                                   std::string("\x3C\x5C\x4A\x15\xC4\x8A\x43\x6F\x97\xA6\x9F\xE5\x57\x36\x5A\x07", 16) +
                                   Word32(2) + Word32(1) + "\x08" "The News" + std::string(3, '\0');
// The list expected in field 321 of a 371 reply. The four-byte literal starts with a zero, so its
// length must be passed: without it the string would come out empty. The three texts carry their
// lengths, 11, 8 and 10, in the byte before them, and the whole makes 66 bytes.
const std::string kArticleList = Word32(0) + Word32(1) + std::string(2, '\0') + Word32(1) + Word16(2002) +
                                 Word16(694) + std::string("\x00\x0C\x07\xB0", 4) + Word32(0) + Word32(0) +
                                 Word16(1) + "\x0B" "Server News" "\x08" "<server>" "\x0A" "text/plain" + Word16(26);

// Works on its own copy and swaps one byte for one, so lengths and offsets taken from the stored
// text still hold for the converted one.
std::string ClientLineEnds(std::string text) {
    for (char& c : text)
        if (c == '\n') c = '\r';
    return text;
}

class HotlineNewsTest : public HotlineDispatchTest {
protected:
    void SetUp() override {
        HotlineDispatchTest::SetUp();
        // The logins follow the base class's set-up, so the users are held by pointers that stay
        // empty until here.
        alice_ = std::make_unique<User>(LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice"));
        guest_ = std::make_unique<User>(LogIn(fixture::kGuest, "", "Guest"));
    }

    Received Ask(User& user, std::uint16_t type, const Fields& fields) {
        // Raising the counter first gives each request an ID of its own, from 101 up, whichever of
        // the users sends it.
        return RequestReply(user.client, type, ++lastID_, fields);
    }

    // With the server's line ends, as the news service reads the file.
    static std::string News() { return UNewsManager::ReadNewsFile("News.txt"); }

    User& Alice() { return *alice_; }
    User& Guest() { return *guest_; }

    std::unique_ptr<User> alice_, guest_;
    std::uint32_t lastID_ = 100;
};

TEST_F(HotlineNewsTest, NewsIsReadWithClientLineEndsAndEmptyWhenThereIsNone) {
    Received reply = Ask(Guest(), 101, {});
    EXPECT_EQ(reply.error, 0u);
    // Comparing the list instead of the map checks order and repeats too: with no file, field 101
    // is still present and empty.
    EXPECT_EQ(reply.fieldList, (FieldList{{101, ""}}));

    quortest::WriteFileBytes("News.txt", "first\nsecond\n");
    reply = Ask(Guest(), 101, {});
    EXPECT_EQ(reply.error, 0u);
    EXPECT_EQ(reply.fieldList, (FieldList{{101, "first\rsecond\r"}}));
}

// The field's size word can't say more: the news is cut, never left out.
TEST_F(HotlineNewsTest, NewsLongerThanAFieldHoldsIsCutToTheLongestField) {
    std::string news;
    // 70000 bytes is more than the 65535 a 16-bit size can state, so the cut has to happen.
    for (int line = 0; news.size() < 70000; ++line) news += "line " + std::to_string(line) + "\n";
    quortest::WriteFileBytes("News.txt", news);
    const std::string expected = ClientLineEnds(news).substr(0, UHotline::CHotlineTask::kMaxFieldSize);

    const Received flat = Ask(Guest(), 101, {});
    ASSERT_EQ(flat.error, 0u);
    EXPECT_EQ(flat.fields.at(101), expected);
    // The article carries the news twice, in 101 and 333, and each copy must be cut to the limit.
    const Received article = Ask(Guest(), 400, {});
    ASSERT_EQ(article.error, 0u);
    EXPECT_EQ(article.fields.at(101), expected);
    EXPECT_EQ(article.fields.at(333), expected);
}

TEST_F(HotlineNewsTest, APostGoesAtTheFrontAndReachesEveryReaderAsItsNewPart) {
    quortest::WriteFileBytes("News.txt", "old news\n");
    ASSERT_EQ(Ask(Guest(), 101, {}).fields.at(101), "old news\r");

    // The client's "\r" is stored as "\n", which is why the file is searched below for
    // "\nHello\nworld\n".
    const Received posted = Ask(Alice(), 103, {{101, "Hello\rworld"}});
    EXPECT_EQ(posted.error, 0u);
    EXPECT_TRUE(posted.fieldList.empty());
    const std::string news = News();
    // Searching backwards from position 0 can match just at the start, so this tests a prefix. The
    // date varies and is left out.
    EXPECT_EQ(news.rfind("From: Alice\nDate: ", 0), 0u) << news;
    EXPECT_NE(news.find("\nHello\nworld\n"), std::string::npos) << news;
    // "old news\n" is 9 bytes long; finding it at the end shows that the post went in front of it.
    EXPECT_EQ(news.substr(news.size() - 9), "old news\n");

    // The post's block without its last byte.
    const Received notification = NextOfType(Guest().client, 102);
    ASSERT_TRUE(notification.complete);
    // The expected text is cut from the file itself because the date can't be predicted: 9 bytes
    // of old news go first, then the last byte of the post.
    EXPECT_EQ(notification.fieldList, (FieldList{{101, ClientLineEnds(news.substr(0, news.size() - 9 - 1))}}));
}

TEST_F(HotlineNewsTest, TheThreadedFormsServeTheOneArticleFromTheFlatNews) {
    // Without "read-news" the lists are still sent.
    User plain = LogIn(fixture::kPlain, fixture::kPlainPassword, "Plain");
    Received reply = Ask(plain, 370, {{325, "any category"}});
    EXPECT_EQ(reply.fieldList, (FieldList{{323, kCategoryEntry}}));
    EXPECT_EQ(kCategoryEntry.size(), 40u);
    reply = Ask(plain, 371, {});
    EXPECT_EQ(reply.fieldList, (FieldList{{321, kArticleList}}));
    EXPECT_EQ(kArticleList.size(), 66u);

    quortest::WriteFileBytes("News.txt", "the news\n");
    // The article ID asked for, 7, makes no difference: the one article is served.
    reply = Ask(Guest(), 400, {{326, Word32(7)}});
    EXPECT_EQ(reply.error, 0u);
    const std::string zero = Word16(0);
    EXPECT_EQ(reply.fieldList, (FieldList{{101, "the news\r"},
                                          {327, "text/plain"},
                                          {328, "Server News"},
                                          {329, "<server>"},
                                          {331, zero},
                                          {332, zero},
                                          {333, "the news\r"},
                                          {335, zero},
                                          {336, zero}}));

    // A line end in the title becomes a space, so "Big\rday" stays on the one subject line, while
    // those in the body become "\n".
    reply = Ask(Alice(), 410, {{328, "Big\rday"}, {333, "one\rtwo"}});
    EXPECT_EQ(reply.error, 0u);
    const std::string news = News();
    EXPECT_EQ(news.rfind("From: Alice\nSubject: Big day\nDate: ", 0), 0u) << news;
    EXPECT_NE(news.find("\none\ntwo\n"), std::string::npos) << news;
}

TEST_F(HotlineNewsTest, AnArticleReadAfterTheNewsWentAwayCarriesTheCopyLastSent) {
    // A fresh connection without news: both empty.
    Received reply = Ask(Guest(), 400, {});
    EXPECT_EQ(reply.fields.at(101), "");
    EXPECT_EQ(reply.fields.at(333), "");

    quortest::WriteFileBytes("News.txt", "kept\n");
    // This read leaves the connection with a copy of the news, which the article request below
    // falls back on after the file is removed.
    ASSERT_EQ(Ask(Guest(), 101, {}).fields.at(101), "kept\r");
    ASSERT_EQ(std::remove("News.txt"), 0);
    reply = Ask(Guest(), 400, {});
    EXPECT_EQ(reply.error, 0u);
    // Field 101 follows the file, now gone, while 333 still holds the copy sent before.
    EXPECT_EQ(reply.fields.at(101), "");
    EXPECT_EQ(reply.fields.at(333), "kept\r");
}

TEST_F(HotlineNewsTest, RefusalsAreErrorRepliesAndWriteNothing) {
    quortest::WriteFileBytes("News.txt", "unchanged\n");
    User plain = LogIn(fixture::kPlain, fixture::kPlainPassword, "Plain");
    struct Case {
        User* user;
        std::uint16_t type;
        Fields fields;
        std::string text;
    };
    // Plain and Guest are refused for a privilege. Alice is allowed to post, so her rows fail on
    // the missing text, and the message names the absent field's number.
    const Case cases[] = {
        {&plain, 101, {}, "Privilege needed: read-news"},
        {&plain, 400, {}, "Privilege needed: read-news"},
        {&Guest(), 103, {{101, "post"}}, "Privilege needed: post-news"},
        {&Guest(), 410, {{333, "post"}}, "Privilege needed: post-news"},
        {&Alice(), 103, {}, "No such object ID: 101"},
        {&Alice(), 410, {{328, "title only"}}, "No such object ID: 333"},
    };
    for (const Case& c : cases) {
        const Received reply = Ask(*c.user, c.type, c.fields);
        EXPECT_EQ(reply.error, 1u) << c.type;
        EXPECT_EQ(reply.fieldList, (FieldList{{100, c.text}})) << c.type;
    }
    // Checked once after the loop, so a write by any of the refused posts would show.
    EXPECT_EQ(News(), "unchanged\n");
}

}  // namespace
