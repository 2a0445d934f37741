/*
 * Rewrites a text so that the native paths in it are shortened before a client reads it. A single
 * left-to-right scan copies ordinary characters and, where a path starts, finds its end and puts
 * the shortened form in its place. The overload taking a user slot looks up that user's file root
 * and hands over to the one taking the root, which does the scan.
 */
#include "hotline/ClientErrorText.h"

#include <cctype>

#include "ns/FileRoot.h"

namespace UHotline {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A drive path ("C:\") or a network path ("\\server") starts here.
bool StartsNativePath(const std::string& text, std::size_t at) {
    if (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1]))) return false;
    if (at + 2 < text.size() && std::isalpha(static_cast<unsigned char>(text[at])) && text[at + 1] == ':' &&
        IsSeparator(text[at + 2]))
        return true;
    return at + 2 < text.size() && text[at] == '\\' && text[at + 1] == '\\' &&
           std::isalnum(static_cast<unsigned char>(text[at + 2]));
}

// A path runs to the first character no native path holds past its drive.
std::size_t NativePathEnd(const std::string& text, std::size_t start) {
    // The search starts behind the first two characters, or a drive's own colon would end the
    // path. A space does not end one.
    const std::size_t end = text.find_first_of(":\"'<>|*?\r\n\t", start + 2);
    return end == std::string::npos ? text.size() : end;
}

bool EqualsIgnoringCase(const std::string& a, std::size_t at, const std::string& b) {
    // The subtraction is unsigned, so at must not be past the end of a.
    if (a.size() - at < b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[at + i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string WithoutTrailingSeparators(std::string path) {
    while (!path.empty() && IsSeparator(path.back())) path.pop_back();
    return path;
}

std::string ShownPath(const std::string& path, const std::string& root) {
    // The root must end at a separator or at the path's end: with root C:\Files, C:\Files\a.txt
    // becomes \a.txt, but C:\FilesOld\a.txt becomes a.txt.
    if (!root.empty() && EqualsIgnoringCase(path, 0, root) &&
        (path.size() == root.size() || IsSeparator(path[root.size()]))) {
        const std::string below = path.substr(root.size());
        return below.empty() ? std::string("\\") : below;
    }
    const std::string trimmed = WithoutTrailingSeparators(path);
    const std::size_t last = trimmed.find_last_of("\\/");
    return last == std::string::npos ? std::string() : trimmed.substr(last + 1);
}

}  // namespace

std::string ClientErrorText(const std::string& fileRoot, const std::string& text) {
    const std::string root = WithoutTrailingSeparators(fileRoot);
    std::string shown;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!StartsNativePath(text, at)) {
            shown += text[at++];
            continue;
        }
        const std::size_t end = NativePathEnd(text, at);
        shown += ShownPath(text.substr(at, end - at), root);
        at = end;
    }
    return shown;
}

std::string ClientErrorText(std::uint32_t userSlot, const std::string& text) {
    bool holdsPath = false;
    // The root is looked up only once a path is found, so other texts cost no lookup.
    for (std::size_t at = 0; at < text.size() && !holdsPath; ++at) holdsPath = StartsNativePath(text, at);
    if (!holdsPath) return text;
    std::string root;
    try {
        root = UNS::GetFileRoot(userSlot);
    } catch (const std::exception&) {
    }
    return ClientErrorText(root, text);
}

}  // namespace UHotline
