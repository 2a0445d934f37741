/*
 * Tests how UOptionsManager answers option queries from the configured "vek-options" elements, the
 * caller's default and an optional Tcl hook named by the "onquery" attribute. Each test loads a
 * configuration through Reload and then queries it. The hooks are procs in the kernel interpreter,
 * so the fixture first makes the test's thread the kernel thread. The store, the hook and the
 * registered readers are shared by the whole process, which is why tests clean up after
 * themselves.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/kernel/KernelTestSupport.h"
#include "kernel/core/Kernel.h"
#include "kernel/core/Options.h"
#include "tcl/wrap/TclInterp.h"

namespace {

// Each attribute set becomes its own "vek-options" element, so a test can spread options over
// several. The "vek-name" element stands for unrelated configuration whose text must not be taken
// for an option.
CXMLSimple::Entries Configuration(const std::vector<CXML::Attributes>& optionElements) {
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-name", CXML::Attributes{{"", "a server"}});
    for (const CXML::Attributes& element : optionElements)
        configuration.emplace("vek-options", element);
    return configuration;
}

// Queries run on the kernel thread, which evaluates the hook directly.
class OptionsTest : public ::testing::Test {
protected:
    // Defining the procs before each test also restores "broken", which the last test replaces.
    void SetUp() override {
        quortest::BecomeKernelThread();
        UKernel::GetInterp().Eval(
            "proc passAll {name default} { return PASS }\n"
            "proc lower {name default} { return pass }\n"
            "proc empty {name default} { return {} }\n"
            "proc answer {name default} { return $::answer }\n"
            "proc broken {name default} { error {hook failed} }\n"
            "proc {with blanks} {name default} { return [list $name $default] }\n");
    }
    // An empty reload drops the options and the hook, so neither reaches the next test.
    void TearDown() override { UOptionsManager::Reload({}); }
};

TEST_F(OptionsTest, ConfiguredValuesAndDefaults) {
    UOptionsManager::Reload({});
    EXPECT_EQ("300", UOptionsManager::GetOption("away-delay", "300"));

    // Both elements feed one store, and the later away-delay, 200, wins over 100.
    UOptionsManager::Reload(Configuration(
        {{{"away-delay", "100"}, {"news-divider", ""}}, {{"away-delay", "200"}, {"", "text"}}}));
    EXPECT_EQ("200", UOptionsManager::GetOption("away-delay", "300"));
    // An empty value is a value.
    EXPECT_EQ("", UOptionsManager::GetOption("news-divider", "____"));
    EXPECT_EQ("text", UOptionsManager::GetOption("", "x"));
    EXPECT_EQ("600", UOptionsManager::GetOption("tracker-delay", "600"));

    // A reload replaces the whole store.
    UOptionsManager::Reload(Configuration({{{"max-rate", "5"}}}));
    EXPECT_EQ("300", UOptionsManager::GetOption("away-delay", "300"));
}

TEST_F(OptionsTest, TheHookAnswersFirstAndOnlyPassLetsTheValueThrough) {
    struct Case {
        std::string hook;
        std::string expected;
    };
    // Only the exact word PASS yields the configured value; "pass" and an empty result are answers
    // themselves. The last hook has blanks in its own name and lists its arguments, showing that
    // "a [b]" and "c d" arrive whole, without substitution, and that it is given the caller's
    // default, not the configured value.
    const Case cases[] = {
        {"passAll", "configured"},
        {"lower", "pass"},
        {"empty", ""},
        {"with blanks", "{a [b]} {c d}"},
    };
    for (const Case& c : cases) {
        UOptionsManager::Reload(Configuration({{{"a [b]", "configured"}, {"onquery", c.hook}}}));
        EXPECT_EQ(c.expected, UOptionsManager::GetOption("a [b]", "c d")) << c.hook;
    }
    UOptionsManager::Reload(Configuration({{{"onquery", "first"}}, {{"onquery", "broken"}}}));
    // A failing hook reaches the caller as an exception; the default does not stand in for its
    // answer.
    EXPECT_THROW(UOptionsManager::GetOption("x", ""), UTcl::CInterp::tcl_error);
    UOptionsManager::Reload(Configuration({{{"onquery", "missing"}}}));
    EXPECT_THROW(UOptionsManager::GetBooleanOption("x", true), std::runtime_error);
}

TEST_F(OptionsTest, BooleansAreExactlyOneYesOrOn) {
    struct Case {
        std::string value;
        bool expected;
    };
    const Case cases[] = {{"1", true},     {"yes", true}, {"on", true}, {"Yes", false},
                          {"true", false}, {"ON", false}, {"0", false}, {"", false}};
    for (const Case& c : cases) {
        UOptionsManager::Reload(Configuration({{{"flag", c.value}}}));
        // The default passed is the opposite of the expected result, so falling back to it would
        // fail: "Yes" must give false although the default is true.
        EXPECT_EQ(c.expected, UOptionsManager::GetBooleanOption("flag", !c.expected)) << c.value;
    }
    UOptionsManager::Reload({});
    EXPECT_TRUE(UOptionsManager::GetBooleanOption("flag", true));
    EXPECT_FALSE(UOptionsManager::GetBooleanOption("flag", false));

    // With a hook, its answer is the value.
    UOptionsManager::Reload(Configuration({{{"flag", "yes"}, {"onquery", "answer"}}}));
    // The proc returns this global, so the hook's answer changes without another reload.
    UKernel::GetInterp().GlobalEval("set ::answer on");
    EXPECT_TRUE(UOptionsManager::GetBooleanOption("flag", false));
    UKernel::GetInterp().GlobalEval("set ::answer true");
    EXPECT_FALSE(UOptionsManager::GetBooleanOption("flag", true));
}

TEST_F(OptionsTest, CachingPartsReadAgainInOrderAndAFailureStopsTheRest) {
    // Readers stay registered: they act only while this test runs.
    static std::vector<std::string> read;
    // The readers outlive the test and capture nothing, so their state is static. The registered
    // flag keeps a repeated run in the same process from adding them twice.
    static bool active = false;
    static bool registered = false;
    if (!registered) {
        registered = true;
        UOptionsManager::AddOptionsReader([] {
            if (active) read.push_back("first:" + UOptionsManager::GetOption("away-delay", "300"));
        });
        UOptionsManager::AddOptionsReader([] {
            if (active) read.push_back("second");
        });
        UOptionsManager::AddOptionsReader([] {
            if (active) read.push_back("third");
        });
    }
    active = true;
    read.clear();
    UOptionsManager::Reload(Configuration({{{"away-delay", "42"}}}));
    // "first:42" shows that the new store is in place before the readers run, and that a reader
    // may query options.
    EXPECT_EQ((std::vector<std::string>{"first:42", "second", "third"}), read);

    read.clear();
    // The first reader's query runs the broken hook and throws before anything is recorded; the
    // exception leaves Reload, so the second and third are not called.
    EXPECT_THROW(
        UOptionsManager::Reload(Configuration({{{"away-delay", "7"}, {"onquery", "broken"}}})),
        UTcl::CInterp::tcl_error);
    EXPECT_TRUE(read.empty());
    // The store and the hook are already the new ones.
    UKernel::GetInterp().Eval("proc broken {name default} { return PASS }");
    // With the hook now passing, the value is 7, not the earlier 42: the failed reload was not
    // rolled back.
    EXPECT_EQ("7", UOptionsManager::GetOption("away-delay", "300"));
    active = false;
}

}  // namespace
