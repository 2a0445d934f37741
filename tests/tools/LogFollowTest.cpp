/*
 * Checks the splitting of arriving bytes into lines, and the following of one log through two
 * sources, a window and a file. TakeWindow is handed the window's whole text each time and answers
 * with what is new, while TakeFile is handed only the bytes the file gained. The first complete
 * line from the file makes it the source, and from then on the window gives nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/LogFollow.h"

namespace {

using Lines = std::vector<std::string>;

// The window's copy and the file's copy of one line may read different seconds.
std::string At(const std::string& time, const std::string& rest) { return "Dec 14 " + time + " " + rest; }

const std::string kStart = At("16:39:41", "kernel.info kernel: Kernel starting");
const std::string kCommon = At("16:39:42", "kernel.info kernel: Common code started");
const std::string kReload = At("16:39:42", "kernel.info kernel: Reloading acl");
const std::string kReady = At("16:39:43", "kernel.info kernel: Server ready at host");

// The last line gets its CRLF too, so every line in a batch is complete.
std::string FileLines(const Lines& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

// A CR LF pair split between two calls still ends one line. A lone CR also separates lines, but
// both halves wait for the line feed: "next" and "and" come together. Rest hands over the unended
// text and empties it, so a second call gives nothing.
TEST(LinesTest, LinesComeWhenALineFeedEndsThem) {
    CLines lines;
    EXPECT_EQ(lines.Take("Sample server\r"), Lines{});
    EXPECT_EQ(lines.Take("\nin Z:\\base\r\nnext\rand"), (Lines{"Sample server", "in Z:\\base"}));
    EXPECT_EQ(lines.Take("\n"), (Lines{"next", "and"}));
    EXPECT_EQ(lines.Take("unended"), Lines{});
    EXPECT_EQ(lines.Rest(), "unended");
    EXPECT_EQ(lines.Rest(), "");
}

// Only a stamp at the front is removed. A time inside the message stays, and a line without a
// stamp is its own key.
TEST(LogFollowTest, KeysLeaveOutTheDateAndTime) {
    const struct {
        std::string line;
        std::string key;
    } cases[] = {
        {At("16:39:41", "kernel.info kernel: Kernel starting"), "kernel.info kernel: Kernel starting"},
        {"Dec 14 16:39:41 user.info: at 12:00:00 noon", "user.info: at 12:00:00 noon"},
        {"a message's second line", "a message's second line"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CLogFollow::Key(c.line), c.key) << c.line;
}

// Text that no longer begins with what was seen before counts as a refilled window, so the lone
// ready line is returned whole.
TEST(LogFollowTest, TheWindowGivesTheLinesItGainedAndAllOfAnEmptiedOne) {
    CLogFollow follow;
    EXPECT_EQ(follow.TakeWindow(""), Lines{});
    EXPECT_EQ(follow.TakeWindow(kStart), Lines{kStart});
    EXPECT_EQ(follow.TakeWindow(kStart), Lines{});
    // The rich edit control answers with CR between its paragraphs.
    EXPECT_EQ(follow.TakeWindow(kStart + "\r" + kCommon + "\r" + kReload), (Lines{kCommon, kReload}));
    EXPECT_EQ(follow.TakeWindow(kReady), Lines{kReady});
    EXPECT_FALSE(follow.FollowsFile());
}

// The reload line carries second 42 in the window and 43 in the file, yet must count as the same
// line. In the two-batch case, the file's reload and ready lines match what the window showed, but
// the start line after them is new and is shown, although the window had an equal one earlier.
TEST(LogFollowTest, TheFileTakesOverWithoutRepeatingWhatTheWindowShowed) {
    const std::string reloadInFile = At("16:39:43", "kernel.info kernel: Reloading acl");
    const struct {
        const char* what;
        Lines window;       // shown before the file began
        Lines fileBatches;  // what the file gained, poll by poll
        Lines shown;        // from the file
    } cases[] = {
        {"the window ahead of the file", {kStart, kCommon, kReload, kReady}, {FileLines({reloadInFile, kReady})}, {}},
        {"the file ahead of the window", {kStart, kCommon}, {FileLines({kReload, kReady})}, {kReload, kReady}},
        {"even", {kStart, kCommon, kReload}, {FileLines({reloadInFile, kReady})}, {kReady}},
        {"the window's lead past the file's first batch",
         {kStart, kReload, kReady},
         {FileLines({kReload}), FileLines({kReady, kStart})},
         {kStart}},
        {"a line in two pieces", {kStart}, {"Dec 14 16:39:42 kernel.info ", "kernel: Reloading acl\r", "\n"}, {kReload}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CLogFollow follow;
        std::string window;
        for (const std::string& line : c.window) window += (window.empty() ? "" : "\r") + line;
        EXPECT_EQ(follow.TakeWindow(window), c.window);
        Lines shown;
        for (const std::string& batch : c.fileBatches)
            for (const std::string& line : follow.TakeFile(batch)) shown.push_back(line);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(follow.FollowsFile());
        // The added ready line would count as gained if the window were still the source.
        EXPECT_EQ(follow.TakeWindow(window + "\r" + kReady), Lines{});
    }
}

// An unfinished line does not switch sources, so the window still answers in between. The held
// piece is joined to the next bytes, and a blank line comes out as an empty string.
TEST(LogFollowTest, TheFileIsFollowedFromItsFirstCompleteLine) {
    CLogFollow follow;
    EXPECT_EQ(follow.TakeFile("Dec 14 16:39:42 kernel.info"), Lines{});
    EXPECT_FALSE(follow.FollowsFile());
    EXPECT_EQ(follow.TakeWindow(kStart), Lines{kStart});
    EXPECT_EQ(follow.TakeFile(" kernel: x\r\n\r\nnext"), (Lines{"Dec 14 16:39:42 kernel.info kernel: x", ""}));
    EXPECT_EQ(follow.TakeFile("\r\n"), Lines{"next"});
}

}  // namespace
