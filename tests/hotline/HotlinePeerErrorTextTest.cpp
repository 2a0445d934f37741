// Failure texts reach a client without the server's own folders, whichever
// request failed; the server's log keeps them whole.

#include "tests/hotline/PeerFixture.h"

namespace {

using namespace quortest::hotlinepeer;

bool ShowsAServerFolder(const std::string& text) { return text.find(":\\") != std::string::npos; }

TEST_F(HotlineDispatchTest, ErrorRepliesShowNoFolderOfTheServer) {
    User alice = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice");
    // An account of that name exists: its folder can't be made.
    const Received refused = RequestReply(alice.client, 350, 2,
                                          {{105, Xor(fixture::kGuest)}, {102, "Guest"}, {110, std::string(8, '\0')}});
    ASSERT_EQ(refused.error, 1u);
    const std::string text = refused.fields.at(100);
    EXPECT_EQ(text.rfind(std::string("Couldn't create directory: ") + fixture::kGuest + ": ", 0), 0u) << text;
    EXPECT_FALSE(ShowsAServerFolder(text)) << text;
    bool logged = false;
    for (const auto& record : recorder().Records())
        logged = logged || record.message.rfind("Couldn't create directory: " + accounts_, 0) == 0;
    EXPECT_TRUE(logged) << "the log keeps the whole path";
}

}  // namespace
