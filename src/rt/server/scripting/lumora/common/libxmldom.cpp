#include "common/libxmldom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <mutex>
#include <string>
#include <utility>

namespace CCLumora {

namespace {

// No network, no DTD loading, no entity substitution, no inclusions, no
// lifted limits, and nothing on standard error.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void InitParserOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// For the life of the object, the messages that libxml2 raises without a
// parser context (its encoding and input layers) go nowhere on the calling
// thread; the thread's own handler is put back afterwards.
class QuietParse {
public:
    QuietParse() noexcept : m_handler(xmlGenericError), m_context(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, &Ignore);
    }
    ~QuietParse() { xmlSetGenericErrorFunc(m_context, m_handler); }
    QuietParse(const QuietParse&) = delete;
    QuietParse& operator=(const QuietParse&) = delete;

private:
    static void Ignore(void*, const char*, ...) {}

    xmlGenericErrorFunc m_handler;
    void* m_context;
};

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
        {
            const QuietParse quiet;
            parsed = xmlReadFile(file.c_str(), nullptr, kParseOptions);
        }
        std::shared_ptr<_xmlDoc> document(parsed, [](xmlDoc* doc) {
            if (doc != nullptr) {
                xmlFreeDoc(doc);
            }
        });
        m_document = std::move(document);
        return m_document ? WQ_S_OK : WQ_E_NOTFOUND;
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
