// A small read-only document-object interface for XML files: a document
// gives its root element, an element walks its element children and
// siblings and reads its name, attributes and text.
//
// Documents and elements are plain objects held by shared ownership; they
// have no reference count of their own. A document and its elements are
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/wqstring.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

class IXMLDomElement;

// The largest file that a document reads: 16 MiB.
inline constexpr uint64_t kMaxXmlDocumentBytes = uint64_t{16} << 20;

class IXMLDomDocument {
public:
    // Parses the file at `path`: 0 when a document was read, WQ_E_NOTFOUND
    // when the file is missing, unreadable, not well-formed or declares a
    // document type, WQ_E_NOTSUPPORTED when it holds more than
    // kMaxXmlDocumentBytes (the document is then empty), WQ_E_FAIL when the
    // load itself failed (the document held before stays).
    virtual WQRESULT Load(CWqString path) = 0;
    // The root element; the null element when there is no document or root.
    virtual std::shared_ptr<IXMLDomElement> GetRootElement() = 0;
    virtual ~IXMLDomDocument() = default;
};

// An element, or the null element that stands for "no such element": its
// navigation gives null elements again and its texts are null strings.
class IXMLDomElement {
public:
    // The first child that is an element, or the null element.
    virtual std::shared_ptr<IXMLDomElement> FirstChildElement() = 0;
    // The next sibling that is an element, or the null element.
    virtual std::shared_ptr<IXMLDomElement> NextSiblingElement() = 0;
    virtual bool IsNull() const = 0;
    // The element's name; null on the null element.
    virtual CWqString GetName() = 0;
    // The value of the attribute `name`; "" when the element has none; null
    // when the value is no valid UTF-8 or on the null element.
    virtual CWqString GetAttribute(CWqString name) = 0;
    // The text content of the element and everything below it; null on the
    // null element or without content.
    virtual CWqString GetText() = 0;
    virtual ~IXMLDomElement() = default;
};

}  // namespace CCLumora
