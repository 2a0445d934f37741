/*
 * Runs ::vek::ns commands as Tcl scripts against a folder tree and compares the text or error that
 * comes back. The fixture supplies the tree, the slots behind Id(0) and Id(1) and the log
 * recorder, and a test that needs further items adds them before it asks. Paths pass through two
 * layers of escaping, C++ first and Tcl second, so bracing decides how many backslashes a command
 * receives. Listings are sorted before comparison, while getinfo's answer is split into elements
 * that are checked by position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tcl/ScriptTreeFixture.h"

namespace {

using quortest::ScriptCase;

class TclCommandsNSTreeTest : public quortest::ScriptTreeTest {
protected:
    // The names ls gives, sorted (the folder's own order is the platform's).
    std::string Listed(const std::string& who, const std::string& path) {
        // The path is pasted into the script as it stands, so callers brace names with spaces
        // themselves; an empty string leaves the path word out altogether.
        return Eval("lsort [::vek::ns::ls " + who + " " + path + "]");
    }
    // getinfo's elements with every byte: evaluated as an object, since a
    // string evaluation turns the result into a text ending at a zero byte.
    std::vector<std::string> Info(const std::string& path) {
        // Tcl objects are reference counted; the holder keeps the script referenced until its
        // evaluation is over.
        UTcl::CObject script;
        script.NewString(AsAnn("getinfo", path));
        UTcl::CObjectHolder hold(script);
        UKernel::GetInterp().EvalObj(script);
        std::vector<std::string> elements;
        // Copied out at once, because the next evaluation replaces the interpreter's result.
        for (const UTcl::CObject& element : UKernel::GetInterp().GetObjResult().GetElements())
            elements.push_back(element.GetString());
        return elements;
    }
};

// Plain lsort order compares character codes, so "Docs" precedes "Docs.lnk"; the braces are Tcl's
// list quoting for a name with a space.
constexpr char kRootNames[] =
    "Archive.zip Bundle.zip Chain.lnk Docs Docs.lnk {Drop Box} Gone.lnk Outside.lnk Readme.txt Readme.txt.lnk "
    "Uploads";

TEST_F(TclCommandsNSTreeTest, ListingsOfOnePathSpelledInEveryForm) {
    // Outside braces Tcl halves the backslashes, so these are no path word, an empty one, "\" and
    // "\\". All four mean the root.
    for (const char* path : {"", "{}", "\\\\", "\\\\\\\\"}) EXPECT_EQ(Listed(Id(0), path), kRootNames) << path;
    // Inside braces the backslashes arrive unchanged. Trailing ones come in pairs there, since a
    // single one before the closing brace would escape it and leave the word open.
    for (const char* path : {"Docs", "\\\\Docs", "{\\\\Docs\\\\}", "{\\Docs}", "{Docs\\\\}"})
        EXPECT_EQ(Listed(Id(0), path), "Notes report.txt") << path;
    EXPECT_EQ(Listed(Id(0), "{Docs\\\\Notes}"), "deep.txt");
    EXPECT_EQ(Listed(Id(0), "{\\Docs\\\\\\Notes\\\\}"), "deep.txt");
    EXPECT_EQ(Listed(Id(0), "Docs.lnk"), "Notes report.txt") << "a link to a folder lists its target";
    EXPECT_EQ(Listed(Id(0), "Uploads extra words"), "");
    EXPECT_EQ(Listed(Id(0), "{Drop Box}"), "coming.txt.ilc done.txt");
    EXPECT_EQ(Listed(Id(1), "{Drop Box}"), "coming.txt.ilc") << "without view-drop-boxes only partial uploads";
}

TEST_F(TclCommandsNSTreeTest, HiddenNamesAndParentStepsAreRefused) {
    // The parent Quiet is created on the way, so the empty listing below comes from an existing
    // folder and not from a failed lookup.
    tree_.AddFolder("Quiet\\.hidden folder");
    EXPECT_EQ(Listed(Id(0), "Quiet"), "") << "a folder of hidden items only";
    const char* const none = "No subitems with that name found";
    // A refusal names just the offending part of the path, not the whole. Parent steps count as
    // unknown names even where they would stay inside the tree, as in Docs\.. which would be the
    // root. The slash is no separator here: Docs/Notes goes down as one name and ends in an error
    // of its own.
    ExpectCases({
        {AsAnn("ls", ".hidden"), "Access denied to item: .hidden"},
        {AsAnn("ls", "{Docs\\.AppleDouble}"), "Access denied to item: .AppleDouble"},
        {AsAnn("getinfo", "{Quiet\\.hidden folder}"), "Access denied to item: .hidden folder"},
        {AsBob("getinfo", "{Drop Box\\done.txt}"), "Access denied to item: done.txt"},
        {AsAnn("ls", ".."), none},
        {AsAnn("ls", "{Docs\\..}"), none},
        {AsAnn("ls", "{Docs\\..\\..}"), none},
        {AsAnn("getinfo", "{Docs\\..\\Readme.txt}"), none},
        {AsAnn("ls", "Docs/Notes"), "CFolderWin32::GetSubItem() returned a folder too deep"},
        {AsAnn("ls", "nowhere"), none},
        {AsAnn("ls", "{Readme.txt\\x}"), "Readme.txt is not a folder"},
    });
}

TEST_F(TclCommandsNSTreeTest, ListingAnythingButAFolderNamesThePathAsPassed) {
    // Unlike the refusals of hidden names, this error repeats the whole path, leading backslashes
    // included.
    ExpectCases({
        {AsAnn("ls", "{\\\\Readme.txt}"), "Not a folder: \\\\Readme.txt"},
        {AsAnn("ls", "{Docs\\report.txt}"), "Not a folder: Docs\\report.txt"},
        {AsAnn("ls", "Gone.lnk"), "Not a folder: Gone.lnk"},
        {AsAnn("ls", "Archive.zip"), "Not a folder: Archive.zip"},
    });
    // The cases above asked for Gone.lnk once, so exactly one record is due; rfind with position 0
    // tests for a prefix.
    const auto logged = recorder().WithMessage("Not a folder: Gone.lnk");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, ULog::kLevelDebug);
    EXPECT_EQ(logged[0].source.rfind("UTclCommandsNS:", 0), 0u) << logged[0].source;
}

TEST_F(TclCommandsNSTreeTest, SlotIDsAndArgumentCounts) {
    // Digits are read up to the first other character: the ID of slot 1 followed by "abc" still
    // finds it, while "abc" alone fails just as 0 does. 4000000000 is above the signed 32-bit
    // range but fits the unsigned one.
    ExpectCases({
        {"::vek::ns::getroot " + Id(1), tree_.Root()},
        {"::vek::ns::getroot " + Id(1) + "abc extra words", tree_.Root()},
        {"::vek::ns::getroot abc", "Can't get attribute: no such slot ID"},
        {"::vek::ns::getroot 0", "Can't get attribute: no such slot ID"},
        {"::vek::ns::ls 0", "Can't get attribute: no such slot ID"},
        {"::vek::ns::ls 4000000000", "Can't check existence of privilege: no such slot ID"},
        {"::vek::ns::getinfo 4000000000 {}", "Can't check existence of privilege: no such slot ID"},
        {"::vek::ns::getroot", "wrong # args: should be \"::vek::ns::getroot slotid\""},
        {"::vek::ns::ls", "wrong # args: should be \"::vek::ns::ls slotid ?path?\""},
        {"::vek::ns::getinfo " + Id(0), "wrong # args: should be \"::vek::ns::getinfo slotid item\""},
    });
}

TEST_F(TclCommandsNSTreeTest, InfoOfEachKindOfItem) {
    // Elements 0 to 12 are common to all kinds. A folder adds one count at 13, a file adds three
    // sizes, and an unresolved link adds nothing, which gives 14, 16 and 13 elements.
    const std::vector<std::string> root = Info("{}");
    ASSERT_EQ(root.size(), 14u);
    EXPECT_EQ(root[0], "");
    EXPECT_EQ(root[1], "\\");
    EXPECT_EQ(root[2], "folder");
    EXPECT_EQ(root[3], "fldr");
    EXPECT_EQ(root[4], std::string(4, '\0')) << "a folder's creator 0 keeps its four bytes";
    EXPECT_EQ(root[5], "x-folder/folder");
    EXPECT_EQ(root[12], "");

    const std::vector<std::string> readme = Info("Readme.txt");
    ASSERT_EQ(readme.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(readme.begin(), readme.begin() + 6),
              (std::vector<std::string>{"Readme.txt", "\\", "file", "????", "????", "application/octet-stream"}));
    EXPECT_EQ(readme[12], "") << "no side file, no comments";
    // The first size is the sum of the other two: 16 + 0 here, and 7 + 19 = 26 for report.txt
    // below.
    EXPECT_EQ(std::vector<std::string>(readme.begin() + 13, readme.end()),
              (std::vector<std::string>{"16", "16", "0"}));

    const std::vector<std::string> report = Info("{Docs\\report.txt}");
    ASSERT_EQ(report.size(), 16u);
    EXPECT_EQ(report[1], "\\Docs");
    EXPECT_EQ(report[3], "TEXT");
    EXPECT_EQ(report[4], "ttxt");
    EXPECT_EQ(report[12], "Quarterly figures");
    EXPECT_EQ(std::vector<std::string>(report.begin() + 13, report.end()),
              (std::vector<std::string>{"26", "7", "19"}));

    EXPECT_EQ(Info("{Docs\\Notes\\deep.txt}")[1], "\\Docs\\Notes");
    EXPECT_EQ(Info("{Docs\\Notes}")[1], "\\Docs");

    // A link whose target is missing is described as itself, under its own name, instead of
    // raising an error.
    const std::vector<std::string> gone = Info("Gone.lnk");
    ASSERT_EQ(gone.size(), 13u);
    EXPECT_EQ(std::vector<std::string>(gone.begin(), gone.begin() + 6),
              (std::vector<std::string>{"Gone.lnk", "\\", "unresolved", "alis", "fndr", "x-shortcut/unresolved"}));
    EXPECT_EQ(gone[12], "");
}

TEST_F(TclCommandsNSTreeTest, AFoldersCountHoldsItsSideFolder) {
    tree_.AddFile("One\\only.txt", "x");
    tree_.AddSideFile("One\\only.txt", quortest::SideFileContent{});
    EXPECT_EQ(Listed(Id(0), "One"), "only.txt");
    // The count takes in the side folder next to only.txt, 1 + 1 = 2, although the listing above
    // leaves it out.
    EXPECT_EQ(Info("One")[13], "2");
    EXPECT_EQ(Info("Uploads")[13], "0");
}

// Each time twice: its number, and its calendar text read with no zone
// shift, in the C library's asctime layout without the line end.
TEST_F(TclCommandsNSTreeTest, TimesAsNumbersAndTexts) {
    struct Case {
        const char* time;
        const char* text;
    };
    // The values cover the epoch, the second before it, and 2147483648, one past the largest
    // signed 32-bit number. A one-digit day is padded with a space, hence the double blanks.
    const Case cases[] = {
        {"0", "Thu Jan  1 00:00:00 1970"},
        {"1000000000", "Sun Sep  9 01:46:40 2001"},
        {"1234567890", "Fri Feb 13 23:31:30 2009"},
        {"-1", "Wed Dec 31 23:59:59 1969"},
        {"2147483648", "Tue Jan 19 03:14:08 2038"},
        {"4102444800", "Fri Jan  1 00:00:00 2100"},
    };
    for (const Case& c : cases) {
        // File and folder get the same time, so both kinds must store it and report it alike, as
        // number at 8 and text at 9.
        Eval(AsAnn("setmtime", std::string("Readme.txt ") + c.time));
        Eval(AsAnn("setmtime", std::string("{Docs\\Notes} ") + c.time));
        const std::vector<std::string> file = Info("Readme.txt");
        const std::vector<std::string> folder = Info("{Docs\\Notes}");
        EXPECT_EQ(file[8], c.time);
        EXPECT_EQ(file[9], c.text);
        EXPECT_EQ(folder[8], c.time);
        EXPECT_EQ(folder[9], c.text);
    }
}

}  // namespace
