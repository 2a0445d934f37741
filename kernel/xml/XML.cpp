/*
 * Wraps an expat parser and turns its events into calls on a CXML object. xinit must come first:
 * it creates the parser, stores the object's address in it and installs the callbacks chosen by a
 * mask. The Parse forms and ParseFile all feed ParsePart, which hands the bytes to expat; expat
 * calls the static handlers, and these call the object's operations. Malformed input comes back
 * from ParsePart as a parse_error, while an exception from an operation called by a handler is
 * logged and goes no further. The escaping functions at the end need no parser.
 */
#include "kernel/xml/XML.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <expat.h>

#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/platform/FileServices.h"


namespace {

// Checks here are named after the class.
const char* const kPlace = "CXML";

// The largest part the library's signed length takes with room to spare.
constexpr std::size_t kPartLimit = 0x10000000;

// Runs one operation for a library callback: nothing it throws may cross
// the library, so it is logged and dropped there.
template <class Operation>
void Guarded(const std::string& where, const char* uncaughtMessage, Operation operation) {
    // An exception ends only this one operation. The callback then returns normally, so expat goes
    // on to the next event and the caller of ParsePart is not told.
    try {
        operation();
    } catch (const std::exception& e) {
        ULog::LogUser(ULog::kLevelDebug, where, e.what());
    } catch (...) {
        ULog::LogUser(ULog::kLevelDebug, where, uncaughtMessage);
    }
}

// The pointer is the one CreateParser gives to XML_SetUserData, a CXML* turned into void*; the
// cast back must name the same type.
CXML& Self(void* data) { return *static_cast<CXML*>(data); }

// CheckLevel receives the failure condition, hence the negation. The callers run this before they
// touch parser->handle, because there is no parser to point at until CreateParser has run.
void BareCheck(bool inited, const std::string& where, const char* message) {
    Check<std::logic_error>(CheckLevel(!inited), where, message);
}

}  // namespace

// The library's parser and the callbacks that hand its events to the
// object's operations.
class CXML::Parser {
public:
    // Owned by this object: null until CreateParser fills it, freed by the destructor.
    XML_Parser handle = nullptr;

    Parser() = default;
    // A copy would hold the same handle, and it would be freed twice.
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser() {
        if (handle) XML_ParserFree(handle);
    }

    void InstallHandlers(std::uint32_t mask);

private:
    // Expat takes plain function pointers with its own calling convention, so the handlers are
    // static and find their object through data.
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
};

// Code, line and column are read from the parser at once and kept as text, so the exception stays
// valid after the CXML object is gone. The object must still have its parser here, since each
// getter checks for it.
CXML::parse_error::parse_error(CXML& failed) {
    const std::string error = failed.GetErrorString();
    const int line = failed.GetCurrentLineNumber();
    const int column = failed.GetCurrentColumnNumber();
    char buffer[4096];
    // snprintf cuts a longer message to fit and still closes it with a zero.
    std::snprintf(buffer, sizeof buffer, "%s at line %d, column %d", error.c_str(), line, column);
    message = buffer;
}

CXML::parse_error::~parse_error() = default;

const char* CXML::parse_error::what() const noexcept { return message.c_str(); }

// Leaves the object without a parser; until xinit is called the getters and ParsePart fail their
// check.
CXML::CXML() : inited(false) {}

CXML::~CXML() {
    // An exception that left a destructor would end the program. The log call has its own try
    // because it may throw as well.
    try {
        parser.reset();
        inited = false;
    } catch (...) {
        try {
            ULog::LogUser(ULog::kLevelCrit, "CXML", "Serious problem in ~CXML(), please report");
        } catch (...) {
        }
    }
}

// With a null encoding expat works out the encoding from the document itself.
void CXML::xinit(std::uint32_t mask) { CreateParser(mask, nullptr); }

// The named encoding takes precedence over the one the document declares.
void CXML::xinit(std::uint32_t mask, const std::string& encoding) {
    CreateParser(mask, encoding.c_str());
}

void CXML::CreateParser(std::uint32_t mask, const char* encoding) {
    // A second xinit changes nothing: the mask and the encoding of the first call stay in force.
    if (inited) return;
    // Held in a local until the handle has been checked, so that a failure thrown there leaves the
    // object as it was and releases the new Parser.
    auto created = std::make_unique<Parser>();
    created->handle = XML_ParserCreate(encoding);
    Check<std::runtime_error>(CheckLevel(created->handle == nullptr), QUOR_WHERE_AS(kPlace),
                              kNilValueNotExpected);
    parser = std::move(created);
    inited = true;
    // Expat keeps this address for the callbacks, so the object must stay at the same place in
    // memory for as long as the parser lives. It has to be set before the first part is parsed.
    XML_SetUserData(parser->handle, this);
    parser->InstallHandlers(mask);
}

// Installs a callback for each chosen kind of event. A kind left out has no handler, and expat
// passes its text to the default handler if there is one, or else skips it.
void CXML::Parser::InstallHandlers(std::uint32_t mask) {
    if (mask & kElements)
        XML_SetElementHandler(handle, XML_StartElementHandler, XML_EndElementHandler);
    if (mask & kCharacterData) XML_SetCharacterDataHandler(handle, XML_CharacterDataHandler);
    if (mask & kProcessingInstructions)
        XML_SetProcessingInstructionHandler(handle, XML_ProcessingInstructionHandler);
    if (mask & kComments) XML_SetCommentHandler(handle, XML_CommentHandler);
    if (mask & kCdataSections)
        XML_SetCdataSectionHandler(handle, XML_StartCdataSectionHandlerProc,
                                   XML_EndCdataSectionHandler);
    if (mask & kDefault) XML_SetDefaultHandler(handle, XML_DefaultHandlerProc);
    // Both calls fill the same slot in expat, so with both bits set this later one decides. They
    // differ in internal entities: this form leaves them expanded, while the plain one stops the
    // expansion and reports the reference itself.
    if (mask & kDefaultExpand) XML_SetDefaultHandlerExpand(handle, XML_DefaultHandlerProc);
    if (mask & kDoctypeDecl)
        XML_SetDoctypeDeclHandler(handle, XML_StartDoctypeDeclHandler, XML_EndDoctypeDeclHandler);
    if (mask & kUnparsedEntityDecl)
        XML_SetUnparsedEntityDeclHandler(handle, XML_UnparsedEntityDeclHandler);
    if (mask & kNotationDecl) XML_SetNotationDeclHandler(handle, XML_NotationDeclHandler);
    // Both bits are needed; one alone installs neither handler.
    if ((mask & kNamespaceDeclStart) && (mask & kNamespaceDeclEnd))
        XML_SetNamespaceDeclHandler(handle, XML_StartNamespaceDeclHandler,
                                    XML_EndNamespaceDeclHandler);
    if (mask & kNotStandalone) XML_SetNotStandaloneHandler(handle, XML_NotStandaloneHandler);
}

// The code describes the latest failure in the parser, and is XML_ERROR_NONE while there has been
// none.
int CXML::GetErrorCode() {
    BareCheck(inited, QUOR_WHERE_AS(kPlace), "GetErrorCode() called on a bare parser");
    return XML_GetErrorCode(parser->handle);
}

// Expat counts lines from 1. After a failed ParsePart this is the line where the error was found,
// which is how parse_error uses it.
int CXML::GetCurrentLineNumber() {
    BareCheck(inited, QUOR_WHERE_AS(kPlace), "GetCurrentLineNumber() called on a bare parser");
    return static_cast<int>(XML_GetCurrentLineNumber(parser->handle));
}

int CXML::GetCurrentColumnNumber() {
    BareCheck(inited, QUOR_WHERE_AS(kPlace), "XML_GetCurrentColumnNumber() called on a bare parser");
    return static_cast<int>(XML_GetCurrentColumnNumber(parser->handle));
}

// Counted from the start of the input over the parts parsed so far, not from the start of the
// latest part.
long CXML::GetCurrentByteIndex() {
    BareCheck(inited, QUOR_WHERE_AS(kPlace), "GetCurrentByteIndex() called on a bare parser");
    return static_cast<long>(XML_GetCurrentByteIndex(parser->handle));
}

int CXML::GetCurrentByteCount() {
    BareCheck(inited, QUOR_WHERE_AS(kPlace), "GetCurrentByteCount() called on a bare parser");
    return XML_GetCurrentByteCount(parser->handle);
}

std::string CXML::GetErrorString() {
    BareCheck(inited, QUOR_WHERE_AS(kPlace), "GetErrorString() called on a bare parser");
    // XML_ErrorString returns null for a code without a text, such as XML_ERROR_NONE, and a
    // std::string must not be built from null.
    const XML_LChar* text = XML_ErrorString(static_cast<XML_Error>(GetErrorCode()));
    return text ? text : "";
}

// Takes a whole document at once: the single part is also the final one, so a second document
// cannot follow on the same parser.
void CXML::Parse(const std::string& data) {
    BareCheck(inited, QUOR_WHERE_AS(kPlace), "ParsePart() called on a bare parser");
    ParsePart(data, true);
}

void CXML::Parse(std::istream& in) {
    bool passed = false;
    std::string line;
    while (!in.fail()) {
        // A read that fails at the end of the input leaves the line as it was.
        line.clear();
        std::getline(in, line);
        // Tests fail and not eof: a last line without a line feed sets only eof, and the next read
        // then fails. For "<a/>" the parts are "<a/>\n" and a final "\n", which is mere white
        // space after the root element.
        const bool last = in.fail();
        // getline drops the line feed; putting it back keeps the text and expat's line numbers
        // right.
        line += '\n';
        ParsePart(line, last);
        passed = true;
    }
    // A stream that had already failed on entry never runs the loop. The empty final part makes
    // expat report a document without a root element instead of letting the call pass as a
    // success.
    if (!passed) Parse(std::string());
}

void CXML::ParseFile(const std::string& path) {
    // ConvertPath works on a copy, so the message below shows the path as the caller gave it.
    std::string native = path;
    UKernel::ConvertPath(native);
    // Binary mode hands over the line ends untouched; expat does its own conversion of them.
    std::ifstream in(native.c_str(), std::ios::in | std::ios::binary);
    Check<std::runtime_error>(CheckLevel(!in.is_open()), QUOR_WHERE_AS(kPlace), "Couldn't open " + path);
    Parse(in);
}

// The way into expat shared by the other parse calls. A document may come in any number of parts,
// cut at any byte, with isFinal true on the last one; expat refuses more input after that.
void CXML::ParsePart(const std::string& data, bool isFinal) {
    BareCheck(inited, QUOR_WHERE_AS(kPlace), "ParsePart() called on a bare parser");
    // Sizes from kPartLimit up are refused, so the cast to int below loses nothing.
    Check<std::logic_error>(CheckLevel(data.size() >= kPartLimit), QUOR_WHERE_AS(kPlace),
                            "CXML::ParsePart() called with data too big");
    // Thrown after XML_Parse has returned, so it crosses no expat frame, and while the parser
    // still holds the position that parse_error reads.
    if (XML_Parse(parser->handle, data.data(), static_cast<int>(data.size()), isFinal ? 1 : 0) ==
        XML_STATUS_ERROR)
        throw parse_error(*this);
    // Reached only when the final part has parsed without error. It is called directly and not
    // through Guarded, so an exception from EndDocument does reach the caller.
    if (isFinal) EndDocument();
}

// These empty versions let events pass unnoticed, so a mask may choose more kinds than a derived
// class handles.
void CXML::StartElement(const char*, const Attributes&) {}
void CXML::EndElement(const char*) {}
// One run of text may arrive in several calls, as it does when a stream is parsed line by line, so
// an operation that wants the whole must collect the pieces until the next other event.
void CXML::CharacterData(const char*, int) {}
void CXML::ProcessingInstruction(const char*, const char*) {}
void CXML::Comment(const char*) {}
void CXML::StartCdataSection() {}
void CXML::EndCdataSection() {}
void CXML::Default(const char*, int) {}
// Expat passes null for a system or public identifier that the declaration does not have.
void CXML::StartDoctypeDecl(const char*, const char*, const char*, int) {}
void CXML::EndDoctypeDecl() {}
void CXML::UnparsedEntityDecl(const char*, const char*, const char*, const char*, const char*) {}
void CXML::NotationDecl(const char*, const char*, const char*, const char*) {}
void CXML::StartNamespaceDecl(const char*, const char*) {}
void CXML::EndNamespaceDecl(const char*) {}
// Zero tells expat to stop with an error when a document is not standalone; with kNotStandalone in
// the mask, parsing such a document needs a version that returns nonzero.
int CXML::NotStandalone() { return 0; }
void CXML::EndDocument() {}

void XMLCALL CXML::Parser::XML_StartElementHandler(void* data, const XML_Char* name,
                                           const XML_Char** atts) {
    Guarded(QUOR_WHERE_AS(kPlace),
            "An uncaught exception has been thrown from CXML::XML_StartElementHandler()", [&] {
                // Built inside the guarded operation, so a failed allocation is caught too. It
                // lasts only for this call: an operation must copy what it wants to keep.
                Attributes attributes;
                // Expat passes names and values in turn, closed by a null: {"id", "7", null} gives
                // one entry.
                for (const XML_Char** a = atts; a && a[0] && a[1]; a += 2) attributes[a[0]] = a[1];
                Self(data).StartElement(name, attributes);
            });
}

// The name belongs to expat and is valid only during the call.
void XMLCALL CXML::Parser::XML_EndElementHandler(void* data, const XML_Char* name) {
    Guarded(QUOR_WHERE_AS(kPlace), "An uncaught exception has been thrown from CXML::XML_EndElementHandler()",
            [&] { Self(data).EndElement(name); });
}

// The text has no closing zero; length alone says where it ends.
void XMLCALL CXML::Parser::XML_CharacterDataHandler(void* data, const XML_Char* text, int length) {
    Guarded(QUOR_WHERE_AS(kPlace),
            "An uncaught exception has been thrown from CXML::XML_CharacterDataHandler()",
            [&] { Self(data).CharacterData(text, length); });
}

// The target is the first word after "<?", and pidata is the rest, without the blanks between
// them.
void XMLCALL CXML::Parser::XML_ProcessingInstructionHandler(void* data, const XML_Char* target,
                                                    const XML_Char* pidata) {
    Guarded(QUOR_WHERE_AS(kPlace),
            "An uncaught exception has been thrown from CXML::XML_ProcessingInstructionHandler()",
            [&] { Self(data).ProcessingInstruction(target, pidata); });
}

void XMLCALL CXML::Parser::XML_CommentHandler(void* data, const XML_Char* comment) {
    Guarded(QUOR_WHERE_AS(kPlace), "An uncaught exception has been thrown from CXML::XML_CommentHandler()",
            [&] { Self(data).Comment(comment); });
}

// The text of the section itself arrives through the character data handler, between this event
// and the closing one.
void XMLCALL CXML::Parser::XML_StartCdataSectionHandlerProc(void* data) {
    Guarded(QUOR_WHERE_AS(kPlace),
            "An uncaught exception has been thrown from CXML::XML_StartCdataSectionHandlerProc()",
            [&] { Self(data).StartCdataSection(); });
}

void XMLCALL CXML::Parser::XML_EndCdataSectionHandler(void* data) {
    Guarded(QUOR_WHERE_AS(kPlace),
            "An uncaught exception has been thrown from CXML::XML_EndCdataSectionHandler()",
            [&] { Self(data).EndCdataSection(); });
}

// Serves both kDefault and kDefaultExpand. As with character data, the text is counted and not
// closed by a zero.
void XMLCALL CXML::Parser::XML_DefaultHandlerProc(void* data, const XML_Char* text, int length) {
    Guarded(QUOR_WHERE_AS(kPlace), "An uncaught exception has been thrown from CXML::XML_DefaultHandlerProc()",
            [&] { Self(data).Default(text, length); });
}

void XMLCALL CXML::Parser::XML_StartDoctypeDeclHandler(void* data, const XML_Char* doctypeName,
                                               const XML_Char* sysid, const XML_Char* pubid,
                                               int hasInternalSubset) {
    Guarded(QUOR_WHERE_AS(kPlace),
            "An uncaught exception has been thrown from CXML::XML_StartDoctypeDeclHandler()",
            [&] { Self(data).StartDoctypeDecl(doctypeName, sysid, pubid, hasInternalSubset); });
}

void XMLCALL CXML::Parser::XML_EndDoctypeDeclHandler(void* data) {
    Guarded(QUOR_WHERE_AS(kPlace),
            "An uncaught exception has been thrown from CXML::XML_EndDoctypeDeclHandler()",
            [&] { Self(data).EndDoctypeDecl(); });
}

// The base is null unless one was set on the parser, and the public identifier is null when not
// declared.
void XMLCALL CXML::Parser::XML_UnparsedEntityDeclHandler(void* data, const XML_Char* entityName,
                                                 const XML_Char* base, const XML_Char* systemId,
                                                 const XML_Char* publicId,
                                                 const XML_Char* notationName) {
    Guarded(QUOR_WHERE_AS(kPlace),
            "An uncaught exception has been thrown from CXML::XML_UnparsedEntityDeclHandler()",
            [&] {
                Self(data).UnparsedEntityDecl(entityName, base, systemId, publicId, notationName);
            });
}

void XMLCALL CXML::Parser::XML_NotationDeclHandler(void* data, const XML_Char* notationName,
                                           const XML_Char* base, const XML_Char* systemId,
                                           const XML_Char* publicId) {
    Guarded(QUOR_WHERE_AS(kPlace),
            "An uncaught exception has been thrown from CXML::XML_NotationDeclHandler()",
            [&] { Self(data).NotationDecl(notationName, base, systemId, publicId); });
}

void XMLCALL CXML::Parser::XML_StartNamespaceDeclHandler(void* data, const XML_Char* prefix,
                                                 const XML_Char* uri) {
    Guarded(QUOR_WHERE_AS(kPlace),
            "An uncaught exception has been thrown from CXML::XML_StartNamespaceDeclHandler()",
            [&] { Self(data).StartNamespaceDecl(prefix, uri); });
}

void XMLCALL CXML::Parser::XML_EndNamespaceDeclHandler(void* data, const XML_Char* prefix) {
    Guarded(QUOR_WHERE_AS(kPlace),
            "An uncaught exception has been thrown from CXML::XML_EndNamespaceDeclHandler()",
            [&] { Self(data).EndNamespaceDecl(prefix); });
}

int XMLCALL CXML::Parser::XML_NotStandaloneHandler(void* data) {
    // Stays 0 when the operation throws, so expat then stops as if the operation had refused the
    // document.
    int result = 0;
    Guarded(QUOR_WHERE_AS(kPlace),
            "An uncaught exception has been thrown from CXML::XML_NotStandaloneHandler()",
            [&] { result = Self(data).NotStandalone(); });
    return result;
}

void CXML::ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // An empty string is found at every position, so the loop would never end.
    if (from.empty()) return;
    std::size_t p = text.find(from);
    while (p != std::string::npos) {
        text.replace(p, from.size(), to);
        // Continues behind the inserted text, which may contain from itself: "a&b" becomes
        // "a&amp;b" and the search goes on at offset 6. Searching from p again would find the same
        // "&" for ever.
        p = text.find(from, p + to.size());
    }
}

// Escapes in place. Apostrophes are left alone, so an attribute value escaped here must stand in
// double quotes.
void EscapeXML(std::string& text) {
    // Has to come first: run after the others, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    CXML::ReplaceAll(text, "&", "&amp;");
    CXML::ReplaceAll(text, "\"", "&quot;");
    CXML::ReplaceAll(text, "<", "&lt;");
    // A parser turns raw tab, line feed and carriage return in a value into
    // blanks or line feeds: references keep them.
    CXML::ReplaceAll(text, "\t", "&#9;");
    CXML::ReplaceAll(text, "\n", "&#10;");
    CXML::ReplaceAll(text, "\r", "&#13;");
    // XML 1.0 has no form, not even a reference, for the other C0 control
    // characters: they travel as the private-use characters U+E000 + code,
    // which the document reader turns back into the control characters.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, because a plain char may be negative from 0x80 up, and the bytes of UTF-8
        // characters would then pass for control characters.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            char reference[16];
            // Byte 0x1B gives "&#xE01B;". The ampersand pass is already over, so this "&" stays as
            // written.
            std::snprintf(reference, sizeof reference, "&#x%X;", 0xE000u + byte);
            out += reference;
        } else {
            out += c;
        }
    }
    text.swap(out);
}

// For callers that must keep the original text: only the copy is escaped.
std::string EscapedXML(const std::string& text) {
    std::string copy = text;
    EscapeXML(copy);
    return copy;
}
