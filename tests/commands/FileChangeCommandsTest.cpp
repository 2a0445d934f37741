/*
 * Checks the commands that delete, rename, move, copy, link, create, comment and upload, by
 * running them against a real file tree. Each test sends lines as one of the users, compares code
 * and reply, and then looks at the disk or the item's comment to see what changed or stayed.
 * Refusals answer -1 with a message, while a successful change answers 0 and says nothing. Several
 * tests run their lines in sequence on one tree, so later lines depend on earlier ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "commands/CommandManager.h"
#include "kernel/object/Shared.h"
#include "ns/FileRoot.h"
#include "ns/Item.h"
#include "tests/commands/FileUsersTest.h"

namespace {

using quortest::Ran;
using quortest::PathExists;
using quortest::ReadFileBytes;

class FileChangeCommandsTest : public quortest::FileUsersTest {
protected:
    bool Exists(const std::string& relative) const { return PathExists(tree_.Path(relative)); }
    // Reads the comment from the namespace item itself, so the result doesn't depend on the
    // command under test. The shared pointer holds the item until the text has been returned.
    std::string CommentOf(const std::string& path) {
        const CSharedPtr<UNS::CItem> item(UNS::ResolveUserPath(Admin(), path));
        return item->GetComments();
    }
};

TEST_F(FileChangeCommandsTest, UsageLinesAndRefusals) {
    // For most actions the chatter holds just the file or just the folder privilege, so a refusal
    // shows which kind was asked for. With "move-folders" alone, moving Readme.txt is denied for
    // lack of "move-files", while moving Docs gets past the privilege and fails on its
    // destination.
    GrantChatter({"delete-files", "move-folders", "copy-files", "rename-files", "upload-files", "comment-folders"});
    const struct {
        std::uint32_t caller;
        const char* line;
        const char* text;
    } cases[] = {
        {Admin(), "rm", "Usage: /rm <item>"},
        {Admin(), "rename Readme.txt", "Usage: /rename <item> <new-name>"},
        {Admin(), "mv Readme.txt", "Usage: /mv <item> <destination folder>"},
        {Admin(), "cp Readme.txt", "Usage: /cp <item> <destination folder>"},
        {Admin(), "ln Readme.txt", "Usage: /ln <item> <destination folder>"},
        {Admin(), "mkdir Docs", "Usage: /mkdir <folder> <subfolder-name>"},
        {Admin(), "comment", "Usage: /comment <item> <comment>"},
        {Admin(), "put Uploads a.txt", "Usage: /put <folder> <file name> <data>"},
        // The privilege follows the item's kind; an unreachable link is no folder.
        {Chatter(), "rm Docs", "Permission denied, you need privilege: delete-folders"},
        {Guest(), "rm Gone.lnk", "Permission denied, you need privilege: delete-files"},
        {Chatter(), "rename Docs Papers", "Permission denied, you need privilege: rename-folders"},
        {Chatter(), "mv Readme.txt Docs", "Permission denied, you need privilege: move-files"},
        {Chatter(), "cp Docs Uploads", "Permission denied, you need privilege: copy-folders"},
        {Chatter(), "ln Readme.txt Docs", "Permission denied, you need privilege: make-aliases"},
        {Chatter(), "comment Readme.txt x", "Permission denied, you need privilege: comment-files"},
        // The privilege comes before the destination's kind.
        {Guest(), "mv Readme.txt Archive.zip", "Permission denied, you need privilege: move-files"},
        {Chatter(), "mv Docs Archive.zip", "Destination is not a folder"},
        {Chatter(), "cp Readme.txt Archive.zip", "Destination is not a folder"},
        {Admin(), "ln Readme.txt Archive.zip", "Destination is not a folder"},
        {Chatter(), "mkdir Readme.txt New", "Permission denied, you need privilege: create-folders"},
        {Admin(), "mkdir Readme.txt New", "Item is not a folder"},
        {Guest(), "put nowhere a.txt data", "Permission denied, you need privilege: upload-files"},
        {Chatter(), "put Readme.txt a.txt data", "Item is not a folder"},
        {Chatter(), "put Docs a.txt data", "You don't have permissions to upload herein"},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(c.caller, c.line);
        EXPECT_EQ(ran.code, -1) << c.line;
        EXPECT_EQ(ran.text, c.text) << c.line;
    }
    // The refused lines must leave the tree as it was: three of these entries still exist, and the
    // link that "ln Readme.txt Docs" would have made does not.
    for (const char* kept : {"Readme.txt", "Docs", "Docs\\Readme.txt.lnk", "Gone.lnk"})
        EXPECT_EQ(Exists(kept), std::string(kept) != "Docs\\Readme.txt.lnk") << kept;
    // This is the folder that the refused "cp Docs Uploads" would have made.
    EXPECT_FALSE(Exists("Uploads\\Docs"));
}

// The lines share one tree, so their order matters. Readme.txt is first renamed to a name that
// sanitizes back to its own and only then to "Intro first.txt". The report must reach Uploads
// before it can be linked from there, and the second mkdir meets the "NewOne" that "New/One"
// became. A null path means there is nothing to check on that side.
TEST_F(FileChangeCommandsTest, EachCommandChangesTheTree) {
    const struct {
        const char* line;
        const char* gone;
        const char* made;
    } cases[] = {
        {"rm Outside.lnk", "Outside.lnk", nullptr},
        {"rm 'Docs\\Notes'", "Docs\\Notes", nullptr},
        {"rm Gone.lnk", "Gone.lnk", nullptr},
        // What no file name holds is dropped from a new name.
        {"rename Readme.txt \"Read:me?.txt\"", nullptr, "Readme.txt"},
        {"rename Readme.txt 'Intro: first?.txt'", "Readme.txt", "Intro first.txt"},
        {"rename Archive.zip D:", "Archive.zip", "D"},  // never a drive
        {"mv 'Docs\\report.txt' Uploads", "Docs\\report.txt", "Uploads\\report.txt"},
        {"cp Bundle.zip Uploads", nullptr, "Uploads\\Bundle.zip\\inner.txt"},
        {"ln 'Uploads\\report.txt' Docs", nullptr, "Docs\\report.txt.lnk"},
        {"mkdir Uploads \"New/One\"", nullptr, "Uploads\\NewOne"},
        // An existing name: nothing made, nothing said.
        {"mkdir Uploads NewOne", nullptr, "Uploads\\NewOne"},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(Admin(), c.line);
        EXPECT_EQ(ran.code, 0) << c.line;
        EXPECT_EQ(ran.text, "") << c.line;
        if (c.gone != nullptr) EXPECT_FALSE(Exists(c.gone)) << c.line;
        if (c.made != nullptr) EXPECT_TRUE(Exists(c.made)) << c.line;
    }
    // The copy must leave its source in place, contents included.
    EXPECT_TRUE(Exists("Bundle.zip\\inner.txt"));
    EXPECT_EQ(ReadFileBytes(tree_.Path("Uploads\\report.txt")), "figures");
    EXPECT_EQ(CommentOf("Uploads\\report.txt"), "Quarterly figures");  // moved with its side file
}

// New names keep to the namespace's rules, whatever sanitizing leaves.
TEST_F(FileChangeCommandsTest, NewNamesThatNameNoPlainEntryAreRefused) {
    // The message quotes the name that was refused. The cases cover parent and dot names, the link
    // suffix, a reserved file name, a device name, and a lone backslash, which leaves no usable
    // name.
    const struct {
        const char* line;
        const char* text;
    } cases[] = {
        {"rename Readme.txt ..", "Name not allowed: .."},
        {"rename Readme.txt .hidden2", "Name not allowed: .hidden2"},
        {"rename Readme.txt Readme.lnk", "Name not allowed: Readme.lnk"},
        {"rename Docs desktop.ini", "Name not allowed: desktop.ini"},
        {"rename Readme.txt '...'", "Name not allowed: ..."},
        {"mkdir Uploads ..", "Name not allowed: .."},
        {"mkdir Uploads \\", "Name not allowed: \\"},
        {"mkdir Uploads CON", "Name not allowed: CON"},
        {"put Uploads .. data", "Name not allowed: .."},
        {"put Uploads 'a.lnk' data", "Name not allowed: a.lnk"},
        {"put Uploads .profile data", "Name not allowed: .profile"},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(Admin(), c.line);
        EXPECT_EQ(ran.code, -1) << c.line;
        EXPECT_EQ(ran.text, c.text) << c.line;
    }
    EXPECT_TRUE(Exists("Readme.txt"));
    EXPECT_TRUE(Exists("Docs"));
    // An empty listing shows that no mkdir or put left a visible entry behind.
    EXPECT_EQ(Run(Admin(), "ls Uploads").text, "");
    // Listings leave out names that begin with a dot, so this one is looked up on disk. It is what
    // the partial suffix would give if an upload went ahead with an empty name.
    EXPECT_FALSE(Exists("Uploads\\.ilc"));
}

TEST_F(FileChangeCommandsTest, TheRootFolderIsNeverDeletedRenamedMovedCopiedOrLinked) {
    // These are different spellings of the root: a bare backslash, an empty quoted word, and
    // doubled backslashes in either kind of quotes. Double quotes process escapes, so four typed
    // backslashes become two there, while single quotes keep them as typed.
    for (const char* line : {"rm \\", "rm ''", "rm '\\\\'", "rm \"\\\\\\\\\""}) {
        const Ran ran = Run(Admin(), line);
        EXPECT_EQ(ran.code, -1) << line;
        EXPECT_EQ(ran.text, "The root folder can't be deleted") << line;
        EXPECT_TRUE(Exists("Readme.txt")) << line;
    }
    // It is no entry of a folder the user sees.
    const std::string docs = Run(Admin(), "ls Docs").text;
    const struct {
        const char* line;
        const char* text;
    } cases[] = {
        {"rename \\ Other", "The root folder can't be renamed"},
        {"mv '\\\\' Docs", "The root folder can't be moved"},
        {"cp \\ Docs", "The root folder can't be copied"},
        {"ln \\ Docs", "The root folder can't be linked"},
    };
    for (const auto& c : cases) {
        const Ran ran = Run(Admin(), c.line);
        EXPECT_EQ(ran.code, -1) << c.line;
        EXPECT_EQ(ran.text, c.text) << c.line;
    }
    // The listing must equal the one taken before the loop, so no part of the root was moved,
    // copied or linked into Docs.
    EXPECT_EQ(Run(Admin(), "ls Docs").text, docs);
    EXPECT_TRUE(Exists("Readme.txt"));
    // The privilege for a folder is asked first.
    GrantChatter({"delete-files"});
    // The root counts as a folder, so a user with only "delete-files" is told about the missing
    // privilege and not about the root.
    EXPECT_EQ(Run(Chatter(), "rm \\").text, "Permission denied, you need privilege: delete-folders");
    EXPECT_TRUE(PathExists(tree_.Root()));
}

// With one argument the command shows the comment, which even the guest may do. With two it sets
// it. Unquoted text is cut at the first space, so "three plain words" stores "three", while a
// quoted phrase is stored whole.
TEST_F(FileChangeCommandsTest, CommentShowsOrSetsTheFirstWord) {
    const Ran shown = Run(Guest(), "comment 'Docs\\report.txt'");
    EXPECT_EQ(shown.code, 0);
    EXPECT_EQ(shown.text, "Comments:\nQuarterly figures");
    EXPECT_EQ(Run(Admin(), "comment Readme.txt three plain words").code, 0);
    EXPECT_EQ(CommentOf("Readme.txt"), "three");
    EXPECT_EQ(Run(Admin(), "comment Docs \"a folder's note\"").code, 0);
    EXPECT_EQ(Run(Guest(), "comment Docs").text, "Comments:\na folder's note");

    // Where no metadata can be stored the comment is dropped silently.
    tree_.AddFile("Locked\\.AppleDouble", "not a folder");
    // A plain file already occupies the name .AppleDouble in this folder, so no folder of that
    // name can be made to hold the comment.
    tree_.AddFile("Locked\\f.txt", "f");
    const Ran dropped = Run(Admin(), "comment 'Locked\\f.txt' lost");
    EXPECT_EQ(dropped.code, 0);
    EXPECT_EQ(dropped.text, "");
    // With no comment stored, the heading and its line break are still printed.
    EXPECT_EQ(Run(Admin(), "comment 'Locked\\f.txt'").text, "Comments:\n");
}

// Only the first word of the data is written, followed by a carriage return and line feed: "hello"
// makes 5 + 2 = 7 bytes, and the same 7 are credited as uploaded. The partial file must be gone
// once the final name exists.
TEST_F(FileChangeCommandsTest, PutWritesALineUnderItsPartialNameThenItsOwn) {
    GrantChatter({"upload-files"});
    const Ran ran = Run(Chatter(), "put Uploads hello.txt hello more words");
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.text, "");
    EXPECT_EQ(ReadFileBytes(tree_.Path("Uploads\\hello.txt")), "hello\r\n");
    EXPECT_FALSE(Exists("Uploads\\hello.txt.ilc"));
    EXPECT_EQ(Counter(Chatter(), "bytes-uploaded"), 7);

    // A finished file and an unfinished one get different refusals. Neither may be overwritten or
    // resumed, so the earlier contents and the credit of 7 are checked again after the loop.
    const struct {
        const char* line;
        const char* text;
    } refused[] = {
        {"put Uploads hello.txt again", "Item already fully exists"},
        {"put 'Drop Box' coming.txt x", "Item already exists but is partially uploaded and /put can't resume uploads"},
    };
    for (const auto& c : refused) {
        const Ran again = Run(Chatter(), c.line);
        EXPECT_EQ(again.code, -1) << c.line;
        EXPECT_EQ(again.text, c.text) << c.line;
    }
    EXPECT_EQ(ReadFileBytes(tree_.Path("Uploads\\hello.txt")), "hello\r\n");
    EXPECT_EQ(Counter(Chatter(), "bytes-uploaded"), 7);

    // A drop box takes uploads; other folders need "upload-anywhere".
    EXPECT_EQ(Run(Chatter(), "put 'Drop Box' \"new.txt\" \"two words\"").code, 0);
    EXPECT_EQ(ReadFileBytes(tree_.Path("Drop Box\\new.txt")), "two words\r\n");
    GrantChatter({"upload-files", "upload-anywhere"});
    EXPECT_EQ(Run(Chatter(), "put Docs n.txt x").code, 0);
    // The refused uploads add nothing. The total is 7 for "hello", 11 for "two words" and 3 for
    // "x", each counted with its two line-end bytes, which makes 21.
    EXPECT_EQ(Counter(Chatter(), "bytes-uploaded"), 7 + 11 + 3);
}

}  // namespace
