/*
 * Checks the whole Tcl command set: a few commands by their results, and the complete set by its
 * names, its order of creation and its return after a reload. The first two tests use a private
 * interpreter filled by InstallTclCommands, and feed options or a configuration file into
 * process-wide managers that scripts then read back. The install test traces Tcl's own namespace
 * command to watch the commands being made. The reload test instead goes through the kernel's
 * interpreter and a program hook, and there the commands must exist before the configured scripts
 * run.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/tcl/TclTestSupport.h"
#include "tests/support/TestSupport.h"
#include "kernel/core/Kernel.h"
#include "kernel/core/Options.h"
#include "kernel/core/PathBase.h"
#include "kernel/core/ReloadTcl.h"
#include "kernel/core/Reloader.h"
#include "tcl/TclCommands.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tcl/wrap/TclInterp.h"

namespace {

// GoogleTest builds a new fixture per test, so commands or variables that one test changes in
// interp_ don't reach the next; the options and the configuration are outside the interpreter and
// do.
class TclCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Called for its side effect alone: Tcl has to be initialized before a further interpreter
        // is created.
        quortest::SharedInterp();  // Tcl's subsystems
        interp_.Create();
        InstallTclCommands(interp_);
    }
    // A failing script leaves by tcl_error from interp_.Eval, so the result is read just after
    // success.
    std::string Eval(const std::string& script) {
        interp_.Eval(script);
        return interp_.GetStringResult();
    }

    UTcl::CInterp interp_;
};

TEST_F(TclCommandsTest, OptionsAndNamesReachScripts) {
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-options", CXML::Attributes{{"away-delay", "100"}, {"flag", "on"}});
    // Fills the process-wide options, which the commands consult when they are called; the
    // interpreter needs no new installation.
    UOptionsManager::Reload(configuration);
    // The configured 100 wins over the default 300 given in the script; the default word matters
    // just for a missing option, as two lines below.
    EXPECT_EQ("100", Eval("::vek::getoption away-delay 300"));
    EXPECT_EQ("", Eval("::vek::getoption missing"));
    EXPECT_EQ("dflt", Eval("::vek::getoption missing dflt"));
    // A configured "on" counts as true, while the same kind of word given as a default does not,
    // as the "yes" case shows.
    EXPECT_EQ("1", Eval("::vek::getbooloption flag"));
    EXPECT_EQ("0", Eval("::vek::getbooloption missing"));
    // The default word counts only as a number.
    EXPECT_EQ("0", Eval("::vek::getbooloption missing yes"));
    EXPECT_EQ("1", Eval("::vek::getbooloption missing 1"));
    EXPECT_EQ("0", Eval("::vek::getbooloption missing maybe"));
    // Empties the options again, because they outlive this test and its interpreter.
    UOptionsManager::Reload({});

    EXPECT_EQ("1", Eval("::vek::ispathdangerous Desktop.ini"));
    EXPECT_EQ("0", Eval("::vek::ispathdangerous readme.txt"));
    // FAIL ends the test if no error comes, so a command that accepts the missing argument can't
    // pass unnoticed.
    try {
        Eval("::vek::ispathdangerous");
        FAIL() << "no error";
    } catch (const UTcl::CInterp::tcl_error& error) {
        EXPECT_STREQ("wrong # args: should be \"::vek::ispathdangerous path\"", error.what());
    }
}

TEST_F(TclCommandsTest, TheConfigurationAndTheServersNamesReachScripts) {
    quortest::TempFolder folder;
    // The file is declared as iso-8859-1, where \xe9 is a single byte for the accented letter. The
    // brackets in the name would be a command substitution if a script evaluated the text again.
    quortest::WriteFileBytes(folder.Join("Configuration.xml"),
                             "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                             "<vek><name>Caf\xe9 [one]</name><description>A place</description>"
                             "<log facility=\"*\" level=\"%\" target=\"/dev/null\"/></vek>\n");
    UReloadManager::SetConfigurationPath(folder.Join("Configuration.xml"));
    // The part named here doesn't exist, yet the call still reads the file, so names and
    // configuration are in place without any part having to be reloaded.
    UKernel::Reload("no-such-part");

    // The name comes back with its one byte \xe9, not as two bytes of UTF-8, and with the brackets
    // untouched.
    EXPECT_EQ("Caf\xe9 [one]", Eval("::vek::getservername"));
    EXPECT_EQ("A place", Eval("::vek::getserverdescription"));
    // Without arguments config gives the sorted keys, the element names with "vek-" in front.
    EXPECT_EQ("vek-description vek-log vek-name", Eval("::vek::config"));
    // Three levels of list: the entries of that key, the attributes of an entry, and a name with
    // its value. An element's text is stored under the empty name, so this is one entry with the
    // single pair {} and {A place}.
    EXPECT_EQ("{{{} {A place}}}", Eval("::vek::config vek-description"));
    // With an attribute name as well, the bare value is returned without list nesting.
    EXPECT_EQ("/dev/null", Eval("::vek::config vek-log target"));

    UPathBase::Init();
    EXPECT_EQ(UPathBase::GetPathBase(), Eval("::vek::getpathbase"));
    // Guards the comparison above, which two empty strings would pass too.
    EXPECT_FALSE(Eval("::vek::getpathbase").empty());
    EXPECT_EQ("Caf\xe9 [one]", Eval("::vek::getservername extra"));  // extra words ignored
}

// Each command exports itself as it is made, so the export evaluations
// show the order of the making: the groups in turn, each in its own order,
// which decides what exists when an installation stops part way.
TEST(TclCommandsInstallTest, TheGroupsMakeTheirCommandsInTheTablesOrder) {
    quortest::SharedInterp();  // Tcl's subsystems
    UTcl::CInterp interp;
    interp.Create();
    // The trace fires before each run of the namespace command and hands its words to the lambda.
    // Just the form "namespace eval space {namespace export name}" is taken, and names that
    // contain "::" are passed over. Cutting the first five characters removes "vek::", so the
    // space vek::cmd and the name bind become "cmd::bind", and vek with quit becomes "quit". The
    // list is written as ::made because the lambda has its own local scope.
    interp.Eval(
        "set ::made {}\n"
        "trace add execution namespace enter {apply {{command op} {\n"
        "  lassign $command verb sub space body\n"
        "  if {$sub ne {eval} || [lrange $body 0 1] ne {namespace export}} return\n"
        "  set name [lindex $body 2]\n"
        "  if {![string match *::* $name]} { lappend ::made [string range ${space}::$name 5 end] }\n"
        "}}}");
    // Has to come after the trace is set, since commands made earlier would leave no mark in the
    // list.
    InstallTclCommands(interp);
    interp.Eval("set ::made");
    // The order is part of what is checked, so a new command belongs at the place where its group
    // makes it. The literals join into one string, and each but the last needs its trailing space.
    EXPECT_EQ(
        // kernel
        "sleep reload putlog quit die md5 getslotids getslots getslottype setslottype "
        "getplatform getfrontend getpathseparator strippathcharacters getpathbase config "
        "toquad fromquad bcastmsg bcastmsgtotype sendmsg sendmsgwait getservername "
        "getserverdescription getdiritems deleteitem getoption getbooloption createslot "
        "deleteslot deleteallslots makeslotclient strargize argstrize strtokenize tokenstrize "
        "banip unbanip isipbanned ispathdangerous gettransfers gettransferdescs getstat "
        "getstats getstatnames incstat decstat setstat hotornot getbuild getlatestbuild "
        "expandaliases "
        // commands
        "cmd::bind cmd::unbind cmd::unbindall cmd::reload cmd::getnames cmd::getclasses "
        "cmd::getnamesbyprefix cmd::getnonambiguousname cmd::formatname cmd::exec "
        "cmd::execwithdefault "
        // user list
        "users userids userattr userpriv haspriv bcastadminmsg disconnect ban selfquit "
        "setusername setuserprotocol setusericon lockuserlist "
        // chat
        "chat::create chat::invite chat::acceptinvite chat::declineinvite chat::adduser "
        "chat::removeuser chat::getsubject chat::setsubject chat::getids chat::getusers "
        "chat::getinvitedusers chat::say chat::sayemote "
        // bind
        "bind unbind unbindall getbindingtypes getbindingnames getbindingproc execbinding "
        "execbindingtype "
        // accounts
        "getaccountnames getaccount getaccountattr getaccountpriv checkpassword "
        "getaccountagreement createaccount deleteaccount setaccountattr setaccountpriv "
        "setaccountpasswordinfo mergeaccountattr mergeaccountpriv mergeaccountpasswordinfo "
        // news
        "getnewsofuser getnewsnamed postnews "
        // ns
        "ns::getroot ns::ls ns::readdatafork ns::readresfork ns::writedatafork "
        "ns::writeresfork ns::getinfo ns::getcomments ns::setcomments ns::getfspath "
        "ns::gettype ns::settype ns::getcreator ns::setcreator ns::getmimetype ns::setmimetype "
        "ns::getatime ns::setatime ns::getmtime ns::setmtime ns::getctime ns::rm ns::rename "
        "ns::mv ns::cp ns::ln ns::mkdir ns::transferfile ns::isupload ns::isdropbox "
        "ns::ispartial ns::isinvisible appendtoqueue queueentrycompleted "
        "getpermittedbytescount checkusercandownload refundslotid refundaccount credit "
        "setratio formatsize "
        // tclserv
        "tclserv::stop tclserv::login tclserv::send",
        interp.GetStringResult());
    // Counts list elements, so a command made twice would show here as well as in the text above.
    // The number must be raised along with the list.
    interp.Eval("llength $::made");
    EXPECT_EQ("158", interp.GetStringResult());
}

// The reloader "tcl" with the command set in its preparation hook, as the
// program composes it.
TEST(TclCommandsReloadTest, EveryReloadInstallsTheWholeSetOnceBeforeTheScripts) {
    quortest::BecomeKernelThread();
    // The static makes the hook be added once per process, even when the test is repeated; a
    // second addition would install the set twice per reload. The comma expression turns the call
    // into a value for the initializer.
    static const bool hooked =
        (UKernel::GetProgramHooks().prepareInterp.Add(&InstallTclCommands), true);
    (void)hooked;
    UTcl::CInterp& interp = UKernel::GetInterp();
    CXMLSimple::Entries configuration;
    // The script is the entry's text, under the empty attribute name. It calls a ::vek command, so
    // it can set ::seen just when the commands are already installed as it runs.
    configuration.emplace("vek-script",
                          CXML::Attributes{{"", "set ::seen [::vek::getoption none script]"}});
    UKernel::CReloadTcl reloader;
    reloader.Reload(configuration);
    // Renaming to the empty name deletes the command, so its presence in the list below proves
    // that the second reload installed the set anew.
    interp.Eval("rename ::vek::getservername {}");
    reloader.Reload(configuration);

    // Gathers commands from ::vek and its direct child namespaces, one level deep. The patterns
    // are qualified, so the names come back with their full path, and sorting makes the result
    // independent of Tcl's table order.
    interp.Eval(
        "set names {}; foreach space [list ::vek {*}[namespace children ::vek]] "
        "{lappend names {*}[info commands ${space}::*]}; lsort $names");
    // This list is alphabetical, unlike the one in the install test, and a new command has to be
    // entered in both.
    EXPECT_EQ(
        "::vek::appendtoqueue ::vek::argstrize ::vek::ban ::vek::banip "
        "::vek::bcastadminmsg ::vek::bcastmsg "
        "::vek::bcastmsgtotype ::vek::bind ::vek::chat::acceptinvite ::vek::chat::adduser "
        "::vek::chat::create ::vek::chat::declineinvite ::vek::chat::getids "
        "::vek::chat::getinvitedusers ::vek::chat::getsubject ::vek::chat::getusers "
        "::vek::chat::invite ::vek::chat::removeuser ::vek::chat::say "
        "::vek::chat::sayemote ::vek::chat::setsubject ::vek::checkpassword "
        "::vek::checkusercandownload "
        "::vek::cmd::bind ::vek::cmd::exec ::vek::cmd::execwithdefault "
        "::vek::cmd::formatname ::vek::cmd::getclasses ::vek::cmd::getnames "
        "::vek::cmd::getnamesbyprefix ::vek::cmd::getnonambiguousname ::vek::cmd::reload "
        "::vek::cmd::unbind ::vek::cmd::unbindall ::vek::config ::vek::createaccount "
        "::vek::createslot ::vek::credit ::vek::decstat ::vek::deleteaccount ::vek::deleteallslots "
        "::vek::deleteitem ::vek::deleteslot ::vek::die ::vek::disconnect "
        "::vek::execbinding ::vek::execbindingtype "
        "::vek::expandaliases ::vek::formatsize ::vek::fromquad ::vek::getaccount "
        "::vek::getaccountagreement ::vek::getaccountattr ::vek::getaccountnames "
        "::vek::getaccountpriv ::vek::getbindingnames ::vek::getbindingproc "
        "::vek::getbindingtypes ::vek::getbooloption ::vek::getbuild ::vek::getdiritems "
        "::vek::getfrontend ::vek::getlatestbuild ::vek::getnewsnamed "
        "::vek::getnewsofuser ::vek::getoption ::vek::getpathbase "
        "::vek::getpathseparator ::vek::getpermittedbytescount ::vek::getplatform "
        "::vek::getserverdescription "
        "::vek::getservername ::vek::getslotids ::vek::getslots ::vek::getslottype "
        "::vek::getstat ::vek::getstatnames ::vek::getstats ::vek::gettransferdescs "
        "::vek::gettransfers ::vek::haspriv ::vek::hotornot ::vek::incstat "
        "::vek::isipbanned ::vek::ispathdangerous ::vek::lockuserlist "
        "::vek::makeslotclient ::vek::md5 ::vek::mergeaccountattr "
        "::vek::mergeaccountpasswordinfo ::vek::mergeaccountpriv "
        "::vek::ns::cp ::vek::ns::getatime ::vek::ns::getcomments ::vek::ns::getcreator "
        "::vek::ns::getctime ::vek::ns::getfspath ::vek::ns::getinfo ::vek::ns::getmimetype "
        "::vek::ns::getmtime ::vek::ns::getroot ::vek::ns::gettype ::vek::ns::isdropbox "
        "::vek::ns::isinvisible ::vek::ns::ispartial ::vek::ns::isupload ::vek::ns::ln "
        "::vek::ns::ls ::vek::ns::mkdir ::vek::ns::mv ::vek::ns::readdatafork "
        "::vek::ns::readresfork ::vek::ns::rename ::vek::ns::rm "
        "::vek::ns::setatime ::vek::ns::setcomments ::vek::ns::setcreator "
        "::vek::ns::setmimetype ::vek::ns::setmtime ::vek::ns::settype ::vek::ns::transferfile "
        "::vek::ns::writedatafork ::vek::ns::writeresfork ::vek::postnews "
        "::vek::putlog ::vek::queueentrycompleted ::vek::quit ::vek::refundaccount "
        "::vek::refundslotid ::vek::reload ::vek::selfquit ::vek::sendmsg "
        "::vek::sendmsgwait ::vek::setaccountattr ::vek::setaccountpasswordinfo "
        "::vek::setaccountpriv ::vek::setratio ::vek::setslottype ::vek::setstat "
        "::vek::setusericon "
        "::vek::setusername ::vek::setuserprotocol ::vek::sleep ::vek::strargize "
        "::vek::strippathcharacters ::vek::strtokenize ::vek::tclserv::login ::vek::tclserv::send "
        "::vek::tclserv::stop ::vek::tokenstrize ::vek::toquad "
        "::vek::unbanip ::vek::unbind ::vek::unbindall ::vek::userattr ::vek::userids "
        "::vek::userpriv ::vek::users",
        interp.GetStringResult());
    // Without a name, namespace export returns the patterns of the current namespace. Names from
    // children such as chat or ns are therefore absent, and after two reloads each name still
    // appears once.
    interp.Eval("lsort [namespace eval ::vek {namespace export}]");
    EXPECT_EQ(
        "appendtoqueue argstrize ban banip bcastadminmsg bcastmsg bcastmsgtotype bind "
        "checkpassword checkusercandownload config "
        "createaccount createslot credit decstat deleteaccount deleteallslots deleteitem "
        "deleteslot die disconnect execbinding execbindingtype expandaliases formatsize "
        "fromquad getaccount "
        "getaccountagreement "
        "getaccountattr getaccountnames getaccountpriv getbindingnames getbindingproc "
        "getbindingtypes getbooloption getbuild "
        "getdiritems getfrontend getlatestbuild getnewsnamed getnewsofuser getoption "
        "getpathbase getpathseparator getpermittedbytescount getplatform "
        "getserverdescription getservername "
        "getslotids getslots getslottype getstat getstatnames getstats gettransferdescs "
        "gettransfers haspriv hotornot incstat isipbanned ispathdangerous lockuserlist "
        "makeslotclient md5 mergeaccountattr mergeaccountpasswordinfo mergeaccountpriv "
        "postnews putlog queueentrycompleted quit refundaccount refundslotid reload "
        "selfquit sendmsg sendmsgwait setaccountattr "
        "setaccountpasswordinfo setaccountpriv setratio setslottype setstat setusericon "
        "setusername setuserprotocol sleep strargize strippathcharacters strtokenize "
        "tokenstrize toquad unbanip unbind unbindall userattr userids userpriv users",
        interp.GetStringResult());
    // No option "none" is configured, so getoption fell back to its default word "script", which
    // shows that the configured script ran with the commands in place.
    interp.Eval("set ::seen");
    EXPECT_EQ("script", interp.GetStringResult());
}

}  // namespace
