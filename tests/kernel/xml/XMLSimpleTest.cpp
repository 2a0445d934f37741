/*
 * Checks how XML documents become a flat, ordered list of entries and how that list becomes XML
 * again. An entry pairs the names of the open elements, joined by hyphens, with that element's
 * attributes, its text being stored under the empty name. Small helpers parse a string, write
 * entries to a string and copy them into a vector, and the tests chain these to compare models or
 * bytes. The central rule is that the writer's own line ends and tabs are layout, while white
 * space belonging to a value has to come back unchanged.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"
#include "kernel/xml/XMLSimple.h"

namespace {

using std::string;
typedef CXMLSimple::Entries Entries;
typedef CXML::Attributes Attributes;

// Initialising comes before parsing, as a reader without it refuses input. The entries are
// returned by value because the local reader is gone when the function ends.
Entries FromText(const string& document) {
    CXMLSimple reader;
    reader.xinit();
    reader.Parse(document);
    return reader.GetEntries();
}

string Written(const Entries& document) {
    std::ostringstream out;
    CXMLSimple::Write(document, out);
    return out.str();
}

// The entries as (path, attributes) pairs in the model's order.
std::vector<std::pair<string, Attributes>> Listed(const Entries& entries) {
    // The iterator pair selects the vector's range constructor. Copying into plain pairs lets
    // expectations be written as literals and makes the order of equal paths part of the
    // comparison.
    return {entries.begin(), entries.end()};
}

Entries Reread(const Entries& document) { return FromText(Written(document)); }

TEST(XMLSimpleTest, PathsJoinTheOpenElements) {
    // Paths come out sorted, so log and name precede server although the document has a server
    // first. The two servers share a path and keep their document order.
    const Entries entries = FromText(
        "<vek><server port=\"5500\" protocol=\"hotline\"/><name>Q</name>"
        "<server protocol=\"telnet\"/><log><rule target=\"x\"/></log></vek>");
    EXPECT_EQ((std::vector<std::pair<string, Attributes>>{
                  {"vek-log-rule", {{"target", "x"}}},
                  {"vek-name", {{"", "Q"}}},
                  {"vek-server", {{"port", "5500"}, {"protocol", "hotline"}}},
                  {"vek-server", {{"protocol", "telnet"}}},
              }),
              Listed(entries));
    // The first element of a path is the first of its entries.
    EXPECT_EQ("hotline", entries.lower_bound("vek-server")->second.at("protocol"));

    // A hyphen inside an element name and a hyphen between two levels give the same path, so the
    // model can't tell these documents apart. The writer splits paths at hyphens and would produce
    // the nested form for both.
    const Entries hyphen = FromText("<account-password method=\"md5\"/>");
    const Entries nested = FromText("<account><password method=\"md5\"/></account>");
    EXPECT_EQ(Listed(hyphen), Listed(nested));
    EXPECT_EQ("account-password", hyphen.begin()->first);
}

// A document and the entries it reads as.
struct Reading {
    const char* document;
    std::vector<std::pair<string, Attributes>> entries;
};

// Compares whole lists, so an unexpected extra entry fails as surely as a missing one. The
// document is printed with a failure because the readings share this one expectation.
void ExpectReadings(const std::vector<Reading>& readings) {
    for (const Reading& r : readings)
        EXPECT_EQ(r.entries, Listed(FromText(r.document))) << r.document;
}

TEST(XMLSimpleTest, TextIsStoredUnderTheEmptyName) {
    // Elements with neither attributes nor text leave no entry, which is why b is absent below.
    // Text following a child element is dropped: of before and after, just the first is kept.
    ExpectReadings({
        {"<a x=\"1\"/>", {{"a", {{"x", "1"}}}}},
        {"<a>only text</a>", {{"a", {{"", "only text"}}}}},
        {"<a></a>", {}},
        {"<a><b/><c y=\"2\"/></a>", {{"a-c", {{"y", "2"}}}}},
        {"<a>before<b/>after</a>", {{"a", {{"", "before"}}}}},
        {"<a>one\ntwo &amp; &#233;</a>", {{"a", {{"", "one\ntwo & \xE9"}}}}},
        // The line end and indentation of the written form are not text.
        {"<a>\n\t  spaced  \n</a>", {{"a", {{"", "  spaced  "}}}}},
        {"<r><a>\n\t\t\tx\n\t</a></r>", {{"r-a", {{"", "\tx"}}}}},
        {"<a>\n  two\n  lines\n</a>", {{"a", {{"", "\n  two\n  lines"}}}}},
        {"<a> x </a>", {{"a", {{"", " x "}}}}},
        // White space alone is indentation, also in elements written on two lines.
        {"<a>\n\t<b z=\"\"/>\n</a>", {{"a-b", {{"z", ""}}}}},
        {"<a x=\"1\">\n\t</a>", {{"a", {{"x", "1"}}}}},
        {"<a> </a>", {}},
        {"<a><![CDATA[<x>]]></a>", {{"a", {{"", "<x>"}}}}},
    });
}

// The document of the writer's layout example.
Entries ExampleDocument() {
    // The root's text is exactly the line end and tab that would precede a child, a value that
    // counts as layout. The inserts are deliberately out of path order except for the two servers,
    // whose relative order has to survive.
    Entries document;
    document.insert({"vek", {{"", "\n\t"}}});
    document.insert({"vek-server", {{"port", "5500"}, {"protocol", "hotline"}}});
    document.insert({"vek-log", {{"facility", "*"}, {"level", "%"}, {"target", "/dev/stdout"}}});
    document.insert({"vek-name", {{"", "Quor Test Server"}}});
    document.insert({"vek-server", {{"protocol", "telnet"}}});
    return document;
}

TEST(XMLSimpleTest, WriterLayout) {
    // The root's text shows up as the line holding a single tab. Each element takes a start line
    // and an end line even when it has no content, and attributes appear in name order.
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
        "<vek>\n"
        "\t\n"
        "\t<log facility=\"*\" level=\"%\" target=\"/dev/stdout\">\n"
        "\t</log>\n"
        "\t<name>\n"
        "\t\tQuor Test Server\n"
        "\t</name>\n"
        "\t<server port=\"5500\" protocol=\"hotline\">\n"
        "\t</server>\n"
        "\t<server protocol=\"telnet\">\n"
        "\t</server>\n"
        "</vek>\n",
        Written(ExampleDocument()));

    // An empty model still yields the header, but no root element, so this output isn't a complete
    // document.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n", Written(Entries()));

    // The elements r, a and b have no entries of their own and are opened just to reach c. Moving
    // on to r-d closes b and a but leaves r open, as r is the shared start of both paths.
    Entries deep;
    deep.insert({"r-a-b-c", {{"x", "1"}}});
    deep.insert({"r-d", {{"y", "2"}}});
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
        "<r>\n"
        "\t<a>\n"
        "\t\t<b>\n"
        "\t\t\t<c x=\"1\">\n"
        "\t\t\t</c>\n"
        "\t\t</b>\n"
        "\t</a>\n"
        "\t<d y=\"2\">\n"
        "\t</d>\n"
        "</r>\n",
        Written(deep));
}

TEST(XMLSimpleTest, WrittenLayoutReadsBackAndWritesAgainTheSame) {
    const string first = Written(ExampleDocument());
    // Four entries return from the five written, since the root's line end and tab are read as
    // indentation.
    const Entries back = FromText(first);
    EXPECT_EQ((std::vector<std::pair<string, Attributes>>{
                  {"vek-log", {{"facility", "*"}, {"level", "%"}, {"target", "/dev/stdout"}}},
                  {"vek-name", {{"", "Quor Test Server"}}},
                  {"vek-server", {{"port", "5500"}, {"protocol", "hotline"}}},
                  {"vek-server", {{"protocol", "telnet"}}},
              }),
              Listed(back));
    // Without the root's indentation entry the empty third line goes; the
    // rest is written as before, and from then on the file stays the same.
    string withoutRootText = first;
    // The searched text is six characters long, so the position after it is the start of the third
    // line. The two characters erased there are its tab and line end.
    withoutRootText.erase(withoutRootText.find("<vek>\n") + 6, 2);
    EXPECT_EQ(withoutRootText, Written(back));
    EXPECT_EQ(withoutRootText, Written(Reread(back)));
}

// A greater-than sign stays plain except where it ends the sequence that closes a CDATA section,
// which XML forbids in ordinary text. Apostrophes can stay because attribute values are written in
// double quotes.
TEST(XMLSimpleTest, MarkupCharactersAreEscaped) {
    Entries document;
    document.insert({"r", {{"v", "a&b\"c<d>e'f"}, {"", "x<y & z>w ]]> done"}}});
    const string written = Written(document);
    EXPECT_NE(string::npos, written.find("v=\"a&amp;b&quot;c&lt;d>e'f\""));
    EXPECT_NE(string::npos, written.find("\tx&lt;y &amp; z>w ]]&gt; done\n"));
    const Entries back = Reread(document);
    EXPECT_EQ("a&b\"c<d>e'f", back.begin()->second.at("v"));
    EXPECT_EQ("x<y & z>w ]]> done", back.begin()->second.at(""));
}

// Every byte a server string can hold, but the zero byte.
string AllBytes() {
    string bytes;
    // The counter is an int so that it can reach 256 and end the loop; the values from 128 up
    // become negative where char is signed.
    for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

TEST(XMLSimpleTest, EveryByteSurvivesWriteAndRead) {
    const string bytes = AllBytes();
    Entries document;
    // XML parsers turn raw tabs and line ends in an attribute into spaces, so the edges value
    // survives only if the writer uses character references for them.
    document.insert({"r", {{"all", bytes}, {"edges", " \t lead and trail \n "}}});
    document.insert({"r-t", {{"", bytes}}});
    // The loop below casts to unsigned char because bytes such as 0xE9 are negative where char is
    // signed and would otherwise fail the lower bound.
    const string written = Written(document);
    // One physical line per tag and text: no raw control characters remain.
    for (const char c : written)
        EXPECT_TRUE(c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20)
            << static_cast<int>(c);
    EXPECT_NE(string::npos, written.find("&#x20AC;"));  // the euro sign, 0x80
    EXPECT_NE(string::npos, written.find("\xE9"));      // Latin-1 bytes stay bytes

    const Entries back = FromText(written);
    ASSERT_EQ(2u, back.size());
    EXPECT_EQ(bytes, back.find("r")->second.at("all"));
    EXPECT_EQ(" \t lead and trail \n ", back.find("r")->second.at("edges"));
    EXPECT_EQ(bytes, back.find("r-t")->second.at(""));
    // Equal bytes on the second writing show that the chosen escapes are stable, which the
    // comparison of values alone wouldn't reveal.
    EXPECT_EQ(written, Written(back));
}

// Written by the writer, read back: the same document, and writing that
// gives the same file. Through a file the line ends are CR LF.
void ExpectReadsBackAsWritten(const Entries& document, const string& label) {
    // The document passed in must list the attributes and text in a form that reading preserves. A
    // root text of one line end and one tab, as in the layout example, would fail here.
    const string written = Written(document);
    const Entries back = FromText(written);
    EXPECT_EQ(Listed(document), Listed(back)) << label;
    EXPECT_EQ(written, Written(back)) << label;

    quortest::TempFolder folder;
    const string path = folder.Join("Values.xml");
    {
        // The stream is in text mode, and the inner block closes it before the file is read.
        // Without the block, buffered output might still be missing from the file.
        std::ofstream out(path.c_str());
        CXMLSimple::Write(document, out);
    }
    EXPECT_EQ(Listed(document), Listed(CXMLSimple::Read(path))) << label;
}

TEST(XMLSimpleTest, EveryValueReadsBackAsWritten) {
    // Values made of white space resemble layout, and a plain carriage return would be read as a
    // line feed, so these depend on the writer's escaping. The empty string matters too: it has to
    // return as an entry, although an empty element gives none.
    const string values[] = {
        " ", "\t", "a ", " a", "\n", "line1\nline2", "\r\n", "\r", "  indented\n\tmore  ", "",
        "\n\n", "\t\n", " \t\n\r ", "\x0B\x0C", "\n\t\tx\n\t", "\n\t\t\t", "a  b", "]]> ",
        "&#32;", AllBytes(),
    };
    for (const string& value : values) {
        Entries document;
        // Covers the root, a middle level and the innermost level, since the number of tabs that
        // counts as layout grows with depth. Any text has to precede the children, as later text
        // isn't kept.
        document.insert({"r", {{"", value}, {"v", value}}});   // text before children
        document.insert({"r-t", {{"", value}}});               // text alone
        document.insert({"r-t-u", {{"", value}, {"v", value}}});
        document.insert({"r-t-u", {{"v", value}}});            // attribute alone
        ExpectReadsBackAsWritten(document, ::testing::PrintToString(value));
    }
}

TEST(XMLSimpleTest, EscapedWhiteSpaceIsNeverLayout) {
    // Only plain white space can be layout. In the second case the line end and tab before the
    // reference go, the line end after it goes, and the referenced line feed is the whole value.
    // CDATA content counts as text in the same way, so even an empty section produces an entry.
    ExpectReadings({
        {"<a>&#32;</a>", {{"a", {{"", " "}}}}},
        {"<a>\n\t&#10;\n</a>", {{"a", {{"", "\n"}}}}},
        {"<a>&#10;&#9;x&#10;</a>", {{"a", {{"", "\n\tx\n"}}}}},
        {"<r><a>\n\t\t&#9;\n\t</a></r>", {{"r-a", {{"", "\t"}}}}},
        {"<a>\n\t<![CDATA[ ]]>\n</a>", {{"a", {{"", " "}}}}},
        {"<a><![CDATA[\n]]>\n</a>", {{"a", {{"", "\n"}}}}},
        {"<a><![CDATA[]]></a>", {{"a", {{"", ""}}}}},
        // Hand-written files read as they always did.
        {"<vek><name>My Server</name></vek>", {{"vek-name", {{"", "My Server"}}}}},
        {"<vek><script>\n  proc x {} {}\n</script></vek>",
         {{"vek-script", {{"", "\n  proc x {} {}\n"}}}}},
        {"<a>\n\t \n</a>", {}},
    });
}

TEST(XMLSimpleTest, StoredTextIsNotTrimmed) {
    Entries document;
    // The values begin and end with line ends of their own, which must stay distinct from those
    // the writer puts around text.
    document.insert({"account-agreement", {{"", "  Welcome!\n\n\tRules:\n"}}});
    document.insert({"account-script", {{"", "\nproc hello {} {\n\treturn hi\n}\n"}}});
    const string written = Written(document);
    Entries back = FromText(written);
    EXPECT_EQ(Listed(document), Listed(back));
    EXPECT_EQ(written, Written(back));
    // Indentation alone between child elements is no text worth keeping.
    back = FromText("<account>\n  <script>x</script>\n</account>");
    // The account element has no attributes and its white space is discarded, leaving the script
    // as the single entry.
    EXPECT_EQ(0u, back.count("account"));
    EXPECT_EQ("x", back.find("account-script")->second.at(""));
}

TEST(XMLSimpleTest, Utf8DocumentsReadAsWindows1252) {
    const Entries entries = FromText(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<r n=\"\xE2\x82\xAC \xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D \xE4\xB8\x80\"/>");
    // The three-byte euro sign becomes the single byte 0x80, and the curly quotes become 0x93 and
    // 0x94. The last character has no place in Windows-1252 and is replaced by a question mark.
    EXPECT_EQ("\x80 \xE9 \x93q\x94 ?", entries.begin()->second.at("n"));
    // Files of the older form: Windows-1252 bytes under the ISO-8859-1 header.
    const Entries old = FromText(
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><r n=\"\x80\x93\xE9\"/>");
    // ISO-8859-1 gives 0x80 and 0x93 to control characters, yet the bytes come back as they were,
    // so existing files keep their quotes and euro signs.
    EXPECT_EQ("\x80\x93\xE9", old.begin()->second.at("n"));
}

TEST(XMLSimpleTest, NamesThatCannotBeWrittenAreLeftOut) {
    quortest::LogRecorder& log = quortest::RecordAllLogs();
    Entries document;
    // An XML name can't contain a space or begin with a digit, which rules out two of these
    // attributes. The accented letter is allowed, so the last one is kept along with ok.
    document.insert({"account-attributes", {{"ok", "1"}, {"bad name", "2"}, {"1st", "3"},
                                            {"caf\xE9", "4"}}});
    // Two hyphens in a row leave an empty element name between them, so the entire entry is
    // dropped along with its attribute.
    document.insert({"account--x", {{"lost", "5"}}});
    const Entries back = Reread(document);
    EXPECT_EQ((std::vector<std::pair<string, Attributes>>{
                  {"account-attributes", {{"caf\xE9", "4"}, {"ok", "1"}}},
              }),
              Listed(back));
    // One record for each of the two attributes and one for the path. The exact count also
    // requires that no records are left from an earlier test.
    EXPECT_EQ(3u, log.Records().size());
}

// The script lines start at the margin and the attributes aren't in name order, so the writer's
// output differs from this text. Tests using it compare models, not the original bytes.
const char kConfiguration[] =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"
    "<vek>\r\n"
    "\t<name>Quor Server</name>\r\n"
    "\t<description>A community server &amp; more</description>\r\n"
    "\t<log facility=\"*\" level=\"%\" target=\"/dev/stdout\"/>\r\n"
    "\t<log facility=\"connect\" level=\"*\" target=\"Logs\\Connect.log\"/>\r\n"
    "\t<options max-rate-per-user=\"2\" onquery=\"\" use-any-name=\"yes\"/>\r\n"
    "\t<accounts base=\"Accounts\" default=\"guest\"/>\r\n"
    "\t<acl name=\"local\" allow=\"127.0.0.1 192.168.*\" deny=\"*\"/>\r\n"
    "\t<server protocol=\"hotline\" port=\"5500\" acl=\"local\" default-access=\"allow\"/>\r\n"
    "\t<server protocol=\"telnet\" port=\"23\" bind-to-ip=\"127.0.0.1\"/>\r\n"
    "\t<script>\r\n"
    "proc ::onstart {} {\r\n"
    "\tputs \"started\"\r\n"
    "}\r\n"
    "\t</script>\r\n"
    "\t<tracker host=\"tracker.example.org\" name=\"Caf\xE9 \x80\"/>\r\n"
    "</vek>\r\n";

const char kUserData[] =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
    "<account>\n"
    "\t<attributes account-name=\"Ren\xE9\" color=\"3\" icon=\"128\"/>\n"
    "\t<password method=\"md5\" password=\"5f933566e6a228758725650790720349\"/>\n"
    "\t<privileges download-file=\"1\" upload-file=\"1\" use-any-name=\"\"/>\n"
    "\t<agreement>Be nice.</agreement>\n"
    "\t<script>set greeting {Hi}</script>\n"
    "</account>\n";

// Read, write to a file, read again: the same model; writing that gives
// the same file.
void ExpectRoundTrip(const char* fileName, const string& content) {
    // The first file is just a source for the model. The byte comparison is between the second and
    // third files, both made by the writer, because the original may use another layout.
    quortest::TempFolder folder;
    const string original = folder.Join(fileName);
    quortest::WriteFileBytes(original, content);
    const Entries first = CXMLSimple::Read(original);

    const string copy = folder.Join(string("Copy of ") + fileName);
    {
        // The block closes the stream so that the next read sees the full content. A failed ASSERT
        // leaves this helper only, and the calling test goes on.
        std::ofstream out(copy.c_str());
        CXMLSimple::Write(first, out);
        ASSERT_TRUE(out.good());
    }
    Entries second;
    CXMLSimple::ReadFile(copy, second);
    EXPECT_EQ(Listed(first), Listed(second));

    const string again = folder.Join("Again.xml");
    {
        std::ofstream out(again.c_str());
        CXMLSimple::Write(second, out);
    }
    EXPECT_EQ(quortest::ReadFileBytes(copy), quortest::ReadFileBytes(again));
    // Checks the raw bytes for the line ends produced by text mode, since parsing turns CR LF into
    // a single line feed and would hide the difference.
    EXPECT_NE(string::npos, quortest::ReadFileBytes(copy).find("\r\n"));
}

TEST(XMLSimpleTest, ConfigurationRoundTrip) {
    ExpectRoundTrip("Configuration.xml", kConfiguration);
    // The helper keeps its folder and model to itself, so the file is written once more to look at
    // single values.
    quortest::TempFolder folder;
    quortest::WriteFileBytes(folder.Join("Configuration.xml"), kConfiguration);
    const Entries configuration = CXMLSimple::Read(folder.Join("Configuration.xml"));
    EXPECT_EQ(2u, configuration.count("vek-server"));
    EXPECT_EQ("hotline", configuration.lower_bound("vek-server")->second.at("protocol"));
    EXPECT_EQ("A community server & more", configuration.find("vek-description")->second.at(""));
    EXPECT_EQ("Caf\xE9 \x80", configuration.find("vek-tracker")->second.at("name"));
    // The script is at the second level, where layout would be a line end and two tabs. Its first
    // line end has no tabs after it and therefore stays, while the final line end and single tab
    // match the closing layout and go.
    EXPECT_EQ("\nproc ::onstart {} {\n\tputs \"started\"\n}",
              configuration.find("vek-script")->second.at(""));
}

TEST(XMLSimpleTest, AccountFileRoundTrip) {
    ExpectRoundTrip("UserData.xml", kUserData);

    quortest::TempFolder folder;
    const string path = folder.Join("UserData.xml");
    Entries account;
    account.insert({"account-password", {{"method", "md5"}, {"password", "d48509c92754ec1b"}}});
    account.insert({"account-privileges", {{"kick", "1"}}});
    // Inserted last but sorted first, which doesn't matter because both sides are listed in path
    // order. The tab and line feed would turn into spaces if written plainly inside an attribute.
    account.insert({"account-attributes", {{"account-name", "Jos\xE9\t\x93x\x94"}, {"note", "a\nb"}}});
    {
        std::ofstream out(path.c_str());
        CXMLSimple::Write(account, out);
    }
    Entries back;
    CXMLSimple::ReadFile(path, back);
    EXPECT_EQ(Listed(account), Listed(back));
}

TEST(XMLSimpleTest, FailedReadsLeaveTheModelEmpty) {
    quortest::RecordAllLogs();
    quortest::TempFolder folder;
    Entries out;
    // An entry put in beforehand shows that a failed read clears the caller's model instead of
    // leaving old content that could pass for the file's.
    out.insert({"stale", {{"x", "1"}}});
    const string missing = folder.Join("UserData.xml");
    try {
        CXMLSimple::ReadFile(missing, out);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("Couldn't open " + missing, e.what());
    }
    EXPECT_TRUE(out.empty());

    // The password start tag is well formed and is met before the error, so this also checks that
    // nothing gathered up to that point remains.
    quortest::WriteFileBytes(missing, "<account>\n<password x=\"1\">\n</account>\n");
    out.insert({"stale", {{"x", "1"}}});
    try {
        CXMLSimple::ReadFile(missing, out);
        FAIL() << "no exception";
    } catch (const CXML::parse_error& e) {
        // Columns count from zero and the place is that of the tag's name: after the two
        // characters that open the end tag, account begins at column 2.
        EXPECT_STREQ("mismatched tag at line 3, column 2", e.what());
    }
    EXPECT_TRUE(out.empty());
    EXPECT_THROW(CXMLSimple::Read(folder.Join("none.xml")), std::runtime_error);
}

}  // namespace
