#include "kernel/text/Escapes.h"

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

}  // namespace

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
