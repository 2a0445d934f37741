#pragma once

#include <string>

// A folder of accounts for the tests of every part that logs users in:
// one account of each kind, written as "UserData.xml" files in folders
// named after their logins, as an accounts base directory holds them.
namespace quortest::accounts {

// Anonymous: any password, a few everyday privileges.
inline constexpr char kGuest[] = "guest";
// Every privilege; password kAdminPassword ("md5").
inline constexpr char kAdmin[] = "admin";
inline constexpr char kAdminPassword[] = "admin-secret";
// One account for each password method; the passwords they accept.
inline constexpr char kPlain[] = "plain";
inline constexpr char kPlainPassword[] = "plain-secret";
inline constexpr char kMD5[] = "md5";
inline constexpr char kMD5Password[] = "md5-secret";
inline constexpr char kDisabled[] = "disabled";
// "tcl": its own account script defines the checking command.
inline constexpr char kTcl[] = "tcl";
inline constexpr char kTclPassword[] = "tcl-secret";
// An account script and "on-post-load" hooks: each loading adds one to
// the Tcl variable kScriptedLoads; the privileges hook grants "send-chat"
// and the attributes hook sets "hooked" to "1". Password kScriptedPassword
// ("md5").
inline constexpr char kScripted[] = "scripted";
inline constexpr char kScriptedPassword[] = "scripted-secret";
inline constexpr char kScriptedLoads[] = "::fixture_scripted_loads";

// Writes every account above into folder (created when missing).
void WriteAccountsFolder(const std::string& folder);

// The text of a "UserData.xml" with these sections (each the inner XML of
// its element, empty for none) and any further elements as they stand.
std::string UserDataXML(const std::string& passwordAttributes, const std::string& privilegeAttributes,
                        const std::string& attributeAttributes, const std::string& more = std::string());

// Writes one account's folder and "UserData.xml" under base.
void WriteAccount(const std::string& base, const std::string& login, const std::string& userData);

}  // namespace quortest::accounts
