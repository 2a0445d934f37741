#include "kernel/text/StringUtils.h"

#include <cstdio>

namespace {

// Character and the letter of its C escape, in table order.
const char kCEscapes[][2] = {
    {'\\', '\\'}, {'\a', 'a'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'},  {'\r', 'r'},
    {'\t', 't'},  {'\v', 'v'}, {'\'', '\''}, {'"', '"'}, {'?', '?'},
};

// The escape letter of c, or 0 when c is written as it is.
char CEscapeLetter(char c) {
    for (const auto& e : kCEscapes)
        if (e[0] == c) return e[1];
    return 0;
}

// The character an escape letter stands for, or 0 when it is none.
char CEscapedCharacter(char letter) {
    for (const auto& e : kCEscapes)
        if (e[1] == letter) return e[0];
    return 0;
}

// The letter of c in the single-quote escapes, or 0.
char SingleEscapeLetter(char c) { return c == '\\' || c == '\'' ? c : 0; }

// In place: a backslash and the escape letter for each character that has one.
const char* EscapeEach(std::string& text, char (*letterOf)(char)) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const char letter = letterOf(c);
        if (letter) {
            out += '\\';
            out += letter;
        } else {
            out += c;
        }
    }
    text.swap(out);
    return text.c_str();
}

// What a backslash before next stands for: true with the character, or false
// when the pair stays as it is.
bool CUnescaped(char next, char& produced) {
    produced = CEscapedCharacter(next);
    if (!produced) produced = next;
    return true;
}

bool SingleUnescaped(char next, char& produced) {
    produced = SingleEscapeLetter(next);
    return produced != 0;
}

// In place: "\#" goes, and every other backslash pair as unescaped says.
const char* UnescapeEach(std::string& text, bool (*unescaped)(char, char&)) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == '#') {
                text.erase(i, 2);
                continue;
            }
            char produced = 0;
            if (!unescaped(next, produced)) {
                i += 2;
                continue;
            }
            text.replace(i, 2, 1, produced);
        }
        ++i;
    }
    return text.c_str();
}

bool IsBlankChar(char c) { return IsBlank(static_cast<unsigned char>(c)) != 0; }

std::size_t FindClosing(const std::string& text, char quote, std::size_t start,
                        std::size_t end) {
    if (end > text.size()) end = text.size();
    std::size_t i = start;
    while (i < end) {
        if (text[i] == '\\')
            i += 2;
        else if (text[i] == quote)
            return i;
        else
            ++i;
    }
    return i;
}

// The text between from and a closing position that may lie one past the
// end of the text.
std::string Piece(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= text.size()) return std::string();
    if (to > text.size()) to = text.size();
    return text.substr(from, to - from);
}

std::size_t FindBlank(const std::string& text, std::size_t from) {
    while (from < text.size() && !IsBlankChar(text[from])) ++from;
    return from;
}

// A value after "=", or a plain word, at pos: double-quoted, single-quoted
// or bare. Returns where it ends (the closing quote or the blank).
std::size_t ReadValue(const std::string& text, std::size_t pos, std::string& value) {
    std::size_t end;
    if (text[pos] == '"') {
        end = FindClosingQuote(text, pos + 1);
        value = Piece(text, pos + 1, end);
        UnescapeC(value);
    } else if (text[pos] == '\'') {
        end = FindClosingSingleQuote(text, pos + 1);
        value = Piece(text, pos + 1, end);
        UnescapeSingle(value);
    } else {
        end = FindBlank(text, pos);
        value = text.substr(pos, end - pos);
        UnescapeC(value);
    }
    return end;
}

// One option word whose name starts at pos; returns where the word ends.
std::size_t ReadOption(const char* const* longNames, const std::string& text, std::size_t pos,
                       StringMap& options) {
    std::size_t end = pos;
    while (end < text.size() && !IsBlankChar(text[end]) && text[end] != '=') ++end;
    const std::string name = ExpandOptionName(longNames, text.substr(pos, end - pos).c_str());
    std::string value;
    if (end < text.size() && text[end] == '=' && end + 1 < text.size())
        end = ReadValue(text, end + 1, value);
    options[name] = value;
    return end;
}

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
            if (t >= text.size() || IsBlankChar(text[t])) return false;
            for (++t;; ++t) {
                if (t == text.size()) return false;
                if (IsBlankChar(text[t])) return MatchFrom(pattern, p, text, t);
                if (MatchFrom(pattern, p, text, t)) return true;
            }
        }
        if (c == '?') {
            if (t >= text.size()) return false;
        } else {
            if (c == '\\') {
                ++p;
                if (p == pattern.size()) return t == text.size();
            }
            if (t >= text.size() || text[t] != pattern[p]) return false;
        }
        ++p;
        ++t;
    }
}

}  // namespace

int IsBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string ToString(std::int32_t value) {
    std::string out;
    ToString(value, out);
    return out;
}

std::string ToString(std::uint32_t value) {
    std::string out;
    ToString(value, out);
    return out;
}

const char* ToString(std::int32_t value, std::string& out) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
    out = buffer;
    return out.c_str();
}

const char* ToString(std::uint32_t value, std::string& out) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(value));
    out = buffer;
    return out.c_str();
}

std::uint32_t ToUnsigned(const char* text) {
    unsigned value = 0;
    if (!text || std::sscanf(text, "%u", &value) != 1) return 0;
    return value;
}

std::string FourCharCodeToString(std::uint32_t code) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return out;
}

bool HasPrefix(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

void Split(const std::string& text, const std::string& separator, StringVector& out) {
    out.clear();
    // An empty separator would never advance.
    if (separator.empty()) {
        out.push_back(text);
        return;
    }
    std::size_t pos = 0;
    for (;;) {
        const std::size_t found = text.find(separator, pos);
        if (found == std::string::npos) {
            out.push_back(text.substr(pos));
            return;
        }
        out.push_back(text.substr(pos, found - pos));
        pos = found + separator.size();
        if (pos >= text.size()) return;
    }
}

const char* EscapeC(std::string& text) { return EscapeEach(text, CEscapeLetter); }

const char* UnescapeC(std::string& text) { return UnescapeEach(text, CUnescaped); }

const char* EscapeSingle(std::string& text) { return EscapeEach(text, SingleEscapeLetter); }

const char* UnescapeSingle(std::string& text) { return UnescapeEach(text, SingleUnescaped); }

std::size_t FindClosingQuote(const std::string& text, std::size_t start, std::size_t end) {
    return FindClosing(text, '"', start, end);
}

std::size_t FindClosingSingleQuote(const std::string& text, std::size_t start, std::size_t end) {
    return FindClosing(text, '\'', start, end);
}

StringVector& Tokenize(const std::string& text, StringVector& out, IndexVector* starts,
                       int (*isSeparator)(int)) {
    out.clear();
    auto separator = [isSeparator](char c) {
        return isSeparator(static_cast<unsigned char>(c)) != 0;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (separator(text[i])) {
            ++i;
            continue;
        }
        if (starts) starts->push_back(i);
        const char c = text[i];
        std::size_t end;
        if (c == '"' || c == '\'') {
            if (i + 1 >= text.size()) break;
            end = c == '"' ? FindClosingQuote(text, i + 1) : FindClosingSingleQuote(text, i + 1);
            out.push_back(Piece(text, i + 1, end));
            if (c == '"')
                UnescapeC(out.back());
            else
                UnescapeSingle(out.back());
        } else {
            end = i;
            while (end < text.size() && !separator(text[end])) ++end;
            out.push_back(text.substr(i, end - i));
            UnescapeC(out.back());
        }
        i = end + 1;
    }
    return out;
}

const char* FormatList(const StringVector& words, std::string& out) {
    out.clear();
    for (std::size_t n = 0; n < words.size(); ++n) {
        if (n) out += ' ';
        std::string word = words[n];
        bool quoted = word.empty();
        for (const char c : word) quoted = quoted || IsBlankChar(c);
        EscapeC(word);
        if (quoted)
            out += '"' + word + '"';
        else
            out += word;
    }
    return out.c_str();
}

StringMap& ParseAttributes(const std::string& text, StringMap& out, IndexVector* starts) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlankChar(text[i])) ++i;
        // Trailing blanks are not an item of their own.
        if (i == text.size()) break;
        if (starts) starts->push_back(i);
        std::size_t end = i;
        while (end < text.size() && !IsBlankChar(text[end]) && text[end] != '=') ++end;
        const std::string name = text.substr(i, end - i);
        std::string value;
        if (end < text.size() && text[end] == '=' && end + 1 < text.size())
            end = ReadValue(text, end + 1, value);
        out[name] = value;
        i = end + 1;
    }
    return out;
}

const char* FormatAttributes(const StringMap& attributes, std::string& out) {
    out.clear();
    bool first = true;
    for (const auto& entry : attributes) {
        if (!first) out += ' ';
        first = false;
        out += entry.first;
        if (entry.second.empty()) continue;
        std::string value = entry.second;
        bool quoted = false;
        for (const char c : value) quoted = quoted || IsBlankChar(c);
        EscapeC(value);
        out += '=';
        if (quoted)
            out += '"' + value + '"';
        else
            out += value;
    }
    return out.c_str();
}

const char* ExpandOptionName(const char* const* longNames, const char* name) {
    const std::string wanted = name ? name : "";
    for (; longNames && *longNames; ++longNames)
        if (HasPrefix(*longNames, wanted)) return *longNames;
    return name;
}

namespace {

// The walk shared by both forms of ParseOptions. With words null the walk
// ends at the first plain word and returns its position; otherwise plain
// words are collected. Returns npos when the text ended.
std::size_t WalkOptions(const char* const* longNames, const std::string& text,
                        StringMap& options, StringVector* words, IndexVector* starts) {
    bool accepting = true;
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && IsBlankChar(text[i])) ++i;
        if (i >= text.size()) return std::string::npos;
        if (starts) starts->push_back(i);
        if (text[i] != '-' || !accepting) {
            if (!words) return i;
            words->emplace_back();
            i = ReadValue(text, i, words->back()) + 1;
            continue;
        }
        if (++i >= text.size()) return std::string::npos;
        if (text[i] == '-') {
            if (++i >= text.size()) return std::string::npos;
            if (IsBlankChar(text[i])) {
                accepting = false;
                ++i;
                continue;
            }
        }
        i = ReadOption(longNames, text, i, options) + 1;
    }
}

}  // namespace

const char* ParseOptions(const char* const* longNames, const std::string& text,
                         StringMap& options, IndexVector* starts) {
    options.clear();
    const std::size_t rest = WalkOptions(longNames, text, options, nullptr, starts);
    return rest == std::string::npos ? "" : text.c_str() + rest;
}

void ParseOptions(const char* const* longNames, const std::string& text, StringMap& options,
                  StringVector& words, IndexVector* starts) {
    options.clear();
    words.clear();
    WalkOptions(longNames, text, options, &words, starts);
}

const char* FormatPlaceholders(std::string& templateText, const StringVector& arguments) {
    std::string& t = templateText;
    std::size_t p = t.find('%');
    while (p != std::string::npos && p + 1 < t.size()) {
        const std::size_t percent = p;
        char quote = 0;
        if (t[p + 1] == '\'' || t[p + 1] == '"') {
            quote = t[p + 1];
            ++p;
        }
        if (p + 1 >= t.size()) break;
        const char c = t[p + 1];
        std::size_t resume;
        if (c >= '0' && c <= '9') {
            const std::size_t n = static_cast<std::size_t>(c - '0');
            std::string argument = n < arguments.size() ? arguments[n] : std::string();
            if (quote == '\'')
                argument = '\'' + std::string(EscapeSingle(argument)) + '\'';
            else if (quote == '"')
                argument = '"' + std::string(EscapeC(argument)) + '"';
            t.replace(percent, p + 2 - percent, argument);
            resume = percent + argument.size();
        } else if (c == '%') {
            t.erase(p, 1);
            resume = p + 1;
        } else {
            resume = p + 2;
        }
        p = t.find('%', resume);
    }
    return t.c_str();
}

bool WildcardMatch(const std::string& pattern, const std::string& text) {
    return MatchFrom(pattern, 0, text, 0);
}
