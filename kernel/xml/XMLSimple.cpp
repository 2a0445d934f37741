#include "kernel/xml/XMLSimple.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <vector>

#include "kernel/log/Log.h"
#include "kernel/text/StringUtils.h"

// The server's strings are Windows-1252 text. Files are written under an
// ISO-8859-1 declaration: bytes that mean the same in both go out as they
// are, the Windows-1252 characters of 0x80 to 0x9F as character
// references, so other readers see the right characters. The parser
// delivers UTF-8, which the reader turns back into Windows-1252; a byte
// written by this writer always reads back as the same byte.

namespace {

const char* const kHeader = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>";

// Unicode of the Windows-1252 bytes 0x80 to 0x9F; 0 where the code page
// leaves the byte undefined (it then stands for the code point of its value).
const unsigned kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The private-use block in which the writer carries C0 control characters.
constexpr unsigned kControlCarrier = 0xE000;

char ByteOfCodePoint(unsigned cp) {
    if (cp < 0x100) return static_cast<char>(cp);
    if (cp >= kControlCarrier && cp < kControlCarrier + 0x20)
        return static_cast<char>(cp - kControlCarrier);
    for (unsigned i = 0; i < 32; ++i)
        if (kWindows1252High[i] == cp) return static_cast<char>(0x80 + i);
    return '?';
}

// UTF-8 from the parser, which only delivers well-formed sequences.
std::string FromParser(const char* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        unsigned cp;
        std::size_t extra;
        if (lead < 0x80) {
            cp = lead;
            extra = 0;
        } else if (lead >= 0xF0) {
            cp = lead & 0x07;
            extra = 3;
        } else if (lead >= 0xE0) {
            cp = lead & 0x0F;
            extra = 2;
        } else {
            cp = lead & 0x1F;
            extra = 1;
        }
        ++i;
        for (; extra && i < length; --extra, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        out += ByteOfCodePoint(cp);
    }
    return out;
}

std::string FromParser(const char* text) {
    return FromParser(text, std::char_traits<char>::length(text));
}

// Markup, control characters and the Windows-1252 characters that
// ISO-8859-1 lacks.
std::string ToDocument(const std::string& text) {
    std::string escaped = EscapedXML(text);
    std::string out;
    out.reserve(escaped.size());
    for (const char c : escaped) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const unsigned cp = byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : 0;
        if (cp) {
            char reference[16];
            std::snprintf(reference, sizeof reference, "&#x%X;", cp);
            out += reference;
        } else {
            out += c;
        }
    }
    return out;
}

// Element content must not hold "]]>".
std::string TextToDocument(const std::string& text) {
    std::string out = ToDocument(text);
    CXML::ReplaceAll(out, "]]>", "]]&gt;");
    return out;
}

bool IsNameStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7;
}

// What the parser accepts as an element or attribute name: anything else
// would make the whole file unreadable.
bool IsWritableName(const std::string& name) {
    if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0]))) return false;
    for (const char c : name)
        if (!IsNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

void LogUnwritableName(const std::string& name) {
    ULog::LogUser(ULog::kLevelErr, "CXMLSimple",
                  "Not written: \"" + name + "\" is not a valid XML name");
}

std::string Join(const std::string& separator, const std::list<std::string>& strings) {
    std::string out;
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        if (it != strings.begin()) out += separator;
        out += *it;
    }
    return out;
}

bool IsBlankOnly(const std::string& text) {
    for (const char c : text)
        if (!IsBlank(static_cast<unsigned char>(c))) return false;
    return true;
}

bool HasSuffix(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether a piece of text is one white-space character that the parser
// decoded from a character reference. Plain white space takes at most two
// input bytes (one UTF-16 unit), a plain line end at most four (CR LF in
// UTF-16); the shortest reference, "&#9;", takes four.
bool IsWhiteSpaceReference(const std::string& piece, int inputBytes) {
    if (piece.size() != 1 || !IsBlank(static_cast<unsigned char>(piece[0]))) return false;
    return inputBytes > (piece[0] == '\n' ? 4 : 2);
}

std::string Tabs(std::size_t count) { return std::string(count, '\t'); }

// Removes the line end and indentation that the writer puts around the
// text of an element at the given depth: a line feed and depth tabs
// before, a line feed and the next tag's tabs after. Layout is plain white
// space: it is only looked for in the plain bytes at the text's head and
// tail (all of it when nothing in the text was escaped).
void RemoveLayout(std::string& text, std::size_t depth, bool beforeChild, std::size_t plainHead,
                  std::size_t plainTail) {
    const std::string before = "\n" + Tabs(depth);
    if (before.size() <= plainHead && HasPrefix(text, before)) text.erase(0, before.size());
    const std::string after = "\n" + Tabs(beforeChild ? depth : depth - 1);
    if (after.size() <= std::min(plainTail, text.size()) && HasSuffix(text, after))
        text.erase(text.size() - after.size());
}

std::string Repeated(const std::string& text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

// The text line of an element at the given depth. Escaped, the only plain
// white space left is blanks; those at the line's ends become references,
// so neither the reader nor an editor that trims lines takes them for layout.
std::string TextLine(const std::string& text, std::size_t depth, bool beforeChild) {
    // A line end and the children's indentation is what an indented element
    // holds before its first child: its layout, written as such.
    if (beforeChild && text == "\n" + Tabs(depth)) return std::string();
    // No reference stands for nothing: an empty section tells an empty text
    // from none.
    if (text.empty()) return "<![CDATA[]]>";
    const std::string line = TextToDocument(text);
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return Repeated("&#32;", line.size());
    const std::size_t last = line.find_last_not_of(' ');
    return Repeated("&#32;", first) + line.substr(first, last + 1 - first) +
           Repeated("&#32;", line.size() - last - 1);
}

class CWriter {
public:
    explicit CWriter(std::ostream& out) : out_(out) {}

    void Entry(const StringVector& names, const CXML::Attributes& attributes, bool beforeChild) {
        const std::string attributeText = AttributeText(attributes);
        std::size_t common = 0;
        while (common < names.size() && common < previous_.size() &&
               names[common] == previous_[common])
            ++common;
        if (names == previous_) {
            Line(previous_.size() - 1, "</" + ToDocument(names.back()) + ">");
            Line(previous_.size() - 1, "<" + ToDocument(names.back()) + attributeText + ">");
        } else {
            CloseTo(common);
            for (std::size_t i = common; i < names.size(); ++i) {
                previous_.push_back(names[i]);
                const bool last = i + 1 == names.size();
                Line(i, "<" + ToDocument(names[i]) + (last ? attributeText : "") + ">");
            }
        }
        const auto text = attributes.find(std::string());
        if (text != attributes.end())
            Line(names.size(), TextLine(text->second, names.size(), beforeChild));
    }

    void CloseTo(std::size_t depth) {
        while (previous_.size() > depth) {
            Line(previous_.size() - 1, "</" + ToDocument(previous_.back()) + ">");
            previous_.pop_back();
        }
    }

    void Line(std::size_t tabs, const std::string& content) {
        out_ << std::string(tabs, '\t') << content << std::endl;
    }

private:
    static std::string AttributeText(const CXML::Attributes& attributes) {
        std::string text;
        for (const auto& attribute : attributes) {
            if (attribute.first.empty()) continue;
            if (!IsWritableName(attribute.first)) {
                LogUnwritableName(attribute.first);
                continue;
            }
            text += " " + ToDocument(attribute.first) + "=\"" + ToDocument(attribute.second) + "\"";
        }
        return text;
    }

    std::ostream& out_;
    StringVector previous_;
};

struct WritableEntry {
    StringVector names;
    const CXML::Attributes* attributes;
};

bool IsParentOf(const StringVector& parent, const StringVector& names) {
    return names.size() > parent.size() && std::equal(parent.begin(), parent.end(), names.begin());
}

// The element names of a path, or nothing when one cannot be written.
bool WritableNames(const std::string& path, StringVector& names) {
    Split(path, "-", names);
    for (const std::string& name : names)
        if (!IsWritableName(name)) return false;
    return true;
}

}  // namespace

CXMLSimple::CXMLSimple() : current(entries.end()) {}

CXMLSimple::~CXMLSimple() = default;

void CXMLSimple::xinit() { CXML::xinit(kElements | kCharacterData | kCdataSections); }

void CXMLSimple::xinit(const std::string& encoding) {
    CXML::xinit(kElements | kCharacterData | kCdataSections, encoding);
}

CXMLSimple::Entries& CXMLSimple::GetEntries() { return entries; }

void CXMLSimple::StartElement(const char* name, const Attributes& attributes) {
    EndText(true);
    open.push_back(FromParser(name));
    Attributes converted;
    for (const auto& attribute : attributes)
        converted[FromParser(attribute.first.data(), attribute.first.size())] =
            FromParser(attribute.second.data(), attribute.second.size());
    current = entries.insert(Entries::value_type(Join("-", open), converted));
}

void CXMLSimple::EndElement(const char*) {
    EndText(false);
    if (!open.empty()) open.pop_back();
}

// The text of the current element is complete. The line end and indentation
// of the written form are taken off, so a written file reads back as the
// model it came from; plain white space alone is indentation, not text
// (every element written on two lines would otherwise gain one).
void CXMLSimple::EndText(bool beforeChild) {
    if (current == entries.end()) return;
    const auto text = current->second.find(std::string());
    if (text != current->second.end()) {
        const std::size_t size = text->second.size();
        RemoveLayout(text->second, open.size(), beforeChild, escaped.any ? escaped.begin : size,
                     escaped.any ? size - escaped.end : size);
        if (!escaped.any && IsBlankOnly(text->second)) current->second.erase(text);
    }
    current = entries.end();
    escaped = Escaped();
}

void CXMLSimple::CharacterData(const char* text, int length) {
    if (current == entries.end() || length <= 0) return;
    const std::string piece = FromParser(text, static_cast<std::size_t>(length));
    AddText(piece, inCdata || IsWhiteSpaceReference(piece, GetCurrentByteCount()));
}

void CXMLSimple::AddText(const std::string& piece, bool fromEscape) {
    std::string& text = current->second[std::string()];
    if (fromEscape) MarkEscaped(text.size(), text.size() + piece.size());
    text += piece;
}

void CXMLSimple::MarkEscaped(std::size_t begin, std::size_t end) {
    if (!escaped.any) escaped.begin = begin;
    escaped.any = true;
    escaped.end = end;
}

// A section is text even when empty: its element gets a text.
void CXMLSimple::StartCdataSection() {
    inCdata = true;
    if (current != entries.end()) AddText(std::string(), true);
}

void CXMLSimple::EndCdataSection() { inCdata = false; }

void CXMLSimple::EndDocument() {
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second.empty())
            it = entries.erase(it);
        else
            ++it;
    }
    current = entries.end();
}

void CXMLSimple::ReadFile(const std::string& path, Entries& out) {
    out.clear();
    CXMLSimple reader;
    reader.xinit();
    reader.ParseFile(path);
    out.swap(reader.GetEntries());
}

CXMLSimple::Entries CXMLSimple::Read(const std::string& path) {
    Entries document;
    ReadFile(path, document);
    return document;
}

CXMLSimple::Entries CXMLSimple::ReadBytes(const std::string& bytes) {
    CXMLSimple reader;
    reader.xinit();
    reader.Parse(bytes);
    Entries document;
    document.swap(reader.GetEntries());
    return document;
}

void CXMLSimple::Write(const Entries& document, std::ostream& out) {
    std::vector<WritableEntry> writable;
    for (const auto& entry : document) {
        WritableEntry e{{}, &entry.second};
        if (WritableNames(entry.first, e.names))
            writable.push_back(std::move(e));
        else
            LogUnwritableName(entry.first);
    }
    CWriter writer(out);
    writer.Line(0, kHeader);
    for (std::size_t i = 0; i < writable.size(); ++i) {
        const bool beforeChild =
            i + 1 < writable.size() && IsParentOf(writable[i].names, writable[i + 1].names);
        writer.Entry(writable[i].names, *writable[i].attributes, beforeChild);
    }
    writer.CloseTo(0);
}
