/*
 * Drives the CXML wrapper around the expat library through subclasses that record the callbacks
 * they receive. A parser starts out bare, gets its handlers from the mask given to xinit, and then
 * takes input as a string, stream, file or series of parts. The tests check which mask bits
 * deliver which events, how positions and errors are reported, and what happens when a callback
 * throws. The final tests cover the escaping and replacing helpers, which need no parser.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <expat.h>  // the library's error codes

#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"
#include "kernel/xml/XML.h"

namespace {

using std::string;

// A parse error is a std::exception but not a runtime_error, so a handler for files that can't be
// opened doesn't catch syntax errors by accident.
static_assert(std::is_base_of<std::exception, CXML::parse_error>::value, "");
static_assert(!std::is_base_of<std::runtime_error, CXML::parse_error>::value, "");

// Writes every event it receives as one line of text.
class CRecorder : public CXML {
public:
    std::vector<string> events;
    // Counts finished documents apart from the event list, because EndDocument arrives whatever
    // the mask is and would otherwise appear in every expected list.
    int endDocuments = 0;
    // The answer NotStandalone gives: 1 lets parsing go on, 0 makes the library stop with an
    // error.
    int standalone = 1;

    // Adjacent character data joined: the library may cut it anywhere.
    string Joined() const {
        string all;
        for (const string& e : events) all += e + "\n";
        return all;
    }

    void StartElement(const char* name, const Attributes& attributes) override {
        string e = string("start ") + name;
        for (const auto& a : attributes) e += " " + a.first + "=" + a.second;
        Add(e);
    }
    void EndElement(const char* name) override { Add(string("end ") + name); }
    void CharacterData(const char* text, int length) override {
        // The text comes with a length and isn't zero-terminated, so it can't be used as a C
        // string.
        const string piece(text, static_cast<std::size_t>(length));
        // A piece is appended only if the last event was text. With CDATA events switched on,
        // their start and end lines therefore keep neighbouring texts apart.
        if (!events.empty() && HasTextPrefix(events.back()))
            events.back() += piece;
        else
            Add("text " + piece);
    }
    void ProcessingInstruction(const char* target, const char* data) override {
        Add(string("pi ") + target + " " + data);
    }
    void Comment(const char* data) override { Add(string("comment ") + data); }
    void StartCdataSection() override { Add("cdata start"); }
    void EndCdataSection() override { Add("cdata end"); }
    void Default(const char* text, int length) override {
        // Kept out of the events so that a test can show that the default handler alone was
        // called.
        defaultText.append(text, static_cast<std::size_t>(length));
    }
    void StartDoctypeDecl(const char* name, const char* systemId, const char* publicId,
                          int hasInternalSubset) override {
        // The identifiers may be null, and a std::string can't be built from a null pointer, so a
        // dash stands for a missing one.
        Add(string("doctype ") + name + " " + (systemId ? systemId : "-") + " " +
            (publicId ? publicId : "-") + " " + std::to_string(hasInternalSubset));
    }
    void EndDoctypeDecl() override { Add("doctype end"); }
    void UnparsedEntityDecl(const char* entityName, const char*, const char* systemId,
                            const char*, const char* notationName) override {
        Add(string("entity ") + entityName + " " + systemId + " " + notationName);
    }
    void NotationDecl(const char* notationName, const char*, const char* systemId,
                      const char*) override {
        Add(string("notation ") + notationName + " " + (systemId ? systemId : "-"));
    }
    void StartNamespaceDecl(const char*, const char*) override { Add("namespace start"); }
    void EndNamespaceDecl(const char*) override { Add("namespace end"); }
    int NotStandalone() override {
        Add("not standalone");
        return standalone;
    }
    void EndDocument() override { ++endDocuments; }

    string defaultText;

private:
    static bool HasTextPrefix(const string& e) { return e.compare(0, 5, "text ") == 0; }
    void Add(const string& e) { events.push_back(e); }
};

// Holds one of each construct the recorder reports except namespaces. The external identifier
// without a standalone declaration is what triggers NotStandalone.
const char kFullDocument[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE r SYSTEM \"r.dtd\" [\n"
    "<!NOTATION gif SYSTEM \"image/gif\">\n"
    "<!ENTITY logo SYSTEM \"logo.gif\" NDATA gif>\n"
    "]>\n"
    "<r a=\"1\" b='2'><!-- note --><?tcl puts hi?><![CDATA[<raw>]]>x&amp;y</r>";

TEST(XMLTest, BareObjectRefusesEveryOperation) {
    quortest::RecordAllLogs();
    CRecorder bare;
    // The call is a generic parameter, so lambdas of different types fit. An exception that isn't
    // a logic_error passes through and fails the test.
    auto expectLogic = [](const char* message, auto call) {
        try {
            call();
            ADD_FAILURE() << "no exception for " << message;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(message, e.what());
        }
    };
    expectLogic("GetErrorCode() called on a bare parser", [&] { bare.GetErrorCode(); });
    expectLogic("GetCurrentLineNumber() called on a bare parser",
                [&] { bare.GetCurrentLineNumber(); });
    expectLogic("XML_GetCurrentColumnNumber() called on a bare parser",
                [&] { bare.GetCurrentColumnNumber(); });
    expectLogic("GetCurrentByteIndex() called on a bare parser",
                [&] { bare.GetCurrentByteIndex(); });
    expectLogic("GetErrorString() called on a bare parser", [&] { bare.GetErrorString(); });
    expectLogic("GetCurrentByteCount() called on a bare parser",
                [&] { bare.GetCurrentByteCount(); });
    // Strings and streams both go through ParsePart, which is why the message names that method
    // and not the one called.
    expectLogic("ParsePart() called on a bare parser", [&] { bare.Parse("<a/>"); });
    expectLogic("ParsePart() called on a bare parser", [&] { bare.ParsePart("<a/>", true); });
    std::istringstream in("<a/>");
    expectLogic("ParsePart() called on a bare parser", [&] { bare.Parse(in); });
    // A file is opened and read; its first part meets the same check.
    quortest::TempFolder folder;
    quortest::WriteFileBytes(folder.Join("a.xml"), "<a/>\n");
    expectLogic("ParsePart() called on a bare parser",
                [&] { bare.ParseFile(folder.Join("a.xml")); });
    // The refusal has to come before any callback, so the recorder must still be empty after all
    // these attempts.
    EXPECT_TRUE(bare.events.empty());
}

TEST(XMLTest, ElementsAndTextOnlyWithMaskThree) {
    CRecorder xml;
    // Mask 3 selects elements and character data. Without the CDATA events between them, the raw
    // section and the text after it merge into one line.
    xml.xinit(3);
    xml.Parse(kFullDocument);
    EXPECT_EQ((std::vector<string>{"start r a=1 b=2", "text <raw>x&y", "end r"}), xml.events);
    EXPECT_EQ(1, xml.endDocuments);
}

TEST(XMLTest, EveryHandlerOfTheMask) {
    CRecorder xml;
    // Both default bits are cleared, so markup goes to its specific handlers alone. The conversion
    // to an unsigned type comes before the complement to keep the mask arithmetic unsigned.
    xml.xinit(0xFFFFFFFFu & ~std::uint32_t(CXML::kDefault | CXML::kDefaultExpand));
    xml.Parse(kFullDocument);
    EXPECT_EQ((std::vector<string>{
                  "not standalone",
                  "doctype r r.dtd - 1",
                  "notation gif image/gif",
                  "entity logo logo.gif gif",
                  "doctype end",
                  "start r a=1 b=2",
                  "comment  note ",
                  "pi tcl puts hi",
                  "cdata start",
                  "text <raw>",
                  "cdata end",
                  "text x&y",
                  "end r",
              }),
              xml.events);
}

TEST(XMLTest, DefaultHandlerSeesTheMarkup) {
    // Either bit on its own passes on the tags, the comment and the text exactly as written,
    // because no specific handler is installed to take them.
    for (std::uint32_t mask : {std::uint32_t(CXML::kDefault), std::uint32_t(CXML::kDefaultExpand)}) {
        CRecorder xml;
        xml.xinit(mask);
        xml.Parse("<r a=\"1\"><!-- c -->t</r>");
        EXPECT_EQ("<r a=\"1\"><!-- c -->t</r>", xml.defaultText);
        EXPECT_TRUE(xml.events.empty());
    }
}

TEST(XMLTest, MaskBitsThatInstallNothing) {
    // The document declares a namespace, yet none of these masks produces an event. EndDocument
    // still arrives, so parsing did run to its end.
    for (std::uint32_t mask : {0x0200u, 0x0400u, 0x2000u, 0x1000u, 0x4000u, 0x5000u, 0x10000u}) {
        CRecorder xml;
        xml.xinit(mask);
        xml.Parse("<r xmlns:p=\"urn:x\"><p:c/></r>");
        EXPECT_TRUE(xml.events.empty()) << mask;
        EXPECT_EQ(1, xml.endDocuments);
    }
}

TEST(XMLTest, SecondInitChangesNothing) {
    CRecorder xml;
    xml.xinit(CXML::kElements);
    // Had the second call taken effect, mask 3 would have added the text between the tags to the
    // events.
    xml.xinit(3, "UTF-8");
    xml.Parse("<a>text</a>");
    EXPECT_EQ((std::vector<string>{"start a", "end a"}), xml.events);
}

TEST(XMLTest, PartsCutInsideATagGiveTheSameDocument) {
    const string document = "<vek><server port=\"5500\" protocol=\"hotline\"/>\n<name>Q</name></vek>";
    CRecorder whole;
    whole.xinit(3);
    whole.Parse(document);

    CRecorder parts;
    parts.xinit(3);
    // The first part ends right after the element name server, and the second, 20 characters long,
    // ends after protoco. The parser has to carry an unfinished tag and an unfinished attribute
    // name across calls.
    parts.ParsePart(document.substr(0, 12), false);
    parts.ParsePart(document.substr(12, 20), false);
    // A part marked as not final can't complete the document, even if its root were closed. Only
    // the last call, with true, brings EndDocument.
    EXPECT_EQ(0, parts.endDocuments);
    parts.ParsePart(document.substr(32), true);
    // Compares the joined text, since cutting the input may change where the library divides
    // character data.
    EXPECT_EQ(whole.Joined(), parts.Joined());
    EXPECT_EQ(1, parts.endDocuments);
}

// The input bytes behind each piece of text: what tells a character
// reference from the character written plainly.
class CByteCounter : public CXML {
public:
    std::vector<std::pair<string, int>> pieces;
    void CharacterData(const char* text, int length) override {
        // The byte count is asked for inside the callback because it describes the event being
        // reported at that moment.
        pieces.emplace_back(string(text, static_cast<std::size_t>(length)), GetCurrentByteCount());
    }
};

TEST(XMLTest, ByteCountOfTheReportedEvent) {
    CByteCounter xml;
    xml.xinit(3);
    // The line feed reference takes five input bytes, while CR LF takes two and is also reported
    // as one line feed. The same character with different counts is what separates escaped from
    // plain white space.
    xml.Parse("<a>x&#10;&#x9;&amp;\r\n</a>");
    EXPECT_EQ((std::vector<std::pair<string, int>>{
                  {"x", 1}, {"\n", 5}, {"\t", 5}, {"&", 5}, {"\n", 2}}),
              xml.pieces);
}

TEST(XMLTest, SyntaxErrorsNameTheirPlace) {
    CRecorder xml;
    xml.xinit(3);
    try {
        xml.Parse("<a>\n  <b></a>");
        FAIL() << "no exception";
    } catch (const CXML::parse_error& e) {
        EXPECT_STREQ("mismatched tag at line 2, column 7", e.what());
    }
    EXPECT_EQ(0, xml.endDocuments);
    // The object still answers after the exception, so a caller can ask for the code and text
    // later.
    EXPECT_EQ(XML_ERROR_TAG_MISMATCH, xml.GetErrorCode());
    EXPECT_EQ("mismatched tag", xml.GetErrorString());
}

TEST(XMLTest, StreamsArePassedLineByLine) {
    CRecorder withLineEnd, withoutLineEnd;
    withLineEnd.xinit(3);
    withoutLineEnd.xinit(3);
    // The streams differ only in the last line end, which lies after the root element and so may
    // not add an event.
    std::istringstream a("<a>\n<b x='1'>t</b>\n</a>\n"), b("<a>\n<b x='1'>t</b>\n</a>");
    withLineEnd.Parse(a);
    withoutLineEnd.Parse(b);
    EXPECT_EQ(withLineEnd.events, withoutLineEnd.events);
    EXPECT_EQ(1, withoutLineEnd.endDocuments);

    CRecorder broken;
    broken.xinit(3);
    std::istringstream c("<a>\n\n<b></a>\n");
    try {
        broken.Parse(c);
        FAIL() << "no exception";
    } catch (const CXML::parse_error& e) {
        EXPECT_STREQ("mismatched tag at line 3, column 5", e.what());
    }
}

TEST(XMLTest, FilesThatAreMissingOrEmpty) {
    quortest::RecordAllLogs();
    quortest::TempFolder folder;
    const string missing = folder.Join("Missing.xml");
    CRecorder xml;
    xml.xinit(3);
    try {
        xml.ParseFile(missing);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("Couldn't open " + missing, e.what());
    }
    // The missing file is noticed before any input is passed on, so the position and error code
    // are those of an unused parser.
    EXPECT_EQ(1, xml.GetCurrentLineNumber());  // the library has received nothing
    EXPECT_EQ(XML_ERROR_NONE, xml.GetErrorCode());

    const string empty = folder.Join("Empty.xml");
    quortest::WriteFileBytes(empty, "");
    CRecorder fromEmpty;
    fromEmpty.xinit(3);
    try {
        fromEmpty.ParseFile(empty);
        FAIL() << "no exception";
    } catch (const CXML::parse_error& e) {
        EXPECT_STREQ("no element found at line 2, column 0", e.what());
    }

    const string crlf = folder.Join("Windows.xml");
    quortest::WriteFileBytes(crlf, "<a>\r\n<b/>\r\n</a>");
    CRecorder fromFile;
    fromFile.xinit(3);
    fromFile.ParseFile(crlf);
    // Each CR LF arrives as a single line feed, and the last line counts although it has no line
    // end.
    EXPECT_EQ((std::vector<string>{"start a", "text \n", "start b", "end b", "text \n", "end a"}),
              fromFile.events);
}

TEST(XMLTest, PartsOfTwoHundredFiftySixMegabytesAreRefused) {
    CRecorder xml;
    xml.xinit(3);
    // The size is 268435456 bytes, the first that is refused, and the test really allocates that
    // much memory.
    const string tooBig(0x10000000, ' ');
    try {
        xml.ParsePart(tooBig, false);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ("CXML::ParsePart() called with data too big", e.what());
    }
    EXPECT_EQ(1, xml.GetCurrentLineNumber());  // nothing reached the library
    // A refused part leaves the parser usable, so a normal document can still be parsed with the
    // same object.
    xml.Parse("<a/>");
    EXPECT_EQ(1, xml.endDocuments);
}

// Throws from StartElement for elements named "bad".
class CThrower : public CRecorder {
public:
    bool throwOther = false;
    bool standaloneThrows = false;
    void StartElement(const char* name, const Attributes& attributes) override {
        // Throws before the base class records anything, so a failed start leaves no start event
        // behind.
        if (string(name) == "bad") {
            // An int isn't a std::exception and has no message, which puts the wrapper's catch-all
            // branch to the test.
            if (throwOther) throw 42;
            throw std::runtime_error("bad element");
        }
        CRecorder::StartElement(name, attributes);
    }
    int NotStandalone() override {
        if (standaloneThrows) throw std::runtime_error("no");
        return 1;
    }
};

TEST(XMLTest, ExceptionsInOperationsAreLoggedAndDropped) {
    quortest::LogRecorder& log = quortest::RecordAllLogs();
    CThrower xml;
    xml.xinit(3);
    xml.Parse("<a><bad/><c/></a>");
    // Only the one failed callback is lost. The end of bad is still delivered, so a subclass can't
    // count on having seen a start for each end.
    EXPECT_EQ((std::vector<string>{"start a", "end bad", "start c", "end c", "end a"}),
              xml.events);
    auto logged = log.WithMessage("bad element");
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(ULog::kLevelDebug, logged[0].level);
    EXPECT_EQ(ULog::kFacilityUser, logged[0].facility);
    // Position zero means that the source begins with this prefix; what follows it is left open.
    EXPECT_EQ(0u, logged[0].source.find("CXML:"));

    CThrower other;
    other.throwOther = true;
    other.xinit(3);
    other.Parse("<bad/>");
    // With no message to take from the exception, the log names the callback it came from.
    EXPECT_EQ(1u, log.WithMessage("An uncaught exception has been thrown from "
                                  "CXML::XML_StartElementHandler()")
                      .size());
}

TEST(XMLTest, NotStandaloneThatThrowsFailsTheParse) {
    quortest::RecordAllLogs();
    CThrower xml;
    xml.standaloneThrows = true;
    // The callback needs its own mask bit and an external DTD in the document; without either, the
    // throwing method wouldn't be reached.
    xml.xinit(CXML::kElements | CXML::kNotStandalone);
    EXPECT_THROW(xml.Parse("<!DOCTYPE r SYSTEM \"r.dtd\"><r/>"), CXML::parse_error);
    // An exception here has the same effect as returning 0. It isn't merely dropped as with
    // StartElement, since the library needs an answer and gets a refusal.
    EXPECT_EQ(XML_ERROR_NOT_STANDALONE, xml.GetErrorCode());

    CRecorder refusing;
    refusing.standalone = 0;
    refusing.xinit(CXML::kNotStandalone);
    EXPECT_THROW(refusing.Parse("<!DOCTYPE r SYSTEM \"r.dtd\"><r/>"), CXML::parse_error);
}

TEST(XMLTest, EscapingForWriting) {
    // Escaping the ampersand has to come first or in the same pass, or the ampersands of new
    // references would be escaped again. Input that is already escaped gets no special treatment.
    // XML 1.0 forbids most control characters even as references, so 0x01 becomes 0xE000 plus 1,
    // written E001.
    struct Case {
        string text, escaped;
    } cases[] = {
        {"a&b\"c<d>e'f", "a&amp;b&quot;c&lt;d>e'f"},
        {"&amp;", "&amp;amp;"},
        {"tab\tline\ncr\r", "tab&#9;line&#10;cr&#13;"},
        {string("\x01\x1F\x7F", 3), "&#xE001;&#xE01F;\x7F"},
        {"\xE9\x80", "\xE9\x80"},
    };
    for (const Case& c : cases) {
        // Both forms have to agree: one returns a new string, the other changes its argument.
        EXPECT_EQ(c.escaped, EscapedXML(c.text));
        string inPlace = c.text;
        EscapeXML(inPlace);
        EXPECT_EQ(c.escaped, inPlace);
    }
}

TEST(XMLTest, ReplaceAllTakesMatchesLeftToRight) {
    string text = "a&b&&";
    // The search has to continue after the inserted text. Starting again at its ampersand would
    // match without end.
    CXML::ReplaceAll(text, "&", "&amp;");
    EXPECT_EQ("a&amp;b&amp;&amp;", text);
    // An empty pattern would match at every position, so the text is left as it is.
    CXML::ReplaceAll(text, "", "x");
    EXPECT_EQ("a&amp;b&amp;&amp;", text);
    text = "aaaa";
    // Matches don't overlap: the first takes characters 0 and 1, the second 2 and 3, giving two
    // replacements and not three.
    CXML::ReplaceAll(text, "aa", "b");
    EXPECT_EQ("bb", text);
}

}  // namespace
