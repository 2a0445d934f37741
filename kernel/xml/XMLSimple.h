#pragma once

#include <cstddef>
#include <iosfwd>
#include <list>
#include <map>
#include <string>

#include "kernel/xml/XML.h"

// The document model of every XML file of the server: a multimap from an
// element's path (the names of the open elements from the root, joined with
// "-") to its attribute map. The element's text is kept in the same map
// under the empty name, byte for byte. Reading takes off only layout: the
// line end and indentation that the writer puts around a text, and text of
// plain white space alone (indentation between tags). White space written
// as a character reference or in a CDATA section is the text's own, so the
// writer writes the white space at a text's ends that way and every value
// reads back as it was. Entries of one path keep document order: look them
// up with equal_range (lower_bound for the first). Strings are the server's
// 8-bit text (Windows-1252).
class CXMLSimple : public CXML {
public:
    typedef std::multimap<std::string, CXML::Attributes> Entries;

    CXMLSimple();
    ~CXMLSimple() override;

    using CXML::xinit;
    // Elements, character data and CDATA sections.
    virtual void xinit();
    virtual void xinit(const std::string& encoding);
    virtual Entries& GetEntries();

    void StartElement(const char* name, const Attributes& attributes) override;
    void EndElement(const char* name) override;
    void CharacterData(const char* text, int length) override;
    void StartCdataSection() override;
    void EndCdataSection() override;
    // Drops the elements that had neither attributes nor text.
    void EndDocument() override;

    // out is emptied first and stays empty when the file cannot be opened
    // or parsed (the exception passes on).
    static void ReadFile(const std::string& path, Entries& out);
    static Entries Read(const std::string& path);
    // The document of a file's whole bytes held in memory.
    static Entries ReadBytes(const std::string& bytes);
    // Writes the document as an XML file; the stream's state is the
    // caller's to check.
    static void Write(const Entries& document, std::ostream& out);

private:
    // The bytes of the current text, first to last, that came from
    // character references or CDATA sections (possibly none, as in an empty
    // section): layout is only looked for outside them.
    struct Escaped {
        bool any = false;
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    void AddText(const std::string& piece, bool fromEscape);
    void MarkEscaped(std::size_t begin, std::size_t end);
    void EndText(bool beforeChild);

    Entries entries;
    Entries::iterator current;  // receives character data; entries.end() for none
    std::list<std::string> open;
    Escaped escaped;
    bool inCdata = false;
};
