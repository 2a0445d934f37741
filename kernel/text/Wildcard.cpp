/*
 * Walks pattern and text together and calls itself wherever a run of variable length might end;
 * the first call to succeed settles the match. Both must be used up together unless the pattern
 * closes with a run sign.
 */
#include "kernel/text/Wildcard.h"

#include "kernel/text/StringUtils.h"

namespace {

bool MatchFrom(const std::string& pattern, std::size_t p, const std::string& text,
               std::size_t t) {
    for (;;) {
        if (p == pattern.size()) return t == text.size();
        const char c = pattern[p];
        if (c == '*') {
            ++p;
            if (p == pattern.size()) return true;
            for (; t < text.size(); ++t)
                if (MatchFrom(pattern, p, text, t)) return true;
            return false;
        }
        if (c == '%') {
            ++p;
            if (p == pattern.size()) return true;
            // The run needs at least one non-blank character.
            if (t >= text.size() || IsBlankChar(text[t])) return false;
            for (++t;; ++t) {
                if (t == text.size()) return false;
                // The run cannot cross a blank, so the rest gets its last try here: "% b" matches
                // "ab b" at offset 2.
                if (IsBlankChar(text[t])) return MatchFrom(pattern, p, text, t);
                if (MatchFrom(pattern, p, text, t)) return true;
            }
        }
        if (c == '?') {
            if (t >= text.size()) return false;
        } else {
            if (c == '\\') {
                ++p;
                // A backslash that closes the pattern stands for nothing.
                if (p == pattern.size()) return t == text.size();
            }
            if (t >= text.size() || text[t] != pattern[p]) return false;
        }
        ++p;
        ++t;
    }
}

}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& text) {
    return MatchFrom(pattern, 0, text, 0);
}
