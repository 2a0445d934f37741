/*
 * Checks a few small kernel commands, among them build numbers and path aliases, in an interpreter
 * that each test creates and registers for itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "kernel/core/BuildNumber.h"
#include "tcl/TclCommandsKernelBuild.h"
#include "tcl/wrap/TclInterp.h"
#include "tests/tcl/TclTestSupport.h"

namespace {

constexpr char kStranger[] =
    "I do not know him/her, sorry. Well maybe I know him/her, but I got nothing to say about him/her anyway.";

// Outcome gives a script's result or its error text as one string, so both are compared in the
// same way.
class TclBuildCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        quortest::SharedInterp();
        interp_.Create();
        UTclCommandsKernel::RegisterBuildCommands(interp_);
    }
    // The latest build number is shared by the whole process; without this reset, the -12 set
    // below would reach a later test.
    void TearDown() override { UBuildNumber::SetLatestBuildNumber(0); }
    std::string Outcome(const std::string& script) {
        try {
            interp_.Eval(script);
            return interp_.GetStringResult();
        } catch (const UTcl::CInterp::tcl_error& error) {
            return error.what();
        }
    }
    UTcl::CInterp interp_;
};

// Alice's answer is only required to differ from the default. The whole argument is one name, so
// {alice bob} is a stranger although it contains a known one.
TEST_F(TclBuildCommandsTest, HotOrNotAnswersANameInAnyCaseAndStrangersWithTheDefault) {
    const std::string alice = Outcome("::vek::hotornot alice");
    EXPECT_NE(alice, kStranger);
    EXPECT_EQ(Outcome("::vek::hotornot ALICE"), alice);
    EXPECT_EQ(Outcome("::vek::hotornot aLiCe ignored"), alice);
    EXPECT_EQ(Outcome("::vek::hotornot {alice bob}"), kStranger);
    EXPECT_EQ(Outcome("::vek::hotornot nobody"), kStranger);
    EXPECT_EQ(Outcome("::vek::hotornot"), "wrong # args: should be \"::vek::hotornot who\"");
}

TEST_F(TclBuildCommandsTest, TheBuildNumbersAndPathsAsTheyAre) {
    EXPECT_EQ(Outcome("::vek::getbuild"), "703");
    EXPECT_EQ(Outcome("::vek::getbuild extra"), "703");
    EXPECT_EQ(Outcome("::vek::getlatestbuild"), "0");
    // A negative number shows that the value is written signed and unchecked.
    UBuildNumber::SetLatestBuildNumber(-12);
    EXPECT_EQ(Outcome("::vek::getlatestbuild"), "-12");
    // A path without an alias comes back unchanged, and the second word is ignored.
    EXPECT_EQ(Outcome("::vek::expandaliases {C:\\Files\\Music} more"), "C:\\Files\\Music");
    EXPECT_EQ(Outcome("::vek::expandaliases"), "wrong # args: should be \"::vek::expandaliases path\"");
}

}  // namespace
