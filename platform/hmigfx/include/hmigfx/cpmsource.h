// Runtime data sources: the plant-model source and its reply interfaces.
//
// Every request operation returns a status at once: negative means refused
// and no answer follows; otherwise the source answers later, exactly once, by
// calling the reply's OnReply on a thread of its own. Variant arguments are
// passed as values that still belong to the caller: a source copies what it
// keeps beyond the call. Answer columns are likewise lent to the reply for
// the duration of OnReply only.
//
// Slots named ReservedN are not used by the module.
#pragma once

#include "wqcore/wqinterfaces.h"

namespace HmiGfx {

// {AEA94ECD-9BD4-4EF3-9F5D-C5106941F9B7}
inline constexpr IID IID_ICpmSource = {
    0xAEA94ECD, 0x9BD4, 0x4EF3, {0x9F, 0x5D, 0xC5, 0x10, 0x69, 0x41, 0xF9, 0xB7}};
// {037A3EFB-FF39-4998-A6BF-71C3280D10B2}
inline constexpr IID IID_ICpmNodeReadReply = {
    0x037A3EFB, 0xFF39, 0x4998, {0xA6, 0xBF, 0x71, 0xC3, 0x28, 0x0D, 0x10, 0xB2}};
// {A6476393-31CC-4787-BF1E-C1184121EDBD}
inline constexpr IID IID_ICpmNodeTypeReadReply = {
    0xA6476393, 0x31CC, 0x4787, {0xBF, 0x1E, 0xC1, 0x18, 0x41, 0x21, 0xED, 0xBD}};
// {1071E0E8-12BB-4C6B-B9CD-FDAE2E710641}
inline constexpr IID IID_ICpmNodePropertyReadReply = {
    0x1071E0E8, 0x12BB, 0x4C6B, {0xB9, 0xCD, 0xFD, 0xAE, 0x2E, 0x71, 0x06, 0x41}};
// {6DA6B5BC-2337-47DB-ABC2-34E6EAAC4BF6}
inline constexpr IID IID_ICpmNodePropertyWriteReply = {
    0x6DA6B5BC, 0x2337, 0x47DB, {0xAB, 0xC2, 0x34, 0xE6, 0xEA, 0xAC, 0x4B, 0xF6}};
// {07622819-71FF-4B0F-B894-C73A24F36786}
inline constexpr IID IID_ICpmNodeAttributeReadReply = {
    0x07622819, 0x71FF, 0x4B0F, {0xB8, 0x94, 0xC7, 0x3A, 0x24, 0xF3, 0x67, 0x86}};

// Answer to ReadNodes: status, then per node: references (0x2033), names
// (0x2032), second names (0x2032), type references (0x2033), texts (0x2032),
// plant-view paths (0x2030, each normally 0x2032), result codes (0x2008).
// Slots: 4 OnReply.
class ICpmNodeReadReply : public IWqUnknown {
public:
    virtual WQRESULT OnReply(WQVARIANT status, WQVARIANT nodeRefs, WQVARIANT names,
                             WQVARIANT secondNames, WQVARIANT typeRefs, WQVARIANT texts,
                             WQVARIANT viewPaths, WQVARIANT results) = 0;

protected:
    ~ICpmNodeReadReply() = default;
};

// Answer to FindNodeTypes: status, type references (0x2033), type names
// (0x2032).
// Slots: 4 OnReply.
class ICpmNodeTypeReadReply : public IWqUnknown {
public:
    virtual WQRESULT OnReply(WQVARIANT status, WQVARIANT typeRefs, WQVARIANT typeNames) = 0;

protected:
    ~ICpmNodeTypeReadReply() = default;
};

// Answer to Read and Query: status, then per property (per hit for a
// query): references (0x2033), values (0x2030), quality codes (0x2008), time
// stamps (0x200D), result codes (0x2008).
// Slots: 4 OnReply.
class ICpmNodePropertyReadReply : public IWqUnknown {
public:
    virtual WQRESULT OnReply(WQVARIANT status, WQVARIANT nodeRefs, WQVARIANT values,
                             WQVARIANT qualities, WQVARIANT timeStamps, WQVARIANT results) = 0;

protected:
    ~ICpmNodePropertyReadReply() = default;
};

// Answer to Write: status, references (0x2033), result codes (0x2008).
// Slots: 4 OnReply.
class ICpmNodePropertyWriteReply : public IWqUnknown {
public:
    virtual WQRESULT OnReply(WQVARIANT status, WQVARIANT nodeRefs, WQVARIANT results) = 0;

protected:
    ~ICpmNodePropertyWriteReply() = default;
};

// Answer to ReadAttributes: status and four arrays of variants (0x2030 each):
// node references, attribute ids, attribute values, result codes.
// Slots: 4 OnReply.
class ICpmNodeAttributeReadReply : public IWqUnknown {
public:
    virtual WQRESULT OnReply(WQVARIANT status, WQVARIANT nodeRefs, WQVARIANT attributeIds,
                             WQVARIANT values, WQVARIANT results) = 0;

protected:
    ~ICpmNodeAttributeReadReply() = default;
};

// The plant-model source: nodes, node types, properties, attributes, queries.
// Slots: 4 Reserved4, 5 Reserved5, 6 Reserved6, 7 Read, 8 Write, 9 Query, 10 ReadNodes,
//        11 Reserved11, 12 FindNodeTypes, 13 ReadAttributes.
class ICpmSource : public IWqUnknown {
public:
    virtual WQRESULT Reserved4() = 0;
    virtual WQRESULT Reserved5() = 0;
    virtual WQRESULT Reserved6() = 0;
    // Reads the properties whose node references are given.
    virtual WQRESULT Read(WQVARIANT nodeRefs, ICpmNodePropertyReadReply* reply) = 0;
    // Writes values (same order as the references).
    virtual WQRESULT Write(WQVARIANT nodeRefs, WQVARIANT values,
                           ICpmNodePropertyWriteReply* reply) = 0;
    // Runs a query; the answer lists the hits.
    virtual WQRESULT Query(WQVARIANT queryStrings, WQSTR scope, WQSTR plantType,
                           WQSTR propertyNames, ICpmNodePropertyReadReply* reply) = 0;
    // Reads nodes (names, types, view paths) in the given language.
    virtual WQRESULT ReadNodes(WQVARIANT nodes, uint32_t language, ICpmNodeReadReply* reply) = 0;
    virtual WQRESULT Reserved11() = 0;
    // Finds the node types within a scope that have the given property names.
    virtual WQRESULT FindNodeTypes(WQVARIANT scope, WQVARIANT propertyNames, WQVARIANT pattern,
                                   ICpmNodeTypeReadReply* reply) = 0;
    // Reads attributes of nodes.
    virtual WQRESULT ReadAttributes(WQVARIANT nodeRefs, WQVARIANT attributeIds,
                                    ICpmNodeAttributeReadReply* reply) = 0;

protected:
    ~ICpmSource() = default;
};

}  // namespace HmiGfx
