/*
 * Exercises CVEKTracker::Register against local HTTP services with scripted replies. A
 * registration takes two requests: a GET of /gettoken/, whose reply carries an id and a token,
 * then a POST to /add/ with the server's record and a digest that proves knowledge of a shared
 * answer. The tests read the captured requests and the log to check the record's field order, the
 * faults found before anything is sent, and the handling of failed requests. They start from the
 * valid attributes that Element returns and change what they need.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "directory/VEKTracker.h"
#include "kernel/text/MD5.h"
#include "tests/directory/HttpResponder.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/NetTestSupport.h"

namespace {

const quortest::WinsockForTests winsock;

// Used both as the element's "answer" and in the expected digests, so the two can't drift apart.
constexpr char kAnswer[] = "the answer both sides know";
using quortest::FormField;

// Entry n names the field whose value is expected[n] in the first test, so the two lists must
// change together.
const char* const kFormOrder[] = {"tokid", "tokres", "cat1", "cat2", "cat3", "name", "desc", "users", "guest", "proto"};

class VEKTrackerTest : public quortest::RecordingLogTest {
protected:
    // A valid element with only the first category set. Attributes in "more" are added or replace
    // those of the same name; to leave one out, a test erases it from the result.
    static StringMap Element(const StringMap& more = {}) {
        StringMap attributes{{"type", "ombrel"}, {"enabled", "1"},    {"protocols", "hotline telnet"},
                             {"guest", "download"}, {"cat1", "5"}, {"answer", kAnswer}};
        for (const auto& attribute : more) attributes[attribute.first] = attribute.second;
        return attributes;
    }
    std::size_t Logged(const std::string& message) { return recorder().WithMessage(message).size(); }
};

TEST_F(VEKTrackerTest, TheTokenIsAnsweredAndTheRecordPostedInItsOrder) {
    quortest::HttpResponder service({"id=17 token=abc", "listed, thank you"});
    CVEKTracker(service.Url("")).Register("My Server", "A place", 42, Element({{"cat2", "3"}}));
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("GET /gettoken/ HTTP/1.1\r\n", 0), 0u);
    const std::string& post = requests[1];
    EXPECT_EQ(post.rfind("POST /add/ HTTP/1.1\r\n", 0), 0u);
    // The digest is taken over the token directly followed by the answer, with nothing between
    // them. cat3 is not configured and is expected as "0".
    const std::vector<std::string> expected{"17",  UMD5::GetDigest(std::string("abc") + kAnswer),
                                            "5",   "3",
                                            "0",   "My Server",
                                            "A place", "42",
                                            "download", "hotline telnet"};
    std::size_t previous = 0;
    // FormField reports where it found each field; positions that rise strictly from one name to
    // the next prove the order of the posted record.
    for (std::size_t n = 0; n < expected.size(); ++n) {
        SCOPED_TRACE(kFormOrder[n]);
        std::size_t at = 0;
        EXPECT_EQ(FormField(post, kFormOrder[n], &at), expected[n]);
        EXPECT_GT(at, previous);
        previous = at;
    }
    EXPECT_EQ(Logged("listed, thank you"), 1u);
}

// The missing id and token count as empty text and don't stop the post. The digest then covers the
// answer alone.
TEST_F(VEKTrackerTest, AReplyWithoutTokenStillPostsTheDigestOfTheAnswerAlone) {
    quortest::HttpResponder service({"nothing useful", ""});
    CVEKTracker(service.Url("")).Register("n", "d", 0, Element());
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(FormField(requests[1], "tokid"), "");
    EXPECT_EQ(FormField(requests[1], "tokres"), UMD5::GetDigest(kAnswer));
    EXPECT_EQ(FormField(requests[1], "cat2"), "0");
    EXPECT_EQ(FormField(requests[1], "cat3"), "0");
    // The reply to the post is empty here, and an empty reply must not leave a record at info
    // level.
    for (const auto& record : recorder().Records()) EXPECT_NE(record.level, ULog::kLevelInfo) << record.message;
}

// Each case takes the valid element, applies its changes and then its erasures, so that one fault
// is present at a time. The guest status is compared with case, hence "Download" is refused, and
// cat1 is required while cat2 and cat3 may be missing.
TEST_F(VEKTrackerTest, ConfigurationFaultsAreLoggedAndNothingIsSent) {
    const struct {
        StringMap change;
        std::vector<std::string> erase;
        const char* message;
    } cases[] = {
        {{}, {"protocols"}, "Warning: VEK tracker without protocols, can't register on Ombrel"},
        {{}, {"guest"}, "Warning: VEK tracker without guest, can't register on Ombrel"},
        {{{"guest", "Download"}}, {},
         "Warning: \"Download\" is not a valid guest status (valid are \"no\", \"access\" and \"download\"), can't "
         "register on Ombrel"},
        {{{"cat3", "7"}}, {}, "Wrong set of categories, can't register on Ombrel"},
        {{}, {"cat1"}, "Wrong set of categories, can't register on Ombrel"},
        {{{"cat1", "five"}}, {}, "Wrong set of categories, can't register on Ombrel"},
    };
    // One service for all cases, with no replies scripted: the check after the loop covers every
    // case at once.
    quortest::HttpResponder service({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        StringMap attributes = Element(c.change);
        for (const auto& name : c.erase) attributes.erase(name);
        // Three cases share the message about categories, so the count is compared with the one
        // before the call and not with 1.
        const std::size_t before = Logged(c.message);
        CVEKTracker(service.Url("")).Register("n", "d", 0, attributes);
        EXPECT_EQ(Logged(c.message), before + 1);
        EXPECT_EQ(recorder().WithMessage(c.message).back().level, ULog::kLevelCrit);
    }
    EXPECT_TRUE(service.Requests().empty());
}

// The agreed text may leave the program only inside the digest, so neither the requests nor the
// log may contain it in the clear.
TEST_F(VEKTrackerTest, WithoutItsOwnAnswerTheAgreedTextIsUsed) {
    quortest::HttpResponder service({"id=1 token=abc", ""});
    StringMap attributes = Element();
    attributes.erase("answer");
    CVEKTracker(service.Url("")).Register("n", "d", 0, attributes);
    ASSERT_EQ(service.Requests().size(), 2u);
    EXPECT_EQ(FormField(service.Requests()[1], "tokres"), UMD5::GetDigest(std::string("abc") + kDefaultListingAnswer));
    for (const auto& request : service.Requests()) EXPECT_EQ(request.find(kDefaultListingAnswer), std::string::npos);
    for (const auto& record : recorder().Records())
        EXPECT_EQ(record.message.find(kDefaultListingAnswer), std::string::npos) << record.message;
}

// A failed token request ends the registration before the post. A refused post logs both the
// service's reply, "go away", and a warning with the status 403.
TEST_F(VEKTrackerTest, AnHttpErrorStatusIsAFailure) {
    {
        quortest::HttpResponder service({"id=1 token=t"}, SIZE_MAX, {503});
        CVEKTracker(service.Url("")).Register("n", "d", 0, Element());
        EXPECT_EQ(service.Requests().size(), 1u);  // no post after a failed token
        EXPECT_EQ(Logged("Couldn't add server: error while fetching a token ID"), 1u);
    }
    quortest::HttpResponder service({"id=1 token=t", "go away"}, SIZE_MAX, {200, 403});
    CVEKTracker(service.Url("")).Register("n", "d", 0, Element());
    EXPECT_EQ(Logged("go away"), 1u);
    EXPECT_EQ(Logged("Warning: trying to register server on tracker pages returned status code 403 which is a "
                     "possible indication of failure"),
              1u);
}

TEST_F(VEKTrackerTest, AFailedPostIsLoggedWithLibcurlsResult) {
    // The service takes one request only, so the post finds nobody listening. 7 is libcurl's
    // CURLE_COULDNT_CONNECT, and it appears in the warning where an HTTP status would otherwise
    // stand.
    quortest::HttpResponder service({"id=1 token=t"}, 1);
    CVEKTracker(service.Url("")).Register("n", "d", 0, Element());
    EXPECT_EQ(Logged("Warning: trying to register server on tracker pages returned status code 7 which is a possible "
                     "indication of failure"),
              1u);
}

// Without time limits the tracker thread, and every tracker after this one,
// would wait for good.
TEST_F(VEKTrackerTest, ASilentServiceTimesOut) {
    quortest::SilentService service;
    CVEKTracker(service.Url(""), {1, 2}).Register("n", "d", 0, Element());
    EXPECT_EQ(Logged("Couldn't add server: error while fetching a token ID"), 1u);
}

// Both registrations log to the same recorder, so the second failure brings the count to 2.
TEST_F(VEKTrackerTest, AServiceThatCannotBeReachedIsLoggedWithoutAPost) {
    quortest::DatagramReceiver unusedPort;  // no TCP listener there
    CVEKTracker("http://127.0.0.1:" + std::to_string(unusedPort.port)).Register("n", "d", 0, Element());
    EXPECT_EQ(Logged("Couldn't add server: error while fetching a token ID"), 1u);
    // The program's own address names no host: nothing leaves the machine.
    CVEKTracker().Register("n", "d", 0, Element());
    EXPECT_EQ(Logged("Couldn't add server: error while fetching a token ID"), 2u);
}

}  // namespace
