// The XML document interface over libxml2.
//
// Files are read by the wrapper itself (no decompression, no URLs), their
// size checked before the parse and bounded during it, and parsed without
// network access, DTD loading, entity substitution or inclusions; a
// document that declares a document type is refused, so no entity can be
// defined. The parser's diagnostics go to the handlers of its own context,
// which drop them, never to a handler that the host set; the messages of
// libxml2's encoding and input layers, which have no context, are dropped
// by the calling thread's structured and generic handlers being replaced for
// the parse and put back. The parser is initialised once per process and
// never cleaned up, and no process-wide setting of libxml2 is changed: the
// runtime shares the library.
//
// An element holds a share of the parsed document, so it stays valid after
// its document object is gone or has loaded another file.
#pragma once

#include <memory>

#include "common/xmldom.h"

struct _xmlDoc;
struct _xmlNode;

namespace CCLumora {

class CLibxmlDomDocument final : public IXMLDomDocument {
public:
    WQRESULT Load(CWqString path) override;
    std::shared_ptr<IXMLDomElement> GetRootElement() override;

private:
    // Empty before the first Load and after a Load that found no document;
    // freed with xmlFreeDoc when the last share goes.
    std::shared_ptr<_xmlDoc> m_document;
};

class CLibxmlDomElement final : public IXMLDomElement {
public:
    // `node` belongs to `document`; null makes the null element.
    CLibxmlDomElement(std::shared_ptr<_xmlDoc> document, _xmlNode* node) noexcept
        : m_document(std::move(document)), m_node(node), m_isNull(node == nullptr)
    {
    }

    std::shared_ptr<IXMLDomElement> FirstChildElement() override;
    std::shared_ptr<IXMLDomElement> NextSiblingElement() override;
    bool IsNull() const override { return m_isNull; }
    CWqString GetName() override;
    CWqString GetAttribute(CWqString name) override;
    CWqString GetText() override;

private:
    // The element of the first element node from `node` on along the
    // sibling links.
    std::shared_ptr<IXMLDomElement> ElementFrom(_xmlNode* node) const;

    std::shared_ptr<_xmlDoc> m_document;
    _xmlNode* m_node;
    bool m_isNull;
};

}  // namespace CCLumora
