#include "ns/EntryName.h"

#include "kernel/platform/StringConversions.h"
#include "ns/Permissions.h"

namespace UNS {

namespace {

// Separators, the drive colon and wildcards reach other entries in a
// parse: "<", ">" and '"' are the system's DOS wildcards (Wine finds
// ReadMe.txt for "ReadMe.t>t"). A zero byte ends the name the system sees,
// so "." followed by a zero byte would name the folder itself.
bool HasForbiddenCharacter(const std::string& name) {
    static const char kForbidden[] = "\\/:*?<>\"";
    return name.find_first_of(kForbidden, 0, sizeof kForbidden) != std::string::npos;
}

// Windows stores "a." and "a " as "a", another entry than the one named.
bool HasTrailingDotOrBlank(const std::string& name) {
    return !name.empty() && (name.back() == '.' || name.back() == ' ');
}

}  // namespace

bool IsPlainEntryName(const std::string& name) {
    return !name.empty() && !HasForbiddenCharacter(name) && !HasTrailingDotOrBlank(name);
}

bool IsShellLinkName(const std::string& name) {
    static const std::string kExtension = ".lnk";
    if (name.size() < kExtension.size()) return false;
    std::string extension = name.substr(name.size() - kExtension.size());
    ToLower(extension);
    return extension == kExtension;
}

void CheckNewEntryName(const std::string& oldName, const std::string& newName) {
    const bool becomesLink = IsShellLinkName(newName) && !IsShellLinkName(oldName);
    if (!IsPlainEntryName(newName) || becomesLink) throw access_denied(newName);
}

}  // namespace UNS
