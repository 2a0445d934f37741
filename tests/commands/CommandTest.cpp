/*
 * Checks how a command line is taken apart and how command output is put together, without the
 * registry. Input cuts a line into name, argument string and words, and can then read options from
 * the arguments, either only the leading ones or mixed among the words. StringOutput joins written
 * pieces with a separator and fills numbered placeholders.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "commands/Command.h"

namespace {

using Cmd::CCommand;

struct LineCase {
    const char* line;
    const char* name;
    const char* argumentString;
    StringVector arguments;
    // Offsets into the argument string, not the whole line: in "12  hello   world " the words
    // begin at 0, 4 and 12.
    IndexVector starts;
};

std::ostream& operator<<(std::ostream& out, const LineCase& c) { return out << '"' << c.line << '"'; }

class InputTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(InputTest, CutsNameArgumentStringAndWords) {
    const LineCase& c = GetParam();
    CCommand::Input input(c.line);
    EXPECT_EQ(c.line, input.GetLine());
    EXPECT_EQ(c.name, input.GetCommandName());
    EXPECT_EQ(c.argumentString, input.GetArgumentString());
    EXPECT_EQ(c.arguments, input.GetArguments());
    EXPECT_EQ(c.starts, input.GetArgumentStarts());
}

// A blank at the start gives an empty name and leaves the rest as arguments. Quotes are removed
// from the words but kept in the argument string, and a start points at the opening quote. A
// closing quote ends its word, so "ab"cd makes two. A lone quote at the end adds a start but no
// word, so starts can be longer than arguments.
INSTANTIATE_TEST_SUITE_P(
    Lines, InputTest,
    ::testing::Values(
        LineCase{"say", "say", "", {}, {}},
        LineCase{"say ", "say", "", {}, {}},
        LineCase{"msg   12  hello   world ", "msg", "12  hello   world ", {"12", "hello", "world"}, {0, 4, 12}},
        LineCase{" say hi", "", "say hi", {"say", "hi"}, {0, 4}},
        LineCase{"say\thi", "say", "hi", {"hi"}, {0}},
        LineCase{"x \"a b\" 'c d' e\\tf", "x", "\"a b\" 'c d' e\\tf", {"a b", "c d", "e\tf"}, {0, 6, 12}},
        LineCase{"x \"never closed", "x", "\"never closed", {"never closed"}, {0}},
        LineCase{"x a \"", "x", "a \"", {"a"}, {0, 2}},
        LineCase{"x \"ab\"cd", "x", "\"ab\"cd", {"ab", "cd"}, {0, 4}},
        LineCase{"", "", "", {}, {}}));

TEST(InputWords, AreCutOnceAndKept) {
    CCommand::Input input("msg 1 2");
    const StringVector& first = input.GetArguments();
    // Equal addresses show that the second call returns the same stored vector.
    EXPECT_EQ(&first, &input.GetArguments());
    EXPECT_EQ((StringVector{"1", "2"}), first);
    EXPECT_EQ((IndexVector{0, 2}), input.GetArgumentStarts());
}

// The calls pass no count, so the closing nullptr marks the end of each list.
const char* const kNamespaceOnly[] = {"namespace", nullptr};
const char* const kAccountOptions[] = {"attributes", "namespace", "password", "privileges", nullptr};

struct OptionCase {
    const char* arguments;
    StringMap options;
    const char* rest;
};

std::ostream& operator<<(std::ostream& out, const OptionCase& c) { return out << '"' << c.arguments << '"'; }

class LeadingOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(LeadingOptionsTest, FillTheMapAndReturnTheRest) {
    const OptionCase& c = GetParam();
    CCommand::Input input(std::string("createaccount ") + c.arguments);
    // The stale entry must vanish: parsing replaces the map's contents.
    StringMap options{{"stale", "1"}};
    EXPECT_STREQ(c.rest, input.ParseOptions(kNamespaceOnly, options));
    EXPECT_EQ(c.options, options);
}

// One or two dashes both work, "n" is completed to "namespace", and a repeated option keeps its
// last value. An option without "=" gets an empty value, and a name not in the list is kept as
// typed.
INSTANTIATE_TEST_SUITE_P(Arguments, LeadingOptionsTest,
                         ::testing::Values(OptionCase{"--n=guests bob", {{"namespace", "guests"}}, "bob"},
                                           OptionCase{"-- -x", {}, "-x"},
                                           OptionCase{"--namespace", {{"namespace", ""}}, ""},
                                           OptionCase{"-n=a -n='b c' rest of it", {{"namespace", "b c"}},
                                                      "rest of it"},
                                           OptionCase{"--other=1 x", {{"other", "1"}}, "x"}));

TEST(MixedOptions, TakeOptionsAnywhereBeforeTheDoubleDash) {
    // "--p" fits both "password" and "privileges" and takes the first in the list. After the bare
    // "--", even "--privileges=x" is an ordinary word.
    CCommand::Input input("setaccountattr bob --n=guests \"a b\" --p -- --privileges=x");
    StringMap options{{"stale", "1"}};
    StringVector words{"stale"};
    input.ParseOptions(kAccountOptions, options, words);
    EXPECT_EQ((StringMap{{"namespace", "guests"}, {"password", ""}}), options);
    EXPECT_EQ((StringVector{"bob", "a b", "--privileges=x"}), words);
}

TEST(StringOutput, JoinsPiecesWithTheSeparatorOnly) {
    CCommand::StringOutput output("\n");
    output.Write("a", {});
    output.Write("b", {});
    EXPECT_EQ("a\nb", output.GetText());

    CCommand::StringOutput startsEmpty("\n");
    // No argument 3 exists, so this piece is empty, and no separator precedes "b" while the text
    // is still empty.
    startsEmpty.Write("%3", {});
    startsEmpty.Write("b", {});
    EXPECT_EQ("b", startsEmpty.GetText());
}

TEST(StringOutput, FillsPlaceholdersOfTheFormatOnly) {
    CCommand::StringOutput output("|");
    output.WriteLine("100%1 sure %0");
    // WriteLine leaves placeholders alone, but Write fills them: the missing argument 1 becomes
    // nothing, giving "-x".
    output.Write("%1-%0", {"x"});
    // Single-quoted form escapes only the single quote, double-quoted form escapes both kinds,
    // "%%" gives one percent sign and the unknown "%x" stays.
    output.Write("%'0 %\"0 %% %x", {"it's \"q\""});
    EXPECT_EQ("100%1 sure %0|-x|'it\\'s \"q\"' \"it\\'s \\\"q\\\"\" % %x", output.GetText());
}

}  // namespace
