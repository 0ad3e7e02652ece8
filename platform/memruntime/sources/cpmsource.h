// The plant-model source of the in-memory runtime (HmiGfx::ICpmSource).
//
// Every request is checked when it is made: a null reply gives
// WQ_E_POINTER, an argument of the wrong kind WQ_E_INVALIDARG, and no answer
// follows a negative result. Problems of single rows go into the rows'
// result codes; the status of a normal answer is 0 (type 8). Reserved slots
// answer WQ_E_NOTIMPL.
//
// Lists: an array of variants (0x2030), of references (0x2033), of strings
// (0x2032) or of structured references (0x2034), or one such value alone. An
// element names an item by reference (51), by structured reference (52: its
// reference when set, else its name) or by text (50) in the name forms of
// plant/lookup.h ("Plant1::Tank1", "Plant1.Production::North/Tank1",
// "Tank1.Level", "1.10.2.1.0.0", ...).
//
// Read(nodeRefs) -> status, refs 0x2033, values 0x2030, qualities 0x2008,
//     time stamps 0x200D, results 0x2008; one row per element. A property
//     gives its reference, value, quality and time stamp, result 0; a
//     property with a read error (plant file "error", SetPropertyError)
//     gives an empty value, quality 0 and that error. Anything else gives
//     the element's own reference (all zero when it has none), an empty
//     value, quality 0, time 0 and WQ_E_NOTFOUND.
// Write(nodeRefs, values) -> status, refs 0x2033, results 0x2008. Both
//     lists must have the same length. The plant changes when the request is
//     made: the value (converted to the property's type) is stored with
//     quality 0xC0 and the current time. Row results: 0, WQ_E_NOTFOUND (no
//     property), WQ_E_NOTSUPPORTED (a read-only property), WQ_E_INVALIDARG
//     (an empty value or one that does not convert).
// Query(conditions, scope, type, properties) -> the Read columns, one row
//     per hit. `conditions`: a list of texts in the expression language of
//     plant/expression.h over the node's property names; a node is a hit
//     when all hold (an empty list or empty text holds always). `scope`
//     (null: every node): a browse text (sources/browsingsource.h) whose
//     nodes are searched, e.g. "Plant1.Production::North/*". `type` (null:
//     any): a node type name or pattern ("Tank", "Plant1::Tank*").
//     `properties` (null: none): property names separated by "," or ";";
//     only nodes whose type has all of them are hits, and each hit node
//     gives one row per name (the property as Read gives it); without names
//     each hit node gives one row with its node reference, an empty value,
//     quality 0xC0, time 0 and result 0. A condition that does not parse
//     refuses the request (WQ_E_INVALIDARG).
// ReadNodes(nodes, language) -> status, refs 0x2033, names 0x2032, display
//     names 0x2032, type refs 0x2033, descriptions 0x2032, view paths 0x2030
//     (per node a 0x2032 array of its full view paths "Sys.View::path", in
//     file order; may have no element), results 0x2008. One row per
//     element; display name and description in `language` (0: the
//     runtime's language; falls back to the node's own texts). An element
//     that names no node: all-zero refs, empty texts, an empty view-path
//     variant and WQ_E_NOTFOUND (WQ_E_INVALIDARG for an empty element).
// FindNodeTypes(scope, propertyNames, pattern) -> status, type refs 0x2033,
//     type names 0x2032 ("Sys::Type"). `scope`: systems as a list of
//     structured references, references or names; an empty or null element
//     (or an empty list) means every system. The types whose name matches
//     `pattern` (a string; empty: "*") and that have every property name,
//     in system and file order.
// ReadAttributes(nodeRefs, attributeIds) -> status and four 0x2030
//     columns: node refs (51), attribute ids (8), values, results (8); one
//     row per node and id, node by node. Attribute ids:
//       1 node name (50)            4 instance screens: 0x2032 of screen
//       2 type reference (51)         names, empty when the node has none
//       3 description (50)          5 display name (50)
//                                   6 view paths (0x2032)
//     Unknown ids and nodes give an empty value and WQ_E_NOTFOUND.
#pragma once

#include <memory>

#include "hmigfx/cpmsource.h"
#include "sources/common.h"

namespace MemRuntime::internal {

class Core;

class CpmSource final : public RefCounted<HmiGfx::ICpmSource> {
public:
    explicit CpmSource(std::shared_ptr<Core> core);

    WQRESULT QueryInterface(const IID& iid, void** out) override;
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Read(WQVARIANT nodeRefs, HmiGfx::ICpmNodePropertyReadReply* reply) override;
    WQRESULT Write(WQVARIANT nodeRefs, WQVARIANT values,
                   HmiGfx::ICpmNodePropertyWriteReply* reply) override;
    WQRESULT Query(WQVARIANT queryStrings, WQSTR scope, WQSTR plantType, WQSTR propertyNames,
                   HmiGfx::ICpmNodePropertyReadReply* reply) override;
    WQRESULT ReadNodes(WQVARIANT nodes, uint32_t language,
                       HmiGfx::ICpmNodeReadReply* reply) override;
    WQRESULT Reserved11() override { return WQ_E_NOTIMPL; }
    WQRESULT FindNodeTypes(WQVARIANT scope, WQVARIANT propertyNames, WQVARIANT pattern,
                           HmiGfx::ICpmNodeTypeReadReply* reply) override;
    WQRESULT ReadAttributes(WQVARIANT nodeRefs, WQVARIANT attributeIds,
                            HmiGfx::ICpmNodeAttributeReadReply* reply) override;

private:
    ~CpmSource() override = default;
    std::shared_ptr<Core> m_core;
    Counted m_counted;
};

// Text of a framework string for request logs ("null" for a null handle).
std::string DescribeText(WQSTR s);
std::string DescribeObject(const void* p);

}  // namespace MemRuntime::internal
