/*
 * Drives the commands that read, change, move, copy, link, create and delete items, run as Ann or
 * Bob against a real file tree. AsAnn and AsBob only build script text; the cases then run it and
 * compare the result or the error. Most tables are sequences, where a case relies on the changes
 * made by the ones before it, so reordering them changes their meaning. After the scripts, the
 * tests look at the disk and the log for what a command's result does not tell, such as leftover
 * side files or entries outside the root.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/ns/support/ItemTestSupport.h"
#include "tests/tcl/ScriptTreeFixture.h"

namespace {

using quortest::PathExists;
using quortest::ScriptCase;

// Path turns a place relative to the tree into a full one, for looking at the disk without going
// through the commands.
class TclCommandsNSItemsTest : public quortest::ScriptTreeTest {
protected:
    std::string Path(const std::string& relative) const { return tree_.Path(relative); }
};

// Types and creators are cut or filled with blanks to four characters: abcdef is kept as abcd, ab
// as ab and two blanks, empty text as four blanks. A file with none stored answers with question
// marks. Folders and unresolved shortcuts have fixed answers and refuse a new type. A comment set
// on such a shortcut is accepted without error yet reads back empty.
TEST_F(TclCommandsNSItemsTest, TypesCreatorsMimeTypesAndComments) {
    ExpectCases({
        {AsAnn("gettype", "Readme.txt"), "????"},
        {AsAnn("getcreator", "Readme.txt"), "????"},
        {AsAnn("getcomments", "Readme.txt"), ""},
        {AsAnn("getmimetype", "Readme.txt"), "application/octet-stream"},
        {AsAnn("getmimetype", "Archive.zip"), "application/octet-stream"},
        {AsAnn("settype", "Readme.txt abcdef"), ""},
        {AsAnn("gettype", "Readme.txt"), "abcd"},
        {AsAnn("settype", "Readme.txt ab"), ""},
        {AsAnn("gettype", "Readme.txt"), "ab  "},
        {AsAnn("settype", "Readme.txt {}"), ""},
        {AsAnn("gettype", "Readme.txt"), "    "},
        {AsAnn("setcreator", "Readme.txt x extra"), ""},
        {AsAnn("getcreator", "Readme.txt"), "x   "},
        {AsAnn("setcomments", "Readme.txt {two words}"), ""},
        {AsAnn("getcomments", "Readme.txt extra"), "two words"},
        {AsAnn("getcomments", "{Docs\\report.txt}"), "Quarterly figures"},
        {AsAnn("setcomments", "Docs {of the folder}"), ""},
        {AsAnn("getcomments", "Docs"), "of the folder"},
        {AsAnn("gettype", "Docs"), "fldr"},
        {AsAnn("getcreator", "Docs"), ""},
        {AsAnn("getmimetype", "Docs"), "x-folder/folder"},
        {AsAnn("settype", "Docs TEXT"), "Can't set type on item Docs"},
        {AsAnn("setcreator", "Docs ttxt"), "Can't set creator on item Docs"},
        {AsAnn("gettype", "Gone.lnk"), "alis"},
        {AsAnn("getcreator", "Gone.lnk"), "fndr"},
        {AsAnn("getmimetype", "Gone.lnk"), "x-shortcut/unresolved"},
        {AsAnn("setcomments", "Gone.lnk {not kept}"), ""},
        {AsAnn("getcomments", "Gone.lnk"), ""},
        {AsAnn("settype", "Gone.lnk TEXT"), "Can't set type on item Gone.lnk"},
        {AsAnn("getfspath", "Gone.lnk"), "Can't get fs path on item Gone.lnk"},
        {AsAnn("getfspath", "{Docs\\report.txt}"), paths_.report},
        {AsAnn("setmimetype", "Readme.txt text/plain"), "Can't set mime type on item Readme.txt"},
        {AsAnn("setmimetype", "Docs text/plain"), "Can't set mime type on item Docs"},
        {AsAnn("settype", "Readme.txt"), "wrong # args: should be \"::vek::ns::settype slotid item type\""},
        {AsAnn("getcomments", ""), "wrong # args: should be \"::vek::ns::getcomments slotid item\""},
    });
}

// The item's error comes before anything is made of the value.
TEST_F(TclCommandsNSItemsTest, TheItemsErrorComesFirst) {
    // The values here are empty or no number, which would hide the point if they were looked at
    // first. The slot is checked before the item, and the item before the value.
    ExpectCases({
        {"::vek::ns::setmtime 4000000000 Readme.txt {}", "Can't check existence of privilege: no such slot ID"},
        {"::vek::ns::settype 4000000000 Readme.txt {}", "Can't check existence of privilege: no such slot ID"},
        {AsAnn("setatime", "nowhere junk"), "No subitems with that name found"},
        {AsAnn("setcomments", ".hidden {}"), "Access denied to item: .hidden"},
        {AsBob("getcomments", "{Drop Box\\done.txt}"), "Access denied to item: done.txt"},
    });
}

// Times pass whole: before 1970, after 2038, and text read as the number it
// begins with. (Wine keeps no creation time of its own: it reports one
// that follows the last write, so getctime is not compared here.)
TEST_F(TclCommandsNSItemsTest, EachTimeIsSetAlone) {
    // Read before the first change, so that the third case can show that setting the modification
    // time leaves the access time alone.
    const std::string atime = Eval(AsAnn("getatime", "Readme.txt"));
    // 4102444800 is the start of 2100 and 2147483648 is one more than a signed 32-bit number
    // holds, so a cut to 32 bits would show in both. -86400 is one day before 1970. Text without a
    // leading number counts as 0, and in 77seconds the blanks before it and the letters after it
    // are skipped.
    ExpectCases({
        {AsAnn("setmtime", "Readme.txt 4102444800"), ""},
        {AsAnn("getmtime", "Readme.txt"), "4102444800"},
        {AsAnn("getatime", "Readme.txt"), atime},
        {AsAnn("setatime", "Readme.txt 1000"), ""},
        {AsAnn("getatime", "Readme.txt"), "1000"},
        {AsAnn("getmtime", "Readme.txt"), "4102444800"},
        {AsAnn("setatime", "Readme.txt letters"), ""},
        {AsAnn("getatime", "Readme.txt"), "0"},
        {AsAnn("setatime", "Readme.txt {  77seconds}"), ""},
        {AsAnn("getatime", "Readme.txt"), "77"},
        {AsAnn("setmtime", "Readme.txt -86400"), ""},
        {AsAnn("getmtime", "Readme.txt"), "-86400"},
        {AsAnn("setmtime", "Docs 2147483648"), ""},
        {AsAnn("getmtime", "Docs"), "2147483648"},
        {AsAnn("setmtime", "Readme.txt"), "wrong # args: should be \"::vek::ns::setmtime slotid item mtime\""},
    });
}

TEST_F(TclCommandsNSItemsTest, PlacingIntoAnythingButAFolderIsRefused) {
    // The three commands share the rules for their two items, so one table serves them all. The
    // source is resolved first: with both names bad, the error is the source's.
    for (const char* command : {"mv", "cp", "ln"}) {
        ExpectCases({
            {AsAnn(command, "Readme.txt {Docs\\report.txt}"), "Destination must be a folder"},
            {AsAnn(command, "Readme.txt Gone.lnk"), "Destination must be a folder"},
            {AsAnn(command, "nowhere .hidden"), "No subitems with that name found"},
            {AsAnn(command, ".hidden nowhere"), "Access denied to item: .hidden"},
            {AsAnn(command, "Readme.txt nowhere"), "No subitems with that name found"},
            {AsAnn(command, "Readme.txt"),
             std::string("wrong # args: should be \"::vek::ns::") + command + " slotid item dest\""},
        });
    }
    // Three commands with two refused destinations each make 6; the lookup errors carry other
    // messages and do not count.
    EXPECT_EQ(recorder().WithMessage("Destination must be a folder").size(), 6u) << "each refusal logged";
    EXPECT_TRUE(PathExists(paths_.readme));
    // A refused command must leave the source in place and put nothing into Docs.
    EXPECT_EQ(Eval("lsort [::vek::ns::ls " + Id(0) + " Docs]"), "Notes report.txt");
}

// Type, creator and comment live in a side file that has to follow its item. The cases form one
// chain: report.txt becomes renamed.txt, is copied to Uploads, moves to Docs\Notes, and then Docs
// itself becomes Papers. The side data is read again along the way, and the copy must leave the
// original's in place.
TEST_F(TclCommandsNSItemsTest, SideDataGoesWithRenameMoveAndCopy) {
    ExpectCases({
        {AsAnn("rename", "{Docs\\report.txt} renamed.txt extra"), ""},
        {AsAnn("getcomments", "{Docs\\renamed.txt}"), "Quarterly figures"},
        {AsAnn("gettype", "{Docs\\renamed.txt}"), "TEXT"},
        {AsAnn("cp", "{Docs\\renamed.txt} Uploads"), ""},
        {AsAnn("getcomments", "{Uploads\\renamed.txt}"), "Quarterly figures"},
        {AsAnn("getcreator", "{Uploads\\renamed.txt}"), "ttxt"},
        {AsAnn("getcomments", "{Docs\\renamed.txt}"), "Quarterly figures"},
        {AsAnn("mv", "{Docs\\renamed.txt} {Docs\\Notes}"), ""},
        {AsAnn("gettype", "{Docs\\Notes\\renamed.txt}"), "TEXT"},
        {AsAnn("ls", "Docs"), "Notes"},
        {AsAnn("rename", "Docs Papers"), ""},
        {AsAnn("getcomments", "{Papers\\Notes\\renamed.txt}"), "Quarterly figures"},
        {AsAnn("rename", "Gone.lnk Lost.lnk"), ""},
        {AsAnn("gettype", "Lost.lnk"), "alis"},
    });
    // Docs is called Papers by now, so the old side folder is looked for there. Neither the first
    // name nor the second may have left a side file behind after the rename and the move.
    EXPECT_FALSE(PathExists(Path("Papers\\.AppleDouble\\report.txt")));
    EXPECT_FALSE(PathExists(Path("Papers\\.AppleDouble\\renamed.txt")));
}

// A link takes the source's full name with .lnk added, so Readme.txt gives Readme.txt.lnk and the
// folder Docs gives Docs.lnk.
TEST_F(TclCommandsNSItemsTest, CopiesAndLinksOfFilesWithoutSideData) {
    ExpectCases({
        {AsAnn("cp", "Readme.txt Uploads"), ""},
        {AsAnn("ln", "Readme.txt {Docs\\Notes}"), ""},
        {AsAnn("ln", "Docs Uploads"), ""},
    });
    EXPECT_EQ(quortest::ReadFileBytes(Path("Uploads\\Readme.txt")), quortest::kReadmeBytes);
    EXPECT_FALSE(PathExists(Path("Uploads\\.AppleDouble"))) << "nothing to carry, no side folder";
    EXPECT_TRUE(PathExists(Path("Docs\\Notes\\Readme.txt.lnk")));
    // The path goes through the new link into the real folder, yet the location reported is the
    // one that was walked, with Docs.lnk in it, and not the link's target.
    EXPECT_EQ(Eval("lindex [" + AsAnn("getinfo", "{Uploads\\Docs.lnk\\Notes\\deep.txt}") + "] 1"),
              "\\Uploads\\Docs.lnk\\Notes");
}

// A new name is one plain entry of the item's own folder that makes no item
// a link; nothing moves out of the user's root.
TEST_F(TclCommandsNSItemsTest, RenamesKeepTheNamespacesNameRules) {
    // Windows drops dots and blanks at the end of a name, so trailing. would end up under another
    // name than the one asked for. A drive prefix such as C: leads out of the folder just as a
    // separator does. The .lnk ending is refused in either case, for files and folders alike.
    ExpectCases({
        {AsAnn("rename", "Readme.txt {..\\Escaped.txt}"), "Access denied to item: ..\\Escaped.txt"},
        {AsAnn("rename", "Readme.txt {Docs\\Moved.txt}"), "Access denied to item: Docs\\Moved.txt"},
        {AsAnn("rename", "Readme.txt C:Escaped.txt"), "Access denied to item: C:Escaped.txt"},
        {AsAnn("rename", "Readme.txt .."), "Access denied to item: .."},
        {AsAnn("rename", "Readme.txt {}"), "Access denied to item: "},
        {AsAnn("rename", "Readme.txt {trailing. }"), "Access denied to item: trailing. "},
        {AsAnn("rename", "Readme.txt Readme.lnk"), "Access denied to item: Readme.lnk"},
        {AsAnn("rename", "Docs Docs.LNK"), "Access denied to item: Docs.LNK"},
        {AsAnn("rename", "Readme.txt"), "wrong # args: should be \"::vek::ns::rename slotid item newname\""},
    });
    // The errors alone do not prove that nothing happened, so the file must still be there and
    // both destinations absent, inside the root and outside it.
    EXPECT_TRUE(PathExists(paths_.readme));
    EXPECT_FALSE(PathExists(tree_.Root() + "\\..\\Escaped.txt"));
    EXPECT_FALSE(PathExists(Path("Docs\\Moved.txt")));
}

// Unlike rename, mkdir cleans a name instead of refusing it: a\b/c:d*e? becomes abcde, and the
// dots at the end of Dots... go. Refusal comes when nothing is left, as with two dots or ?*, or
// when the name is a device, a link or an existing file. Making a folder that already exists
// succeeds. Errors quote the name as it was given, not as cleaned.
TEST_F(TclCommandsNSItemsTest, FoldersMadeUnderSanitisedNames) {
    ExpectCases({
        {AsAnn("mkdir", "Uploads New"), ""},
        {AsAnn("mkdir", "Uploads New"), ""},
        {AsAnn("mkdir", "{\\Uploads\\\\} {a\\b/c:d*e?}"), ""},
        {AsAnn("mkdir", "Uploads {..\\..\\Out}"), ""},
        {AsAnn("mkdir", "Uploads {Dots...}"), ""},
        {"lsort [" + AsAnn("ls", "Uploads") + "]", "Dots New abcde"},
        {AsAnn("mkdir", "Uploads .."), "Couldn't create folder: .."},
        {AsAnn("mkdir", "Uploads {?*}"), "Couldn't create folder: ?*"},
        {AsAnn("mkdir", "Uploads {}"), "Couldn't create folder: "},
        {AsAnn("mkdir", "Uploads CON"), "Couldn't create folder: CON"},
        {AsAnn("mkdir", "Uploads Away.lnk"), "Couldn't create folder: Away.lnk"},
        {AsAnn("mkdir", "{} Readme.txt"), "Couldn't create folder: Readme.txt"},
        {AsAnn("mkdir", "Readme.txt New"), "Item must be a folder"},
        {AsAnn("mkdir", "Gone.lnk New"), "Item must be a folder"},
        {AsAnn("mkdir", "nowhere New"), "No subitems with that name found"},
        {AsAnn("mkdir", "Uploads"), "wrong # args: should be \"::vek::ns::mkdir slotid item foldername\""},
    });
    // Without its separators ..\..\Out is the single name ....Out. It begins with a dot, so the
    // listing above leaves it out and only the disk shows it.
    EXPECT_TRUE(PathExists(Path("Uploads\\....Out"))) << "a hidden name, but inside";
    EXPECT_FALSE(PathExists(tree_.Root() + "\\..\\Out"));
    EXPECT_FALSE(PathExists(Path("Uploads\\Away.lnk")));
    // One refusal is for the file Readme.txt and one for the shortcut Gone.lnk, neither of which
    // can hold a folder.
    EXPECT_EQ(recorder().WithMessage("Item must be a folder").size(), 2u);
}

// Notes still holds a file when it is removed, so a folder goes together with its content.
// Removing report.txt a second time finds no item, which shows that the first removal worked.
TEST_F(TclCommandsNSItemsTest, DeletingTakesTheSideFileAlong) {
    ExpectCases({
        {AsAnn("rm", "{Docs\\report.txt} extra"), ""},
        {AsAnn("rm", "{Docs\\Notes}"), ""},
        {AsAnn("rm", "Gone.lnk"), ""},
        {AsAnn("ls", "Docs"), ""},
        {AsBob("rm", "{Drop Box\\done.txt}"), "Access denied to item: done.txt"},
        {AsAnn("rm", ".hidden"), "Access denied to item: .hidden"},
        {AsAnn("rm", "{Docs\\report.txt}"), "No subitems with that name found"},
        {AsAnn("rm", ""), "wrong # args: should be \"::vek::ns::rm slotid item\""},
    });
    EXPECT_FALSE(PathExists(paths_.report));
    // The listing of Docs does not show side files, so this one has to be looked for on disk.
    EXPECT_FALSE(PathExists(Path("Docs\\.AppleDouble\\report.txt")));
    EXPECT_FALSE(PathExists(paths_.brokenLink));
    // Refused removals must leave their files untouched, both Bob's in the drop box and the hidden
    // one.
    EXPECT_TRUE(PathExists(paths_.dropBoxDone));
    EXPECT_TRUE(PathExists(paths_.hidden));
}

}  // namespace
