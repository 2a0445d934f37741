#include "kernel/text/WordLists.h"

#include "kernel/text/Escapes.h"
#include "kernel/text/StringUtils.h"

namespace {

// The text between from and a closing position that may lie one past the
// end of the text, into piece.
void AssignPiece(std::string& piece, const std::string& text, std::size_t from, std::size_t to) {
    if (from >= text.size()) return piece.clear();
    if (to > text.size()) to = text.size();
    piece.assign(text, from, to - from);
}

std::size_t FindBlank(const std::string& text, std::size_t from) {
    while (from < text.size() && !IsBlankChar(text[from])) ++from;
    return from;
}

// Where a value after "=", or a plain word, at pos ends: the closing quote
// of a double-quoted or single-quoted one, the blank after a bare one.
std::size_t ValueEnd(const std::string& text, std::size_t pos) {
    if (text[pos] == '"') return FindClosingQuote(text, pos + 1);
    if (text[pos] == '\'') return FindClosingSingleQuote(text, pos + 1);
    return FindBlank(text, pos);
}

// The value at pos, unquoted and unescaped. Returns where it ends.
std::size_t ReadValue(const std::string& text, std::size_t pos, std::string& value) {
    const std::size_t end = ValueEnd(text, pos);
    if (text[pos] == '"') {
        AssignPiece(value, text, pos + 1, end);
        UnescapeC(value);
    } else if (text[pos] == '\'') {
        AssignPiece(value, text, pos + 1, end);
        UnescapeSingle(value);
    } else {
        value.assign(text, pos, end - pos);
        UnescapeC(value);
    }
    return end;
}

// The items of an attribute list in order: item(start, name, value
// position or npos) returns where the item ends.
template <class Item>
void WalkAttributes(const std::string& text, Item&& item) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlankChar(text[i])) ++i;
        // Trailing blanks are not an item of their own.
        if (i == text.size()) break;
        std::size_t end = i;
        while (end < text.size() && !IsBlankChar(text[end]) && text[end] != '=') ++end;
        const std::string_view name(text.data() + i, end - i);
        const bool valued = end < text.size() && text[end] == '=' && end + 1 < text.size();
        const std::size_t itemEnd = item(i, name, valued ? end + 1 : std::string::npos);
        i = (valued ? itemEnd : end) + 1;
    }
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

}  // namespace

// The words already in out keep their storage: a caller that splits line
// after line into one vector allocates nothing once its words have grown.
StringVector& Tokenize(const std::string& text, StringVector& out, IndexVector* starts,
                       int (*isSeparator)(int)) {
    std::size_t count = 0;
    auto nextWord = [&out, &count]() -> std::string& {
        if (count == out.size()) out.emplace_back();
        return out[count++];
    };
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
            std::string& word = nextWord();
            AssignPiece(word, text, i + 1, end);
            if (c == '"')
                UnescapeC(word);
            else
                UnescapeSingle(word);
        } else {
            end = i;
            while (end < text.size() && !separator(text[end])) ++end;
            std::string& word = nextWord();
            word.assign(text, i, end - i);
            UnescapeC(word);
        }
        i = end + 1;
    }
    out.resize(count);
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
    WalkAttributes(text, [&](std::size_t start, std::string_view name, std::size_t valueAt) {
        if (starts) starts->push_back(start);
        std::string& value = out[std::string(name)];
        value.clear();
        return valueAt == std::string::npos ? valueAt : ReadValue(text, valueAt, value);
    });
    return out;
}

void VisitAttributes(const std::string& text, const std::function<bool(std::string_view)>& wanted,
                     const std::function<void(std::string_view, const std::string&)>& visit) {
    std::string value;
    WalkAttributes(text, [&](std::size_t, std::string_view name, std::size_t valueAt) {
        if (!wanted(name)) return valueAt == std::string::npos ? valueAt : ValueEnd(text, valueAt);
        value.clear();
        const std::size_t end = valueAt == std::string::npos ? valueAt : ReadValue(text, valueAt, value);
        visit(name, value);
        return end;
    });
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
