/*
 * Exercises the command registry from binding a name to running a line, with probe commands that
 * record what reached them. Lines enter through Exec, which takes one line, or ExecWithDefault,
 * which splits a text and sends plain lines to a default command. The registry is global state, so
 * the fixture empties it before and after each test and uses a count of living probes to show that
 * references were given back. Later tests cover nesting limits, exceptions, reloads during a run
 * or from another thread, and commands that wait for Tcl on the kernel thread.
 */
#include <gtest/gtest.h>

#include <tcl.h>

#include <atomic>
#include <thread>
#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/Command.h"
#include "commands/CommandManager.h"
#include "kernel/core/Kernel.h"
#include "kernel/core/Reloader.h"
#include "kernel/log/Log.h"
#include "services/Userlist.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/services/support/KernelLoop.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

using Cmd::CCommand;
namespace UCM = UCommandManager;

// Commands alive, to see when the registry destroys them.
std::atomic<int> gLiving{0};

// A command that runs a body; the default body records the run.
class CProbe : public CCommand {
public:
    using Body = std::function<std::int32_t(CProbe&, std::uint32_t, Input&, Output&)>;

    CProbe(const std::string& name, Body body = nullptr, const std::string& category = "general")
        : CCommand(category), name_(name), body_(std::move(body)) {
        ++gLiving;
    }
    ~CProbe() override { --gLiving; }

    // The run is recorded before the body is called, so a body that throws or unbinds its own
    // command still leaves its record. The default result 7 differs from 0 and from the negative
    // codes the tests expect of the registry itself, so a 7 shows that a probe really ran.
    std::int32_t Run(std::uint32_t user, Input& input, Output& output) override {
        runs.push_back(name_ + "(" + input.GetArgumentString() + ")");
        lines.push_back(input.GetLine());
        if (body_) return body_(*this, user, input, output);
        return 7;
    }

    std::vector<std::string> runs;
    std::vector<std::string> lines;

private:
    std::string name_;
    Body body_;
};

// Binds a new probe under its names and gives the creator's reference
// back, as the command sets do; the registry owns it.
CProbe* BindProbe(const std::vector<std::string>& names, CProbe::Body body = nullptr,
                  const std::string& category = "general") {
    // The first name also labels the probe's records, so names must not be empty. A probe bound as
    // "Say" records "Say(hi)" even though the registry files it under "say".
    CProbe* const probe = new CProbe(names.front(), std::move(body), category);
    for (const std::string& name : names) UCM::Bind(name, probe);
    // From here only the bindings keep the probe alive. The returned pointer is good until its
    // last name is unbound or the registry is reloaded.
    probe->Release();
    return probe;
}

class RegistryTest : public quortest::RecordingLogTest {
protected:
    void SetUp() override {
        RecordingLogTest::SetUp();
        quortest::BecomeKernelThread();
        // Probes left over must go before the count is reset; the other way round, their
        // destructors would push gLiving below zero.
        UCM::UnbindAll();
        gLiving = 0;
    }
    void TearDown() override {
        UCM::UnbindAll();
        // With the table empty, any probe still alive means that a reference was kept somewhere,
        // for instance by a run that did not give back its hold.
        EXPECT_EQ(0, gLiving.load());
        RecordingLogTest::TearDown();
    }

    // Some of the built-in names, each a probe of its own.
    void BindSomeNames() {
        // The set holds pairs where one name begins another, "m" with "msg" and "u" with "users",
        // and "banip" sorts first, which makes it the answer to an empty name. Changing the list
        // changes the expected results of several tables below.
        for (const char* name : {"banip", "cat", "createaccount", "msg", "m", "say", "users", "u"})
            probes_[name] = BindProbe({name});
    }

    std::int32_t Exec(const std::string& line, std::string* text = nullptr) {
        CCommand::StringOutput output("\n");
        // User 12 is arbitrary but fixed; LinesRunInTextOrder expects to see it arrive in the
        // command.
        const std::int32_t code = UCM::Exec(12, line, output);
        if (text != nullptr) *text = output.GetText();
        return code;
    }
    std::int32_t ExecWithDefault(const std::string& text, std::string* written = nullptr) {
        CCommand::StringOutput output("\n");
        const std::int32_t code = UCM::ExecWithDefault(12, text, UCM::kDefaultCommand, output);
        if (written != nullptr) *written = output.GetText();
        return code;
    }
    // Every run of every probe, in name order of the probes.
    std::vector<std::string> Runs() {
        // Only probes entered in probes_ are read, and the order between probes is alphabetical,
        // not the order in which they ran.
        std::vector<std::string> runs;
        for (auto& entry : probes_)
            for (const std::string& run : entry.second->runs) runs.push_back(run);
        return runs;
    }
    std::vector<quortest::LogRecord> Logged(const std::string& message) {
        return recorder().WithMessage(message);
    }

    // These pointers own nothing. A test that unbinds a name must drop its entry before calling
    // Runs, or Runs would read a destroyed probe.
    std::map<std::string, CProbe*> probes_;
};

struct ResolveCase {
    const char* typed;
    const char* resolved;
};
std::ostream& operator<<(std::ostream& out, const ResolveCase& c) { return out << '"' << c.typed << '"'; }

class ResolveTest : public RegistryTest, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveTest, TheSmallestNameBeginningWithTheFoldedWordWins) {
    BindSomeNames();
    // A colon sorts before the letters, so this name becomes the smallest in the table and the
    // empty word resolves to it instead of "banip".
    UCM::Bind("::Foo", probes_["say"]);
    EXPECT_EQ(GetParam().resolved, UCM::GetNonAmbiguousName(GetParam().typed));
}

// "c" fits both "cat" and "createaccount" and takes the smaller, while "m" and "u" match
// themselves exactly. "sayx" is longer than any name it resembles, so it gives the empty string.
// "::foo" also finds nothing, because words that start with two colons keep their case and "::Foo"
// is a different name.
INSTANTIATE_TEST_SUITE_P(Names, ResolveTest,
                         ::testing::Values(ResolveCase{"c", "cat"}, ResolveCase{"cre", "createaccount"},
                                           ResolveCase{"SAY", "say"}, ResolveCase{"m", "m"},
                                           ResolveCase{"ms", "msg"}, ResolveCase{"u", "u"},
                                           ResolveCase{"us", "users"}, ResolveCase{"sayx", ""},
                                           ResolveCase{"zzz", ""}, ResolveCase{"::Foo", "::Foo"},
                                           ResolveCase{"::F", "::Foo"}, ResolveCase{"::foo", ""},
                                           ResolveCase{"", "::Foo"}));

TEST_F(RegistryTest, NamesByPrefixAreInTableOrder) {
    BindSomeNames();
    // The stale entry shows that the result vector is replaced, not appended to.
    std::vector<std::string> names{"stale"};
    UCM::GetNamesByPrefix("C", names);
    EXPECT_EQ((std::vector<std::string>{"cat", "createaccount"}), names);
    // Every name begins with the empty prefix, so this must equal the full list.
    UCM::GetNamesByPrefix("", names);
    EXPECT_EQ(UCM::GetNames(), names);
    EXPECT_EQ((std::vector<std::string>{"banip", "cat", "createaccount", "m", "msg", "say", "u", "users"}),
              names);
}

TEST(FormatName, FoldsCaseExceptAfterTwoColons) {
    // Only leading colons protect the case: "::Foo" is kept, but "A::B" becomes "a::b" and a
    // single colon as in ":Foo" does not count.
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{
             {"Say", "say"}, {"::Foo", "::Foo"}, {":Foo", ":foo"}, {"::", "::"}, {":", ":"}, {"A::B", "a::b"}}) {
        std::string name = c.first;
        UCM::FormatName(name);
        EXPECT_EQ(c.second, name) << c.first;
    }
}

struct ExecCase {
    const char* line;
    std::int32_t code;
    std::vector<std::string> runs;
};
std::ostream& operator<<(std::ostream& out, const ExecCase& c) { return out << '"' << c.line << '"'; }

class ExecTest : public RegistryTest, public ::testing::WithParamInterface<ExecCase> {};

TEST_P(ExecTest, RunsOneLineWithOrWithoutThePrefix) {
    BindSomeNames();
    std::string written;
    EXPECT_EQ(GetParam().code, Exec(GetParam().line, &written));
    EXPECT_EQ(GetParam().runs, Runs());
    // Exec writes nothing of its own for an unknown name; the caller learns of it from -41 alone.
    // ExecWithDefault does write a message.
    EXPECT_EQ("", written);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ExecTest,
    ::testing::Values(ExecCase{"/c x", 7, {"cat(x)"}}, ExecCase{"/cre bob", 7, {"createaccount(bob)"}},
                      ExecCase{"/SAY hi", 7, {"say(hi)"}}, ExecCase{"say hello", 7, {"say(hello)"}},
                      ExecCase{"/", 7, {"banip()"}}, ExecCase{"/ 1.2.3.4", 7, {"banip(1.2.3.4)"}},
                      ExecCase{"//say", -41, {}}, ExecCase{"/nosuch x", -41, {}},
                      ExecCase{"", 7, {"banip()"}}, ExecCase{"/msg 12 a\nb", 7, {"msg(12 a\nb)"}}));

struct TextCase {
    const char* text;
    std::int32_t code;
    std::vector<std::string> lines;
    const char* written;
};
std::ostream& operator<<(std::ostream& out, const TextCase& c) { return out << '"' << c.text << '"'; }

class ExecWithDefaultTest : public RegistryTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ExecWithDefaultTest, RunsEveryLineSendingPlainOnesToTheDefault) {
    BindSomeNames();
    std::string written;
    EXPECT_EQ(GetParam().code, ExecWithDefault(GetParam().text, &written));
    // Lines are gathered in the name order of the probes, so the expected lists follow that order
    // too.
    std::vector<std::string> lines;
    for (auto& entry : probes_)
        for (const std::string& line : entry.second->lines) lines.push_back(line);
    EXPECT_EQ(GetParam().lines, lines);
    EXPECT_EQ(GetParam().written, written);
}

// The code is that of the last line, so "hello\n" ends on an empty line and gives 0, though "say"
// returned 7. A carriage return is looked for ahead of a line feed: in "a\nb\r\nc" the first cut
// comes at "\r\n" and "a\nb" stays one line, while in "a\r\nb\nc" no carriage return is left after
// the first cut, so "b\nc" is cut at the line feed. The line a command sees has lost its slash but
// keeps the name as typed, "c" and not "cat".
INSTANTIATE_TEST_SUITE_P(
    Texts, ExecWithDefaultTest,
    ::testing::Values(TextCase{"hello", 7, {"say hello"}, ""}, TextCase{"hello\n", 0, {"say hello"}, ""},
                      TextCase{"a\r\nb\nc", 7, {"say a", "say b", "say c"}, ""},
                      TextCase{"a\nb\r\nc", 7, {"say a\nb", "say c"}, ""},
                      TextCase{"/cat 1\r/m 2", 7, {"cat 1", "m 2"}, ""}, TextCase{"", 0, {}, ""},
                      TextCase{"\n\n", 0, {}, ""},
                      TextCase{"/nosuch x\n/c", 7, {"c"}, "Command not found: nosuch"},
                      TextCase{"/c\n/Nosuch x", -41, {"c"}, "Command not found: Nosuch"},
                      TextCase{"/", 7, {""}, ""}));

// Run order of ExecWithDefault across probes, not visible in the table.
TEST_F(RegistryTest, LinesRunInTextOrder) {
    std::vector<std::string> order;
    // Each body takes its own copy of name, since the loop variable is gone by the time the
    // command runs; order is shared by reference so that both probes write to one sequence.
    for (const char* name : {"a", "b"})
        BindProbe({name}, [&order, name](CProbe&, std::uint32_t user, CCommand::Input&, CCommand::Output&) {
            order.push_back(std::string(name) + ToString(user));
            return 0;
        });
    EXPECT_EQ(0, ExecWithDefault("/b\n/a\n/b"));
    EXPECT_EQ((std::vector<std::string>{"b12", "a12", "b12"}), order);
}

struct FailureCase {
    const char* what;
    std::function<void()> fail;
    const char* written;
    const char* logged;
};
std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.what; }

class FailureTest : public RegistryTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    void BindFailing() {
        BindProbe({"fail"}, [this](CProbe&, std::uint32_t, CCommand::Input&, CCommand::Output& output) {
            // Text written before the throw must survive it. The "%0" here and in the exception
            // message must come out unchanged, which shows that neither is treated as a format
            // with placeholders.
            output.WriteLine("partial 100%0");
            GetParam().fail();
            return 0;
        });
    }
    void ExpectLoggedOnce() {
        const std::vector<quortest::LogRecord> records = Logged(GetParam().logged);
        // The assertion must stop here if nothing was logged, since the next lines read
        // records[0].
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(ULog::kFacilityUser, records[0].facility);
        EXPECT_EQ(ULog::kLevelDebug, records[0].level);
    }
};

TEST_P(FailureTest, ExecReportsAndKeepsWhatWasWritten) {
    BindFailing();
    std::string written;
    // The code -40 stands for a command that threw; the body's own return value is never reached.
    EXPECT_EQ(-40, Exec("/fail", &written));
    EXPECT_EQ(GetParam().written, written);
    ExpectLoggedOnce();
}

TEST_P(FailureTest, ExecWithDefaultReportsAndGoesOnWithTheNextLine) {
    BindFailing();
    BindSomeNames();
    std::string written;
    // The failure on the first line does not end the text: "hi" still goes to "say", whose 7
    // becomes the result as it is the last line.
    EXPECT_EQ(7, ExecWithDefault("/fail\nhi", &written));
    EXPECT_EQ(GetParam().written, written);
    EXPECT_EQ((std::vector<std::string>{"say(hi)"}), Runs());
    // The call above has already logged this message once, so without clearing, the check for
    // exactly one record would fail.
    recorder().Clear();
    EXPECT_EQ(-40, ExecWithDefault("hi\n/fail", &written));
    ExpectLoggedOnce();
}

// A std::exception adds its message to both the output and the log, while anything else thrown,
// such as an int, gives only the fixed texts. The line break in the written text is the separator
// of the StringOutput.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, FailureTest,
    ::testing::Values(FailureCase{"std_exception", [] { throw std::logic_error("boom 100%0"); },
                                  "partial 100%0\nCommand failed: boom 100%0",
                                  "Exception caught while executing command: boom 100%0"},
                      FailureCase{"other", [] { throw 42; }, "partial 100%0\nCommand failed",
                                  "Unexpected exception caught while executing command"}));

// A command that runs its own line again through Exec, as a script's
// ::vek::cmd::exec would; depth counts the runs.
TEST_F(RegistryTest, ExecNestsFourteenRunsAndRefusesTheFifteenth) {
    std::vector<std::int32_t> nestedCodes;
    std::string innermost;
    int depth = 0;
    BindProbe({"again"}, [&](CProbe&, std::uint32_t, CCommand::Input& input, CCommand::Output& output) {
        ++depth;
        CCommand::StringOutput nested("\n");
        // The code is stored only after the nested call returns, so the innermost result comes
        // first: the list is -42 followed by thirteen 5s. GetLine has no slash, which Exec accepts
        // as well.
        nestedCodes.push_back(UCM::Exec(0, input.GetLine(), nested));
        if (nested.GetText() == "[Stack Overflow]") innermost = nested.GetText();
        return 5;
    });
    for (int round = 0; round < 2; ++round) {  // the counter is back at 0 after the first
        depth = 0;
        nestedCodes.clear();
        std::string written;
        EXPECT_EQ(5, Exec("/again", &written));
        EXPECT_EQ(14, depth);
        ASSERT_EQ(14u, nestedCodes.size());
        EXPECT_EQ(-42, nestedCodes.front());
        EXPECT_EQ("[Stack Overflow]", innermost);
        EXPECT_EQ("", written);
    }
    // Exec reports its refusal in the output and leaves the log alone; the line runner in the next
    // test does the reverse.
    EXPECT_TRUE(Logged("Recurse limit reached").empty());
}

TEST_F(RegistryTest, LineRunnerNestsFourteenRunsAndRefusesTheFifteenthSilently) {
    std::vector<std::int32_t> nestedCodes;
    std::vector<std::string> nestedTexts;
    BindProbe({"again"}, [&](CProbe&, std::uint32_t, CCommand::Input& input, CCommand::Output&) {
        CCommand::StringOutput nested("\n");
        // Output of the nested call goes to a separate object, so the refused call's text can be
        // checked apart from that of the outer runs.
        nestedCodes.push_back(UCM::ExecWithDefault(0, "/again", "say", nested));
        nestedTexts.push_back(nested.GetText());
        return 3;
    });
    EXPECT_EQ(3, ExecWithDefault("/again"));
    ASSERT_EQ(14u, nestedCodes.size());
    EXPECT_EQ(-42, nestedCodes.front());
    EXPECT_EQ("", nestedTexts.front());
    EXPECT_EQ(1u, Logged("Recurse limit reached").size());
}

// The two counters are separate; a failure on the way down restores them.
TEST_F(RegistryTest, NestingCountersAreIndependentAndRestoredAfterFailures) {
    int runs = 0;
    BindProbe({"mixed"}, [&](CProbe&, std::uint32_t, CCommand::Input&, CCommand::Output&) -> std::int32_t {
        ++runs;
        CCommand::StringOutput nested("\n");
        if (runs % 2)
            UCM::Exec(0, "/mixed", nested);
        else
            UCM::ExecWithDefault(0, "/mixed", "say", nested);
        // Each level throws after its nested call has returned, so every counter step taken on the
        // way down is undone while an exception is being handled.
        throw std::runtime_error("down");
    });
    // The runs alternate between the two; the 15th of the outer kind ends it.
    EXPECT_EQ(-40, Exec("/mixed"));
    // Exec starts runs 1, 2, 4, 6 and so on to 26, its fourteenth, and ExecWithDefault starts the
    // odd ones from 3 to 27. Run 27 asks for a fifteenth Exec and is refused. A shared counter
    // would have stopped at 14.
    EXPECT_EQ(27, runs);
    runs = 0;
    EXPECT_EQ(-40, ExecWithDefault("/mixed"));
    // Started the other way, ExecWithDefault has runs 1, 3, up to 27 and Exec has 2, 4, up to 28,
    // fourteen of each, before run 28 asks for one more.
    EXPECT_EQ(28, runs);
    runs = 0;
    // Repeating the first case gives 27 again only if both counters went back to zero.
    EXPECT_EQ(-40, Exec("/mixed"));
    EXPECT_EQ(27, runs);
}

TEST_F(RegistryTest, ANewerBindingAnswersAndUnbindRemovesTheWholeStack) {
    BindSomeNames();
    // "Say" folds to "say" and is stacked on the older binding, which stays in the table but no
    // longer answers.
    CProbe* const newer = BindProbe({"Say"}, nullptr, "tcl");
    EXPECT_EQ(newer, UCM::GetCommand("SAY"));
    EXPECT_EQ(7, Exec("/say hi"));
    EXPECT_EQ((std::vector<std::string>{"Say(hi)"}), newer->runs);
    EXPECT_TRUE(probes_["say"]->runs.empty());
    EXPECT_EQ(2u, UCM::GetCommands().at("say").size());

    const int living = gLiving;
    UCM::Unbind("sAy");
    // Both probes under the name lose their only binding and are destroyed at once.
    EXPECT_EQ(living - 2, gLiving.load());
    EXPECT_EQ(0u, UCM::GetCommands().count("say"));
    // The old probe is destroyed, so its pointer is taken out of the map.
    probes_.erase("say");
    EXPECT_EQ(-41, Exec("say hi"));
}

TEST_F(RegistryTest, CategoriesCountEveryBinding) {
    CProbe* const admin = BindProbe({"kick", "k"}, nullptr, "admin");
    BindProbe({"help"});
    // Binding the same command to the same name again is not merged: "k" now holds two entries,
    // and "admin" counts three with "kick".
    UCM::Bind("k", admin);
    EXPECT_EQ((UCM::CCategoryCounts{{"admin", 3}, {"general", 1}}), UCM::GetClasses());
    EXPECT_EQ(2u, UCM::GetCommands().at("k").size());
    UCM::Unbind("k");
    EXPECT_EQ((UCM::CCategoryCounts{{"admin", 1}, {"general", 1}}), UCM::GetClasses());
    // The admin probe survives the loss of "k" because "kick" still holds a reference. Once that
    // goes too, its category disappears from the counts instead of staying at zero.
    EXPECT_EQ(2, gLiving.load());
    UCM::Unbind("kick");
    EXPECT_EQ((UCM::CCategoryCounts{{"general", 1}}), UCM::GetClasses());
    EXPECT_EQ(1, gLiving.load());
    UCM::UnbindAll();
    EXPECT_TRUE(UCM::GetClasses().empty());
    EXPECT_TRUE(UCM::GetNames().empty());
}

TEST_F(RegistryTest, UnknownNamesFailWithNoSuchAlias) {
    BindSomeNames();
    const std::vector<std::function<void()>> calls{[] { UCM::Unbind("NoSuch"); },
                                                   [] { UCM::GetCommand("NoSuch"); }};
    for (const std::function<void()>& call : calls) {
        recorder().Clear();
        EXPECT_THROW(call(), std::invalid_argument);
        EXPECT_EQ("No such alias: NoSuch", quortest::ThrownMessage(call));
        const std::vector<quortest::LogRecord> records = Logged("No such alias: NoSuch");
        // Two records, because the call is made twice above: once by EXPECT_THROW and once by
        // ThrownMessage. The name is reported as typed, not folded.
        ASSERT_EQ(2u, records.size());
        EXPECT_EQ(ULog::kFacilityUser, records[0].facility);
        EXPECT_EQ(ULog::kLevelDebug, records[0].level);
        EXPECT_NE(std::string::npos, records[0].source.find("CommandManager:"));
    }
    // A failed lookup must not add an entry for the name it was asked about.
    EXPECT_EQ(8u, UCM::GetNames().size());
}

// The table holds what a reload binds, the built-in sets, and nothing else.
void ExpectOnlyTheBuiltInSets() {
    const std::vector<std::string> names = UCM::GetNames();
    // A reload replaces the whole table, so a stray name in the first list would be missing from
    // the second and make them differ.
    UCM::Reload();
    EXPECT_EQ(names, UCM::GetNames());
}

// Unbinding or reloading from inside a run frees the command only after it.
TEST_F(RegistryTest, ACommandThatUnbindsItselfLivesToTheEndOfItsRun) {
    int livingAfterUnbind = -1;
    BindProbe({"gone", "g"}, [&](CProbe& self, std::uint32_t, CCommand::Input&, CCommand::Output& output) {
        UCM::Unbind("gone");
        // Unbind removed "gone", and the reload drops "g", the last name. What keeps the probe
        // alive now is the hold taken for the current run, hence a living count of 1 here and 0 as
        // soon as Exec returns.
        UCM::Reload();
        livingAfterUnbind = gLiving;
        // Uses the probe's own members after its bindings are gone, which needs that hold.
        self.runs.push_back("still here");
        output.WriteLine(self.runs.back());
        return 1;
    });
    std::string written;
    EXPECT_EQ(1, Exec("/gone", &written));
    EXPECT_EQ(1, livingAfterUnbind);
    EXPECT_EQ("still here", written);
    EXPECT_EQ(0, gLiving.load());
    ExpectOnlyTheBuiltInSets();
}

// A telnet user's chat line is the "say" command: one run while the
// commands were rebound was lost as "Command not found".
TEST_F(RegistryTest, OtherThreadsSeeTheWholeSetWhileItIsReloaded) {
    UCM::Reload();
    const std::size_t count = UCM::GetNames().size();
    std::atomic<bool> reloading{true};
    // The table is reloaded 200 times on this thread while the test thread keeps counting names. A
    // reload that showed its emptied or half-filled table would give a count different from the
    // one taken before the start.
    std::thread reloader([&] {
        for (int i = 0; i < 200; ++i) UCM::Reload();
        reloading = false;
    });
    int partial = 0, looks = 0;
    while (reloading) {
        partial += UCM::GetNames().size() != count;
        ++looks;
    }
    reloader.join();
    // Mismatches are counted in the loop and judged only after the join, so the thread has ended
    // before anything is reported.
    EXPECT_EQ(partial, 0) << "of " << looks << " looks";
    EXPECT_EQ(0, gLiving.load());
}

TEST_F(RegistryTest, TheReloaderCommandRebindsOnlyTheBuiltInSets) {
    // Init registers the reloader under "command"; the probes bound next are extra names that its
    // reload must throw out.
    UCM::Init();
    BindSomeNames();
    const auto& reloaders = UReloadManager::GetReloaders();
    ASSERT_EQ(1u, reloaders.count("command"));
    reloaders.at("command")->Reload({});
    EXPECT_EQ(0, gLiving.load());
    EXPECT_TRUE(Logged("0").empty());
    ExpectOnlyTheBuiltInSets();
}

// --- A command bound to a Tcl procedure, run from connection threads ---

// Stands for ::vek::cmd::exec: runs a line in the registry on the kernel
// thread, after taking the users lock as the user-list commands do.
int TclExec(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    UUserlist::GetUserIDList();
    CCommand::StringOutput output("\n");
    const std::int32_t code = UCM::Exec(0, objc > 1 ? Tcl_GetString(objv[1]) : "", output);
    // The result is the code, a space and the text, such as "0 one", so one string shows the test
    // both what ran and how it ended. Tcl copies the characters, so the temporary string may go
    // away.
    Tcl_SetObjResult(interp, Tcl_NewStringObj((ToString(code) + " " + output.GetText()).c_str(), -1));
    return TCL_OK;
}

// What a Tcl-bound command does: builds its script from its procedure,
// then evaluates through the registry's EvalTcl while the kernel runs commands.
class CTclBound : public CCommand {
public:
    explicit CTclBound(const std::string& procedure) : CCommand("tcl"), procedure_(procedure) {}
    std::int32_t Run(std::uint32_t, Input& input, Output& output) override {
        const std::string script = procedure_ + " " + input.GetArgumentString();
        // Called on a connection thread, this waits until the kernel thread has evaluated the
        // script, and that script may itself enter the registry. A registry lock held across this
        // call would leave both threads waiting for each other.
        output.WriteLine(UCM::EvalTcl(script));
        return 0;
    }

private:
    std::string procedure_;
};

TEST_F(RegistryTest, TclBoundCommandsLetTheKernelThreadRunCommandsWhileTheyWait) {
    Tcl_CreateObjCommand(UKernel::GetInterp().GetInterp(), "registry_exec", &TclExec, nullptr, nullptr);
    UKernel::EvalTcl("proc registry_proc {word} { return [registry_exec \"/echo $word\"] }");
    std::atomic<int> echoes{0};
    BindProbe({"echo"}, [&](CProbe&, std::uint32_t, CCommand::Input& input, CCommand::Output& output) {
        ++echoes;
        output.WriteLine(input.GetArgumentString());
        return 0;
    });
    // Holds the users lock inside its run, as the built-in user commands do.
    BindProbe({"users"}, [](CProbe&, std::uint32_t, CCommand::Input&, CCommand::Output&) {
        CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
        return static_cast<std::int32_t>(UUserlist::GetUserIDList().size());
    });
    CTclBound* const bound = new CTclBound("registry_proc");
    UCM::Bind("tclcmd", bound);
    bound->Release();
    BindProbe({"via"}, [](CProbe&, std::uint32_t user, CCommand::Input& input, CCommand::Output& output) {
        // Passing on the same output lets the Tcl result reach the caller's text through both
        // runs.
        return UCM::Exec(user, "/tclcmd " + input.GetArgumentString(), output);
    });

    constexpr int kRounds = 25;
    std::atomic<int> answered{0};
    auto connection = [&](const std::string& word) {
        // The word is copied because the returned function outlives this call; the counters are
        // captured by reference and last until RunWithKernelLoop is done.
        return [&, word] {
            for (int n = 0; n < kRounds; ++n) {
                CCommand::StringOutput output("\n");
                // The Tcl call waits two runs deep, holding no registry lock.
                const std::int32_t code = UCM::ExecWithDefault(5, "/users\n/via " + word, "say", output);
                // "/users" writes nothing and its code is replaced by that of "/via", so a full
                // round trip for "one" leaves exactly 0 and "0 one".
                if (code == 0 && output.GetText() == "0 " + word) ++answered;
            }
        };
    };
    // Competes for the users lock, which TclExec also needs on the kernel thread. It needs no
    // capture since kRounds is a compile-time constant.
    auto usersLock = [] {
        for (int n = 0; n < kRounds; ++n) {
            CCommand::StringOutput output("\n");
            UCM::Exec(6, "/users", output);
        }
    };
    quortest::RunWithKernelLoop({connection("one"), connection("two"), connection("three"), usersLock},
                                std::chrono::seconds(60));
    // Three connections with 25 rounds each make 75 answers, and each answer needs exactly one
    // echo.
    EXPECT_EQ(3 * kRounds, answered.load());
    EXPECT_EQ(3 * kRounds, echoes.load());

    // Every hold came back: a nested run still counts fourteen.
    int depth = 0;
    BindProbe({"again"}, [&](CProbe&, std::uint32_t, CCommand::Input&, CCommand::Output&) {
        ++depth;
        CCommand::StringOutput nested("\n");
        UCM::Exec(0, "/again", nested);
        return 0;
    });
    EXPECT_EQ(0, Exec("/again"));
    EXPECT_EQ(14, depth);
}

// On the kernel thread the evaluation happens at once, keeping the registry.
TEST_F(RegistryTest, TclBoundCommandsOnTheKernelThreadEvaluateAtOnce) {
    Tcl_CreateObjCommand(UKernel::GetInterp().GetInterp(), "registry_exec", &TclExec, nullptr, nullptr);
    UKernel::EvalTcl("proc registry_proc {word} { return [registry_exec \"/echo $word\"] }");
    BindProbe({"echo"});
    CTclBound* const bound = new CTclBound("registry_proc");
    UCM::Bind("tclcmd", bound);
    bound->Release();
    std::string written;
    EXPECT_EQ(0, Exec("/tclcmd hi", &written));
    // The default probe body returns 7 and writes nothing, so TclExec's "code, space, text" ends
    // in the bare space.
    EXPECT_EQ("7 ", written);
}

}  // namespace
