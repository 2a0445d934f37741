#pragma once

#include <cstdint>
#include <exception>
#include <istream>
#include <map>
#include <string>

#include <expat.h>

// One Expat parser behind virtual operations, one per kind of library
// event. A subclass overrides what it needs and picks with the handler mask
// which callbacks are installed. One object parses one document; it is
// never copied. Names and texts reach the operations in UTF-8, as the
// library delivers them.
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

    virtual XML_Error GetErrorCode();
    virtual int GetCurrentLineNumber();
    virtual int GetCurrentColumnNumber();
    virtual long GetCurrentByteIndex();
    virtual std::string GetErrorString();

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
    void CreateParser(std::uint32_t mask, const char* encoding);
    void InstallHandlers(std::uint32_t mask);

    static void XMLCALL XML_StartElementHandler(void* data, const XML_Char* name,
                                                const XML_Char** atts);
    static void XMLCALL XML_EndElementHandler(void* data, const XML_Char* name);
    static void XMLCALL XML_CharacterDataHandler(void* data, const XML_Char* text, int length);
    static void XMLCALL XML_ProcessingInstructionHandler(void* data, const XML_Char* target,
                                                         const XML_Char* pidata);
    static void XMLCALL XML_CommentHandler(void* data, const XML_Char* comment);
    static void XMLCALL XML_StartCdataSectionHandlerProc(void* data);
    static void XMLCALL XML_EndCdataSectionHandler(void* data);
    static void XMLCALL XML_DefaultHandlerProc(void* data, const XML_Char* text, int length);
    static void XMLCALL XML_StartDoctypeDeclHandler(void* data, const XML_Char* doctypeName,
                                                    const XML_Char* sysid, const XML_Char* pubid,
                                                    int hasInternalSubset);
    static void XMLCALL XML_EndDoctypeDeclHandler(void* data);
    static void XMLCALL XML_UnparsedEntityDeclHandler(void* data, const XML_Char* entityName,
                                                      const XML_Char* base,
                                                      const XML_Char* systemId,
                                                      const XML_Char* publicId,
                                                      const XML_Char* notationName);
    static void XMLCALL XML_NotationDeclHandler(void* data, const XML_Char* notationName,
                                                const XML_Char* base, const XML_Char* systemId,
                                                const XML_Char* publicId);
    static void XMLCALL XML_StartNamespaceDeclHandler(void* data, const XML_Char* prefix,
                                                      const XML_Char* uri);
    static void XMLCALL XML_EndNamespaceDeclHandler(void* data, const XML_Char* prefix);
    static int XMLCALL XML_NotStandaloneHandler(void* data);

    bool inited;
    XML_Parser parser;
};

// In place, for an attribute value in double quotes or for element content:
// the markup characters and every control character become references, so
// what is written reads back as it was. Bytes from 0x80 up stay.
void EscapeXML(std::string& text);
std::string EscapedXML(const std::string& text);
