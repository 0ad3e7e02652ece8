#include "common/libxmldom.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace CCLumora {

namespace {

// No network, no DTD loading, no entity substitution, no inclusions and no
// lifted limits.
constexpr int kParseOptions = XML_PARSE_NONET;

void InitParserOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

void IgnoreMessage(void*, const char*, ...) {}
void IgnoreDiagnostic(void*, xmlErrorPtr) {}

// For the life of the object, the messages that libxml2 raises without a
// parser context (its encoding and input layers) go nowhere on the calling
// thread; the thread's own handlers are put back afterwards. The parser's
// own diagnostics go to the handlers of its context (ParseFile).
class QuietParse {
public:
    QuietParse() noexcept
        : m_generic(xmlGenericError),
          m_genericContext(xmlGenericErrorContext),
          m_structured(xmlStructuredError),
          m_structuredContext(xmlStructuredErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, &IgnoreMessage);
        xmlSetStructuredErrorFunc(nullptr, &IgnoreDiagnostic);
    }
    ~QuietParse()
    {
        xmlSetStructuredErrorFunc(m_structuredContext, m_structured);
        xmlSetGenericErrorFunc(m_genericContext, m_generic);
    }
    QuietParse(const QuietParse&) = delete;
    QuietParse& operator=(const QuietParse&) = delete;

private:
    xmlGenericErrorFunc m_generic;
    void* m_genericContext;
    xmlStructuredErrorFunc m_structured;
    void* m_structuredContext;
};

// A file descriptor, closed with the object.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const noexcept { return m_fd; }

private:
    int m_fd;
};

// The parser's input: the file's bytes, at most kMaxXmlDocumentBytes of
// them (a file that grows after its size was checked is still bounded).
struct BoundedInput {
    int fd;
    uint64_t left;
    bool tooLarge;
};

int ReadBounded(void* context, char* buffer, int length)
{
    auto* const input = static_cast<BoundedInput*>(context);
    ssize_t got = 0;
    do {
        got = ::read(input->fd, buffer, static_cast<size_t>(length));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return -1;
    }
    if (static_cast<uint64_t>(got) > input->left) {
        input->tooLarge = true;
        return -1;
    }
    input->left -= static_cast<uint64_t>(got);
    return static_cast<int>(got);
}

// A document type declaration ends the parse: the document is refused, so
// that no entity can be defined (attribute values would expand it).
void OnDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* const parser = static_cast<xmlParserCtxtPtr>(context);
    *static_cast<bool*>(parser->_private) = true;
    xmlStopParser(parser);
}

// Parses the file at `file` into *document: 0; WQ_E_NOTFOUND when it cannot
// be read, is not well-formed or declares a document type;
// WQ_E_NOTSUPPORTED when it is too large; WQ_E_OUTOFMEMORY when no parser
// could be made. *document is null on every failure.
WQRESULT ParseFile(const std::string& file, xmlDoc** document)
{
    *document = nullptr;
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0) {
        return WQ_E_NOTFOUND;
    }
    if (S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) > kMaxXmlDocumentBytes) {
        return WQ_E_NOTSUPPORTED;
    }
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (parser == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    // The context's own handler block: its diagnostics stay in it, and a
    // document type declaration stops it.
    bool documentType = false;
    parser->_private = &documentType;
    parser->sax->internalSubset = &OnDocumentType;
    parser->sax->serror = &IgnoreDiagnostic;
    parser->sax->warning = &IgnoreMessage;
    parser->sax->error = &IgnoreMessage;
    parser->sax->fatalError = &IgnoreMessage;
    BoundedInput input{fd.Get(), kMaxXmlDocumentBytes, false};
    xmlDoc* parsed = nullptr;
    {
        const QuietParse quiet;
        parsed = xmlCtxtReadIO(parser, &ReadBounded, nullptr, &input, file.c_str(), nullptr,
                               kParseOptions);
    }
    xmlFreeParserCtxt(parser);
    if (parsed != nullptr && !documentType && !input.tooLarge) {
        *document = parsed;
        return WQ_S_OK;
    }
    if (parsed != nullptr) {
        xmlFreeDoc(parsed);
    }
    return input.tooLarge ? WQ_E_NOTSUPPORTED : WQ_E_NOTFOUND;
}

// A framework string of libxml2's UTF-8 text; null for a null text or one
// that does not convert.
CWqString StringOf(const xmlChar* text)
{
    CWqString result;
    if (text == nullptr) {
        return result;
    }
    WQSTR converted = nullptr;
    if (WqCreateWQSTRfromUTF8(reinterpret_cast<const char*>(text), 0xFFFFFFFFu, &converted) ==
        WQ_S_OK) {
        result.Attach(converted);
    }
    return result;
}

// Frees a text that libxml2 handed to the caller.
struct XmlTextDeleter {
    void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlTextDeleter>;

}  // namespace

WQRESULT CLibxmlDomDocument::Load(CWqString path)
{
    try {
        InitParserOnce();
        const std::string file = ToUtf8(path);
        xmlDoc* parsed = nullptr;
        const WQRESULT read = ParseFile(file, &parsed);
        if (read == WQ_E_OUTOFMEMORY) {
            return WQ_E_FAIL;
        }
        // Frees `parsed` itself when it cannot be held.
        std::shared_ptr<_xmlDoc> document(parsed, [](xmlDoc* doc) {
            if (doc != nullptr) {
                xmlFreeDoc(doc);
            }
        });
        m_document = std::move(document);
        return read;
    } catch (...) {
        return WQ_E_FAIL;
    }
}

std::shared_ptr<IXMLDomElement> CLibxmlDomDocument::GetRootElement()
{
    xmlNode* root = m_document ? xmlDocGetRootElement(m_document.get()) : nullptr;
    return std::make_shared<CLibxmlDomElement>(m_document, root);
}

std::shared_ptr<IXMLDomElement> CLibxmlDomElement::ElementFrom(_xmlNode* node) const
{
    while (node != nullptr && node->type != XML_ELEMENT_NODE) {
        node = node->next;
    }
    return std::make_shared<CLibxmlDomElement>(node != nullptr ? m_document : nullptr, node);
}

std::shared_ptr<IXMLDomElement> CLibxmlDomElement::FirstChildElement()
{
    return ElementFrom(m_node != nullptr ? m_node->children : nullptr);
}

std::shared_ptr<IXMLDomElement> CLibxmlDomElement::NextSiblingElement()
{
    return ElementFrom(m_node != nullptr ? m_node->next : nullptr);
}

CWqString CLibxmlDomElement::GetName()
{
    return m_node != nullptr ? StringOf(m_node->name) : CWqString();
}

CWqString CLibxmlDomElement::GetAttribute(CWqString name)
{
    if (m_node == nullptr) {
        return CWqString();
    }
    const std::string key = ToUtf8(name);
    const XmlText value(xmlGetProp(m_node, reinterpret_cast<const xmlChar*>(key.c_str())));
    return StringOf(value ? value.get() : reinterpret_cast<const xmlChar*>(""));
}

CWqString CLibxmlDomElement::GetText()
{
    if (m_node == nullptr) {
        return CWqString();
    }
    const XmlText content(xmlNodeGetContent(m_node));
    return StringOf(content.get());
}

}  // namespace CCLumora
