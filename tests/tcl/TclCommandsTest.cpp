#include <gtest/gtest.h>

#include <string>

#include "TclTestSupport.h"
#include "kernel/Options.h"
#include "tcl/TclCommands.h"
#include "tcl/TclInterp.h"

namespace {

class TclCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        quortest::SharedInterp();  // Tcl's subsystems
        interp_.Create();
        InstallTclCommands(interp_);
    }
    std::string Eval(const std::string& script) {
        interp_.Eval(script);
        return interp_.GetStringResult();
    }

    UTcl::CInterp interp_;
};

TEST_F(TclCommandsTest, OptionsAndNamesReachScripts) {
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-options", CXML::Attributes{{"away-delay", "100"}, {"flag", "on"}});
    UOptionsManager::Reload(configuration);
    EXPECT_EQ("100", Eval("::vek::getoption away-delay 300"));
    EXPECT_EQ("", Eval("::vek::getoption missing"));
    EXPECT_EQ("dflt", Eval("::vek::getoption missing dflt"));
    EXPECT_EQ("1", Eval("::vek::getbooloption flag"));
    EXPECT_EQ("0", Eval("::vek::getbooloption missing"));
    EXPECT_EQ("1", Eval("::vek::getbooloption missing yes"));
    EXPECT_THROW(Eval("::vek::getbooloption missing maybe"), UTcl::CInterp::tcl_error);
    UOptionsManager::Reload({});

    EXPECT_EQ("1", Eval("::vek::ispathdangerous Desktop.ini"));
    EXPECT_EQ("0", Eval("::vek::ispathdangerous readme.txt"));
    try {
        Eval("::vek::ispathdangerous");
        FAIL() << "no error";
    } catch (const UTcl::CInterp::tcl_error& error) {
        EXPECT_STREQ("wrong # args: should be \"::vek::ispathdangerous name\"", error.what());
    }
}

}  // namespace
