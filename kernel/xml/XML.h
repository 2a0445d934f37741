#pragma once

#include <cstdint>
#include <exception>
#include <istream>
#include <map>
#include <memory>
#include <string>

// One Expat parser behind virtual operations, one per kind of library
// event. A subclass overrides what it needs and picks with the handler mask
// which callbacks are installed. One object parses one document; it is
// never copied. Names and texts reach the operations in UTF-8, as the
// library delivers them. The library itself stays inside XML.cpp.
class CXML {
public:
    typedef std::map<std::string, std::string> Attributes;

    // Thrown for every error the library reports; not a runtime_error.
    class parse_error : public std::exception {
    public:
        explicit parse_error(CXML& failed);
        ~parse_error() override;
        const char* what() const noexcept override;

    private:
        std::string message;
    };

    // Handler mask bits.
    enum : std::uint32_t {
        kElements = 0x0001,
        kCharacterData = 0x0002,
        kProcessingInstructions = 0x0004,
        kComments = 0x0008,
        kCdataSections = 0x0010,
        kDefault = 0x0020,
        kDefaultExpand = 0x0040,
        kDoctypeDecl = 0x0080,
        kUnparsedEntityDecl = 0x0100,
        kNotationDecl = 0x0800,
        kNamespaceDeclStart = 0x1000,
        kNamespaceDeclEnd = 0x4000,
        kNotStandalone = 0x8000,
    };

    CXML();
    CXML(const CXML&) = delete;
    CXML& operator=(const CXML&) = delete;
    virtual ~CXML();

    // A second call does nothing: the first mask and encoding stay.
    virtual void xinit(std::uint32_t mask);
    virtual void xinit(std::uint32_t mask, const std::string& encoding);

    // The library's error code (its enum XML_Error).
    virtual int GetErrorCode();
    virtual int GetCurrentLineNumber();
    virtual int GetCurrentColumnNumber();
    virtual long GetCurrentByteIndex();
    virtual std::string GetErrorString();
    // Input bytes of the event being reported: a character reference takes
    // more bytes than the character it stands for. 0 inside an entity.
    int GetCurrentByteCount();

    virtual void Parse(const std::string& data);
    // Line by line: only one line is held at a time.
    virtual void Parse(std::istream& in);
    virtual void ParseFile(const std::string& path);
    virtual void ParsePart(const std::string& data, bool isFinal);

    virtual void StartElement(const char* name, const Attributes& attributes);
    virtual void EndElement(const char* name);
    virtual void CharacterData(const char* text, int length);
    virtual void ProcessingInstruction(const char* target, const char* data);
    virtual void Comment(const char* data);
    virtual void StartCdataSection();
    virtual void EndCdataSection();
    virtual void Default(const char* text, int length);
    virtual void StartDoctypeDecl(const char* doctypeName, const char* systemId,
                                  const char* publicId, int hasInternalSubset);
    virtual void EndDoctypeDecl();
    virtual void UnparsedEntityDecl(const char* entityName, const char* base,
                                    const char* systemId, const char* publicId,
                                    const char* notationName);
    virtual void NotationDecl(const char* notationName, const char* base, const char* systemId,
                              const char* publicId);
    virtual void StartNamespaceDecl(const char* prefix, const char* uri);
    virtual void EndNamespaceDecl(const char* prefix);
    virtual int NotStandalone();
    // Called once the library has accepted the final part.
    virtual void EndDocument();

    // Every occurrence of from by to, left to right; the inserted text is not
    // searched again. An empty from changes nothing.
    static void ReplaceAll(std::string& text, const std::string& from, const std::string& to);

private:
    class Parser;

    void CreateParser(std::uint32_t mask, const char* encoding);

    bool inited;
    std::unique_ptr<Parser> parser;
};

// In place, for an attribute value in double quotes or for element content:
// the markup characters and every control character become references, so
// what is written reads back as it was. Bytes from 0x80 up stay.
void EscapeXML(std::string& text);
std::string EscapedXML(const std::string& text);
