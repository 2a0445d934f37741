#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kernel/text/PackedStrings.h"
#include "kernel/text/StringUtils.h"
#include "kernel/xml/XMLSimple.h"

// One account as its file "UserData.xml" holds it: how its password is
// checked, its privileges and attributes, its own agreement and news.
// Construction from a file runs the account's scripts and "on-post-load"
// hooks on the kernel thread, so whoever builds one must not hold a lock
// the kernel thread may need (the users lock above all). A value: copies
// run nothing; it never changes and never writes its file.
class CAccount {
public:
    // Sections of the file, by element path.
    static constexpr const char* kPasswordSection = "account-password";
    static constexpr const char* kPrivilegesSection = "account-privileges";
    static constexpr const char* kAttributesSection = "account-attributes";
    static constexpr const char* kScriptSection = "account-script";
    static constexpr const char* kAgreementSection = "account-agreement";
    static constexpr const char* kNewsSection = "account-news";
    // The password section's attributes.
    static constexpr const char* kMethod = "method";
    static constexpr const char* kValue = "value";
    // A section's Tcl hook, run at construction.
    static constexpr const char* kPostLoadHook = "on-post-load";

    CAccount() = default;
    // folder: the account's folder; login: its folder name. Copies the
    // first password, privileges and attributes sections, runs every
    // account script (global scope, file order), then the hooks of the
    // privileges, attributes and password sections. No Tcl failure leaves
    // it or is logged here: loading goes on without the failed part.
    CAccount(const std::string& folder, const std::string& login, const CXMLSimple::Entries& document);
    virtual ~CAccount() = default;
    CAccount(const CAccount&) = default;
    CAccount& operator=(const CAccount&) = default;

    // The methods "plain", "md5", "anonymous", "disabled" and "tcl"; false
    // (and a log line) for an incomplete section or an unknown method. The
    // password reaches no log line and, for "tcl", no Tcl error.
    bool CheckPassword(const std::string& password) const;
    // Held exactly when its value is "yes".
    bool HasPrivilege(const std::string& name) const;
    std::string GetAttribute(const std::string& name, const std::string& defaultValue) const;

    // The first "account-agreement" element's rules, then "Agreement.txt"
    // of the account folder; UAgreementManager::no_agreement when none works.
    std::string GetAgreement() const;
    std::string GetAgreementOrDefault(const std::string& defaultValue) const;
    // The same, none where no rule or file gives one.
    std::optional<std::string> QueryAgreement() const;
    // Likewise with "account-news" and "News.txt"; UNewsManager::no_news.
    std::string GetNews() const;
    // To the "onpost" command, else at the head of the "src" file;
    // UNewsManager::no_writtable_news when neither works.
    void PostNews(const std::string& post) const;

    const std::string& GetFolder() const { return folder_; }
    const std::string& GetLogin() const { return login_; }
    StringMap GetPasswordInfo() const { return password_.ToMap(); }
    StringMap GetPrivileges() const { return privileges_->ToMap(); }
    // The same, for a user record to share.
    const std::shared_ptr<const CPackedStringMap>& SharedPrivileges() const { return privileges_; }
    StringMap GetAttributes() const { return attributes_.ToMap(); }

private:
    using CFileReader = std::string (CAccount::*)(const std::string& name) const;

    // The rules of the first element of the path, then the default file
    // of the account folder; nothing when every one fails.
    std::optional<std::string> QueryOwnText(const std::string& path, const std::string& defaultFile,
                                            CFileReader read) const;
    // The first element of the path, or null.
    const CXML::Attributes* FindSection(const std::string& path) const;
    bool CheckTclPassword(const std::string& command, const std::string& password) const;
    // The answer of the section's hook, a list of names and values, set into
    // the section; a failure changes nothing.
    static void RunPostLoadHook(StringMap& section, const char* hookName);
    // The first element of the path, as its hook leaves it.
    static CPackedStringMap HookedSection(const CXMLSimple::Entries& document, const char* path);
    std::string AccountPath(const std::string& name) const;
    std::string ReadAgreementFile(const std::string& name) const;
    std::string ReadNewsFile(const std::string& name) const;
    void PrependToNewsFile(const std::string& name, const std::string& post) const;

    // The agreement and news sections alone.
    CXMLSimple::Entries document_;
    std::string folder_;
    std::string login_;
    CPackedStringMap password_;
    // Shared by copies, and by the user record of a connection.
    std::shared_ptr<const CPackedStringMap> privileges_ = std::make_shared<const CPackedStringMap>();
    CPackedStringMap attributes_;
};

// The privileges of the whole system. Each is held exactly when its value
// is "yes"; every other spelling means not held.
namespace UPrivilege {

inline constexpr char kDeleteFiles[] = "delete-files";
inline constexpr char kUploadFiles[] = "upload-files";
inline constexpr char kDownloadFiles[] = "download-files";
inline constexpr char kRenameFiles[] = "rename-files";
inline constexpr char kMoveFiles[] = "move-files";
inline constexpr char kCreateFolders[] = "create-folders";
inline constexpr char kDeleteFolders[] = "delete-folders";
inline constexpr char kRenameFolders[] = "rename-folders";
inline constexpr char kMoveFolders[] = "move-folders";
inline constexpr char kReadChat[] = "read-chat";
inline constexpr char kSendChat[] = "send-chat";
inline constexpr char kCreateChat[] = "create-chat";
inline constexpr char kCreateUsers[] = "create-users";
inline constexpr char kDeleteUsers[] = "delete-users";
inline constexpr char kReadUsers[] = "read-users";
inline constexpr char kModifyUsers[] = "modify-users";
inline constexpr char kReadNews[] = "read-news";
inline constexpr char kPostNews[] = "post-news";
inline constexpr char kKickUsers[] = "kick-users";
inline constexpr char kCannotBeKicked[] = "cannot-be-kicked";
inline constexpr char kGetUserInfo[] = "get-user-info";
inline constexpr char kUploadAnywhere[] = "upload-anywhere";
inline constexpr char kUseAnyName[] = "use-any-name";
inline constexpr char kDontShowAgreement[] = "dont-show-agreement";
inline constexpr char kCommentFiles[] = "comment-files";
inline constexpr char kCommentFolders[] = "comment-folders";
inline constexpr char kViewDropBoxes[] = "view-drop-boxes";
inline constexpr char kMakeAliases[] = "make-aliases";
inline constexpr char kSendBroadcast[] = "send-broadcast";
inline constexpr char kUploadFolders[] = "upload-folders";
inline constexpr char kDownloadFolders[] = "download-folders";
inline constexpr char kSendPrivate[] = "send-private";
inline constexpr char kReload[] = "reload";
inline constexpr char kGetUserInfoWithIP[] = "get-user-info-with-ip";
inline constexpr char kCheckPasswords[] = "check-passwords";
inline constexpr char kCopyFiles[] = "copy-files";
inline constexpr char kCopyFolders[] = "copy-folders";
inline constexpr char kCanSetCredits[] = "can-set-credits";
inline constexpr char kInvisible[] = "invisible";
// Evaluating Tcl in the server through the shell service.
inline constexpr char kTclShell[] = "tcl-shell";

// Every name above, in that order.
inline constexpr const char* kAll[] = {
    kDeleteFiles,   kUploadFiles,     kDownloadFiles,   kRenameFiles,       kMoveFiles,
    kCreateFolders, kDeleteFolders,   kRenameFolders,   kMoveFolders,       kReadChat,
    kSendChat,      kCreateChat,      kCreateUsers,     kDeleteUsers,       kReadUsers,
    kModifyUsers,   kReadNews,        kPostNews,        kKickUsers,         kCannotBeKicked,
    kGetUserInfo,   kUploadAnywhere,  kUseAnyName,      kDontShowAgreement, kCommentFiles,
    kCommentFolders, kViewDropBoxes,  kMakeAliases,     kSendBroadcast,     kUploadFolders,
    kDownloadFolders, kSendPrivate,   kReload,          kGetUserInfoWithIP, kCheckPasswords,
    kCopyFiles,     kCopyFolders,     kCanSetCredits,   kInvisible,         kTclShell};

// The one value that grants.
inline constexpr char kGranted[] = "yes";

}  // namespace UPrivilege
