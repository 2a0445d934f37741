/*
 * Builds a folder of user accounts on disk for tests that log users in. Small helpers make the
 * password and privilege attributes, UserDataXML puts them into the account text, and WriteAccount
 * stores that text in a folder named after the login. WriteAccountsFolder uses them to write one
 * account for each password method, plus one with full privileges and one with load hooks.
 */
#include "tests/services/support/AccountFixture.h"

#include <direct.h>

#include "kernel/text/MD5.h"
#include "services/Account.h"
#include "tests/support/TestSupport.h"

namespace quortest::accounts {
namespace {

std::string MD5Password(const std::string& password) {
    return "method=\"md5\" value=\"" + UMD5::GetDigest(password) + "\"";
}

// Taken from the program's own list, so a privilege added there reaches the administrator account
// without a change here. Each entry starts with a space, which XML allows to double up after the
// element name.
std::string AllPrivileges() {
    std::string attributes;
    for (const char* name : UPrivilege::kAll) attributes += std::string(" ") + name + "=\"yes\"";
    return attributes;
}

}  // namespace

// The pieces are inserted without escaping, so callers must pass text that is already valid XML.
std::string UserDataXML(const std::string& passwordAttributes, const std::string& privilegeAttributes,
                        const std::string& attributeAttributes, const std::string& more) {
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<account>\n"
           "\t<password " + passwordAttributes + "></password>\n"
           "\t<privileges " + privilegeAttributes + "></privileges>\n"
           "\t<attributes " + attributeAttributes + "></attributes>\n" +
           more + "</account>\n";
}

void WriteAccount(const std::string& base, const std::string& login, const std::string& userData) {
    const std::string folder = base + "\\" + login;
    // Creates one level only, so base must exist. For a folder already there the call fails
    // without effect and the file is still written.
    _mkdir(folder.c_str());
    WriteFileBytes(folder + "\\UserData.xml", userData);
}

void WriteAccountsFolder(const std::string& folder) {
    _mkdir(folder.c_str());
    WriteAccount(folder, kGuest,
                 UserDataXML("method=\"anonymous\" value=\"\"",
                             "read-chat=\"yes\" send-chat=\"yes\" download-files=\"yes\" read-news=\"yes\"",
                             "account-name=\"Guest\""));
    WriteAccount(folder, kAdmin,
                 UserDataXML(MD5Password(kAdminPassword), AllPrivileges(), "account-name=\"Administrator\""));
    WriteAccount(folder, kPlain,
                 UserDataXML(std::string("method=\"plain\" value=\"") + kPlainPassword + "\"", "read-chat=\"yes\"",
                             "account-name=\"Plain\""));
    WriteAccount(folder, kMD5, UserDataXML(MD5Password(kMD5Password), "read-chat=\"yes\"", "account-name=\"MD5\""));
    WriteAccount(folder, kDisabled,
                 UserDataXML("method=\"disabled\" value=\"\"", "read-chat=\"yes\"", "account-name=\"Disabled\""));
    // The "tcl" value names a command that the account's own script defines; it yields 1 when the
    // password equals kTclPassword.
    WriteAccount(folder, kTcl,
                 UserDataXML("method=\"tcl\" value=\"fixture_check_password\"", "read-chat=\"yes\"",
                             "account-name=\"Tcl\"",
                             std::string("\t<script>proc fixture_check_password {folder login password} "
                                         "{ expr {$password eq \"") +
                                 kTclPassword + "\"} }</script>\n"));
    // The script must run before the hooks, since it defines the fixture_grant that the privileges
    // hook calls. Each hook returns a list of names and values: "send-chat yes" for the privileges
    // and "hooked 1" for the attributes.
    WriteAccount(folder, kScripted,
                 UserDataXML(MD5Password(kScriptedPassword),
                             "read-chat=\"yes\" on-post-load=\"fixture_grant send-chat\"",
                             "account-name=\"Scripted\" on-post-load=\"list hooked 1\"",
                             std::string("\t<script>incr ") + kScriptedLoads +
                                 "; proc fixture_grant {name} { list $name yes }</script>\n"));
}

}  // namespace quortest::accounts
