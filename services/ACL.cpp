/*
 * Judges a peer's address and port, written as one text, against the allow and deny wildcard
 * patterns of one access list. The constructor splits the configured words into patterns once. A
 * check asks the Tcl hook first, then weighs the longest match of one side against the other's; it
 * only reads the list.
 */
#include "services/ACL.h"

#include "kernel/core/Kernel.h"
#include "kernel/net/ByteOrder.h"
#include "kernel/net/ServerAPISimple.h"
#include "kernel/text/StringUtils.h"
#include "kernel/text/Wildcard.h"
#include "kernel/text/WordLists.h"
#include "kernel/net/InternetAddress.h"

namespace {

std::vector<std::string> ParsePatterns(const std::string& words) {
    std::vector<std::string> patterns;
    Tokenize(words, patterns);
    for (std::string& pattern : patterns)
        if (pattern.find(':') == std::string::npos) pattern += ":*";
    return patterns;
}

// Measures the pattern, wildcards included, not the text it matched; 0 means that none matched.
std::size_t LongestMatch(const std::vector<std::string>& patterns, const std::string& text) {
    std::size_t longest = 0;
    for (const std::string& pattern : patterns)
        if (pattern.size() > longest && WildcardMatch(pattern, text)) longest = pattern.size();
    return longest;
}

}  // namespace

CACL::CACL(const std::map<std::string, std::string>& attributes) {
    if (auto found = attributes.find("default"); found != attributes.end())
        default_ = ParsePolicy(found->second);
    if (auto found = attributes.find("allow"); found != attributes.end()) allow_ = ParsePatterns(found->second);
    if (auto found = attributes.find("deny"); found != attributes.end()) deny_ = ParsePatterns(found->second);
    if (auto found = attributes.find("onquery"); found != attributes.end()) queryHook_ = found->second;
}

std::uint8_t CACL::ParsePolicy(const std::string& word) { return CServerAPISimple::ParsePolicy(word); }

std::uint8_t CACL::CheckAddress(const CInternetAddress& address) const {
    return CheckText(address.GetIPStringNoBlock() + ":" + std::to_string(NetworkToHost16(address.GetPort(0))));
}

std::uint8_t CACL::CheckText(const std::string& text) const {
    if (!queryHook_.empty()) {
        try {
            const std::uint8_t verdict = ParsePolicy(UKernel::EvalTcl(queryHook_ + " " + text));
            if (verdict != kUndecided) return verdict;
        } catch (...) {
            // A failing hook leaves the decision to the patterns.
        }
    }
    const std::size_t allowLength = LongestMatch(allow_, text);
    const std::size_t denyLength = LongestMatch(deny_, text);
    if (allowLength > denyLength) return kAllow;
    if (denyLength > 0) return kDeny;
    return default_;
}
