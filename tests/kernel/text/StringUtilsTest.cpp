/*
 * Checks the text helpers: number conversion, splitting, escaping, word lists, attribute lists,
 * option parsing, placeholders and wildcards. Most tests walk a table of inputs and expected
 * results. Where a format can be both written and read, the output of one side is fed to the
 * other. Output containers often start with a stale entry, which shows whether a function replaces
 * the contents or adds to them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/text/Escapes.h"
#include "kernel/text/Placeholders.h"
#include "kernel/text/StringUtils.h"
#include "kernel/text/Wildcard.h"
#include "kernel/text/WordLists.h"

namespace {

using std::string;

struct TextCase {
    string input;
    string expected;
};

TEST(StringUtilsTest, NumbersToAndFromText) {
    EXPECT_EQ("-42", ToString(std::int32_t(-42)));
    EXPECT_EQ("4294967295", ToString(std::uint32_t(0xFFFFFFFFu)));
    string out;
    // This form writes into the given string and also returns its text. The smallest value is a
    // case of its own, as its negation does not fit the type.
    EXPECT_STREQ("-2147483648", ToString(std::int32_t(INT32_MIN), out));
    EXPECT_EQ("18446744073709551615", ToString<std::uint64_t>(UINT64_MAX));
    EXPECT_EQ("-32768", ToString<std::int16_t>(INT16_MIN));
    EXPECT_EQ("200", ToString(std::uint8_t(200)));  // a number, not a character
    EXPECT_EQ("-5", ToString(std::int8_t(-5)));

    EXPECT_TRUE(StringTo<bool>("1"));
    EXPECT_FALSE(StringTo<bool>("yes"));
    EXPECT_FALSE(StringTo<bool>("true"));
    EXPECT_FALSE(StringTo<bool>("2"));
    EXPECT_EQ(0u, StringTo<std::uint32_t>("abc"));
    // Leading blanks are skipped and reading stops at the first character that is no digit. Text
    // without a number gives 0 and raises no error.
    EXPECT_EQ(17u, StringTo<std::uint32_t>("  17xyz"));
    EXPECT_EQ(-5, StringTo<std::int16_t>("-5"));
    EXPECT_EQ(-9000000000LL, StringTo<std::int64_t>("-9000000000"));
    EXPECT_EQ(0u, StringTo<std::uint64_t>(""));

    EXPECT_EQ(12u, ToUnsigned("12 apples"));
}

// What a stream's extraction reads, which StringTo keeps to without one.
template <class T>
T StreamReads(const string& text) {
    // The starting value matters for empty or blank text: extraction then fails before it stores
    // anything, and the zero set here is the result.
    T value = T();
    std::istringstream in(text);
    in >> value;
    return value;
}

bool StreamReadsTrue(const string& text) {
    // Extracting a bool also reads a number and fails for anything but 0 and 1. Reading a long and
    // comparing it with 1 gives the same answer, so "2" counts as false.
    long value = 0;
    std::istringstream in(text);
    in >> value;
    return !in.fail() && value == 1;
}

// The type cannot be deduced from the arguments, so callers must name it.
template <class T>
void ExpectStreamResults(const std::vector<string>& texts) {
    for (const string& text : texts) EXPECT_EQ(StreamReads<T>(text), StringTo<T>(text)) << '"' << text << '"';
}

TEST(StringUtilsTest, IntegersReadAsAStreamReadsThem) {
    // Many of these lie on or just past the limits of 16, 32 and 64 bits. No results are written
    // down, since the stream supplies them and so follows the platform's width of long. Two
    // literals are split because the digit after the break would otherwise become part of the
    // escape before it.
    const std::vector<string> texts = {
        "", " ", "0", "17", "  17xyz", "+5", "-5", "-0", "-", "+", "--5", "- 5", "+-5", "\t\r\n\v\f 9", "\xA0" "5",
        "32767", "32768", "-32768", "-32769", "65535", "65536", "-65535", "-65536",
        "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296", "-1",
        "-4294967295", "-4294967296", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
        "-9223372036854775809", "18446744073709551615", "18446744073709551616", "-18446744073709551615",
        "-18446744073709551616", "99999999999999999999999999", "-99999999999999999999999999",
        "000000000000000000000000012", "0x1A", "012", "1.5", "1e3", "abc", "1 2", string("4\0" "2", 3)};
    ExpectStreamResults<short>(texts);
    ExpectStreamResults<unsigned short>(texts);
    ExpectStreamResults<int>(texts);
    ExpectStreamResults<unsigned>(texts);
    ExpectStreamResults<long>(texts);
    ExpectStreamResults<unsigned long>(texts);
    ExpectStreamResults<long long>(texts);
    ExpectStreamResults<unsigned long long>(texts);
    for (const string& text : texts) EXPECT_EQ(StreamReadsTrue(text), StringTo<bool>(text)) << '"' << text << '"';
    EXPECT_EQ(0u, ToUnsigned("apples"));
}

TEST(StringUtilsTest, FourCharCodesAndPrefixes) {
    // The highest byte comes first: 0x71, 0x75, 0x69, 0x74 are q, u, i, t. Zero bytes are kept, so
    // the result can contain them and has to be compared by length.
    EXPECT_EQ("quit", FourCharCodeToString(0x71756974));
    EXPECT_EQ(string("tcl "), FourCharCodeToString(0x74636C20));
    EXPECT_EQ(string("a\0b\0", 4), FourCharCodeToString(0x61006200));

    EXPECT_TRUE(HasPrefix("vek-server", "vek-"));
    EXPECT_TRUE(HasPrefix("", ""));
    EXPECT_TRUE(HasPrefix("x", ""));
    EXPECT_FALSE(HasPrefix("ve", "vek"));
    EXPECT_FALSE(HasPrefix("Vek", "vek"));
}

// One empty piece at the very end is dropped, while those at the front and in the middle stay.
// Empty text still gives one empty piece, and a separator of several characters counts as a whole.
TEST(StringUtilsTest, SplitKeepsInnerEmptyPieces) {
    struct Case {
        string text, separator;
        std::vector<string> pieces;
    } cases[] = {
        {"a-b-", "-", {"a", "b"}},
        {"-a", "-", {"", "a"}},
        {"a--b", "-", {"a", "", "b"}},
        {"", "-", {""}},
        {"vek", "-", {"vek"}},
        {"C:\\a\\b", "\\", {"C:", "a", "b"}},
        {"a::b", "::", {"a", "b"}},
        {"abc", "", {"abc"}},  // an empty separator must not hang
    };
    for (const Case& c : cases) {
        StringVector out{"stale"};
        Split(c.text, c.separator, out);
        EXPECT_EQ(c.pieces, out) << c.text;
    }
}

TEST(StringUtilsTest, CEscapesBothWays) {
    const TextCase escapes[] = {
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"\a\b\f\n\r\t\v", "\\a\\b\\f\\n\\r\\t\\v"},
        {"'\"?", "\\'\\\"\\?"},
        {"\xE9 \x01", "\xE9 \x01"},
    };
    for (const TextCase& c : escapes) {
        string text = c.input;
        EXPECT_STREQ(c.expected.c_str(), EscapeC(text));
        // Unescaping works in place on the text escaped just above. The comma expression runs it
        // first and then yields the changed string for comparison.
        EXPECT_EQ(c.input, (UnescapeC(text), text));
    }
    const TextCase unescapes[] = {
        {"\\\\n", "\\n"},       // scanning goes on after the produced backslash
        {"a\\#b", "ab"},        // backslash-# vanishes
        {"\\x\\q", "xq"},       // unknown escapes lose the backslash
        {"end\\", "end\\"},     // a trailing backslash stays
        {"\\#\\#", ""},
    };
    for (const TextCase& c : unescapes) {
        string text = c.input;
        EXPECT_STREQ(c.expected.c_str(), UnescapeC(text)) << c.input;
    }
}

TEST(StringUtilsTest, SingleQuoteEscapesBothWays) {
    string text = "it's a\\b";
    // Just the single quote and the backslash are escaped here, unlike the C form, which also
    // covers control characters and double quotes.
    EXPECT_STREQ("it\\'s a\\\\b", EscapeSingle(text));
    EXPECT_STREQ("it's a\\b", UnescapeSingle(text));
    const TextCase unescapes[] = {
        {"\\n\\t", "\\n\\t"},  // other pairs stay as they are
        {"a\\#b", "ab"},
        {"\\\\'", "\\'"},
        {"x\\", "x\\"},
    };
    for (const TextCase& c : unescapes) {
        string t = c.input;
        EXPECT_STREQ(c.expected.c_str(), UnescapeSingle(t)) << c.input;
    }
}

TEST(StringUtilsTest, ClosingQuotesStepOverEscapes) {
    // The quote at index 3 follows a backslash and is stepped over, so the one at 5 is found.
    // Without a closing quote the result is the text's length.
    EXPECT_EQ(5u, FindClosingQuote("\"a\\\"b\"c", 1));
    EXPECT_EQ(4u, FindClosingQuote("abcd", 0));
    EXPECT_EQ(4u, FindClosingQuote("ab\\\"", 0));
    // The backslash at index 2 makes the scan jump two places, past the end of 3. Callers must
    // therefore treat any result at or beyond the end as not found, rather than test for equality.
    EXPECT_EQ(4u, FindClosingQuote("ab\\c", 0, 3));  // backslash before end: one past
    EXPECT_EQ(4u, FindClosingSingleQuote("'a\\''", 1));
}

// A start is the offset of a word's first character, opening quote included, so the second word of
// the first case starts at 4. A closing quote ends the word even with no blank after it. The list
// of starts can be longer than the list of words, so the two must not be assumed to match.
TEST(StringUtilsTest, TokenizeWordLists) {
    struct Case {
        string text;
        std::vector<string> words;
        std::vector<std::size_t> starts;
    } cases[] = {
        {"one \"two words\"", {"one", "two words"}, {0, 4}},
        {"  a\tb\n", {"a", "b"}, {2, 4}},
        {"\"a\"b", {"a", "b"}, {0, 3}},
        {"'it\\'s' \"x\\ny\"", {"it's", "x\ny"}, {0, 8}},
        {"\"unterminated rest", {"unterminated rest"}, {0}},
        {"a \"", {"a"}, {0, 2}},  // a closing quote alone adds no word
        {"back\\tslash", {"back\tslash"}, {0}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        StringVector words{"stale"};
        IndexVector starts;
        Tokenize(c.text, words, &starts);
        EXPECT_EQ(c.words, words) << c.text;
        EXPECT_EQ(c.starts, starts) << c.text;
    }
    // One vector for every text, its words' storage reused.
    StringVector reused{"stale", "words", "more than any text here has", "x", "y"};
    for (const Case& c : cases) EXPECT_EQ(c.words, Tokenize(c.text, reused)) << c.text;
}

TEST(StringUtilsTest, FormatListReadsBackThroughTokenize) {
    const std::vector<StringVector> lists = {
        {"a", "b c", ""},
        {"\"quoted\"", "'single'", "back\\slash", "tab\there", "new\nline"},
        {"\xC9t\xE9", "\x01\x7F"},
    };
    string out;
    FormatList({"a", "b c", ""}, out);
    // The empty word has to be written as a pair of quotes, or it would vanish when read back.
    EXPECT_EQ("a \"b c\" \"\"", out);
    for (const StringVector& words : lists) {
        FormatList(words, out);
        StringVector back;
        EXPECT_EQ(words, Tokenize(out, back)) << out;
    }
}

TEST(StringUtilsTest, ParseAttributeLists) {
    // A repeated name keeps its last value, yet every occurrence adds a start. A name without a
    // value maps to an empty string, and an unterminated quote takes the rest of the text.
    struct Case {
        string text;
        StringMap expected;
        std::vector<std::size_t> starts;
    } cases[] = {
        {"name=\"two words\" flag", {{"name", "two words"}, {"flag", ""}}, {0, 17}},
        {"a=1 a=2", {{"a", "2"}}, {0, 4}},
        {"v=\"no end", {{"v", "no end"}}, {0}},
        {"s='it\\'s' n=\\x", {{"s", "it's"}, {"n", "x"}}, {0, 10}},
        {"e= f=", {{"e", ""}, {"f", ""}}, {0, 3}},
        {"q=\"a\"b=2", {{"q", "a"}, {"b", "2"}}, {0, 5}},
        {"", {}, {}},
        // Blanks after the last item, or blanks only, add no nameless entry.
        {"a  ", {{"a", ""}}, {0}},
        {"   ", {}, {}},
    };
    for (const Case& c : cases) {
        StringMap out;
        IndexVector starts;
        ParseAttributes(c.text, out, &starts);
        EXPECT_EQ(c.expected, out) << c.text;
        EXPECT_EQ(c.starts, starts) << c.text;
        // The walk without the map reads the same; skipped values end where read ones do.
        StringMap visited;
        // The first callback decides by name whether a value is read, and the second receives the
        // accepted pairs. Refusing "a" shows that the walk still finds the items after a skipped
        // value, as in "q" followed directly by "b".
        VisitAttributes(
            c.text, [](std::string_view name) { return name != "a"; },
            [&](std::string_view name, const std::string& value) { visited[std::string(name)] = value; });
        StringMap expected = c.expected;
        expected.erase("a");
        EXPECT_EQ(expected, visited) << c.text;
    }
    // Entries already in the map stay, so a caller who wants a fresh result must pass an empty
    // map.
    StringMap kept{{"old", "1"}};
    ParseAttributes("new=2", kept);
    EXPECT_EQ((StringMap{{"old", "1"}, {"new", "2"}}), kept);
}

TEST(StringUtilsTest, FormatAttributesReadsBack) {
    const StringMap map{{"b", "two words"}, {"a", ""}, {"c", "q\"'\\\n"}, {"d", "\xE9"},
                        {"e", "\"lead"}, {"f", "'lead"}};
    string out;
    FormatAttributes(map, out);
    // An empty value is written as the bare name. Blanks force quotes, while a leading quote
    // character is escaped instead, since it would otherwise be read as the start of a quoted
    // value.
    EXPECT_EQ("a b=\"two words\" c=\"q\\\"\\'\\\\\\n\" d=\xE9 e=\\\"lead f=\\'lead", out);
    StringMap back;
    EXPECT_EQ(map, ParseAttributes(out, back));
    EXPECT_STREQ("", FormatAttributes({}, out));
}

// The null pointer ends the list. Order matters: an abbreviation takes the first name that begins
// with it, so even the full name "verb" expands to "verbose".
const char* const kLongNames[] = {"verbose", "verb", "name", "-x-ray", nullptr};

// An unknown name comes back unchanged, and an empty one matches the first entry.
TEST(StringUtilsTest, ExpandOptionNames) {
    const TextCase cases[] = {
        {"verb", "verbose"}, {"v", "verbose"}, {"n", "name"}, {"-x", "-x-ray"},
        {"zzz", "zzz"},      {"", "verbose"},
    };
    for (const TextCase& c : cases)
        EXPECT_STREQ(c.expected.c_str(), ExpandOptionName(kLongNames, c.input.c_str()))
            << c.input;
}

// One or two dashes introduce a name, so "---x" leaves "-x" to be expanded. Parsing stops at the
// first plain word or after "--", and what follows is returned. A dash followed by a blank counts
// as an empty name and becomes "verbose", but a dash at the very end sets nothing.
TEST(StringUtilsTest, ParseOptionWordsUpToTheArguments) {
    struct Case {
        string text;
        StringMap options;
        string rest;
    } cases[] = {
        {"-v --name=x rest of it", {{"verbose", ""}, {"name", "x"}}, "rest of it"},
        {"-- -v", {}, "-v"},
        {"---x", {{"-x-ray", ""}}, ""},
        {"--name=\"a b\" -n='c d' arg", {{"name", "c d"}}, "arg"},
        {"-v=", {{"verbose", ""}}, ""},
        {"- arg", {{"verbose", ""}}, "arg"},
        {"-", {}, ""},
        {"--", {}, ""},
        {"   ", {}, ""},
        {"plain -v", {}, "plain -v"},
    };
    for (const Case& c : cases) {
        // The stale option must disappear, as this parser clears the map, unlike
        // ParseAttributes().
        StringMap options{{"stale", ""}};
        EXPECT_STREQ(c.rest.c_str(), ParseOptions(kLongNames, c.text, options)) << c.text;
        EXPECT_EQ(c.options, options) << c.text;
    }
}

TEST(StringUtilsTest, ParseOptionsMixedWithWords) {
    StringMap options;
    StringVector words;
    IndexVector starts;
    ParseOptions(kLongNames, "a -v \"b c\" --name=n -- -d 'e'", options, words, &starts);
    EXPECT_EQ((StringMap{{"verbose", ""}, {"name", "n"}}), options);
    EXPECT_EQ((StringVector{"a", "b c", "-d", "e"}), words);
    // Seven starts for four words: options and the "--" itself are counted too. After "--", "-d"
    // is an ordinary word.
    EXPECT_EQ((IndexVector{0, 2, 5, 11, 20, 23, 26}), starts);

    ParseOptions(kLongNames, "x \"", options, words);
    // A lone quote at the end adds an empty word here, whereas Tokenize() adds none.
    EXPECT_EQ((StringVector{"x", ""}), words);
    EXPECT_TRUE(options.empty());
}

TEST(StringUtilsTest, FormatPlaceholders) {
    // The digit selects an argument, and a quote between the percent sign and the digit wraps the
    // argument in such quotes and escapes it. An index past the last argument inserts nothing. A
    // percent sign that starts no valid placeholder stays in the text.
    struct Case {
        string templateText;
        StringVector arguments;
        string expected;
    } cases[] = {
        {"%0-%1", {"a", "b"}, "a-b"},
        {"%'0%1", {"it's", "b"}, "'it\\'s'b"},
        {"%\"0%\"1", {"a\"b", "c d"}, "\"a\\\"b\"\"c d\""},
        {"%5", {"a", "b"}, ""},
        {"100%%", {}, "100%"},
        {"%0", {"%1"}, "%1"},  // inserted text is not searched again
        {"50%", {}, "50%"},
        {"%x%0", {"a"}, "%xa"},
        {"%'", {}, "%'"},
    };
    for (const Case& c : cases) {
        string text = c.templateText;
        EXPECT_STREQ(c.expected.c_str(), FormatPlaceholders(text, c.arguments))
            << c.templateText;
    }
}

TEST(StringUtilsTest, WildcardPatterns) {
    // The pattern must cover the whole text, and case counts. A percent sign followed by more
    // pattern needs at least one character and does not cross the blank in "a b", but at the end
    // it takes whatever is left, even nothing. A backslash makes the next character literal, and
    // one at the very end is ignored.
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"a?", "ab", true},
        {"a?", "a", false},
        {"a?", "abc", false},
        {"?", " ", true},
        {"*", "", true},
        {"**", "", false},
        {"*", "anything", true},
        {"192.168.*", "192.168.1.5:5500", true},
        {"192.168.*", "192.169.1.5:5500", false},
        {"%:*", "1.2.3.4:80", true},
        {"%:*", ":80", false},
        {"%x", "x", false},
        {"%x", "ax", true},
        {"%b", "a b", false},
        {"a%", "a", true},
        {"a%", "a b c", true},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"a\\", "a", true},
        {"ABC", "abc", false},
        {"*.tcl", "script.tcl", true},
        {"t*l", "tcl", true},
        {"", "", true},
        {"", "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.matches, WildcardMatch(c.pattern, c.text)) << c.pattern << " / " << c.text;
}

}  // namespace
