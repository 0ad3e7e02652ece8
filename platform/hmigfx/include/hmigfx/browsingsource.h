// Runtime data sources: the browsing source, its enumeration source and
// their reply interfaces. Same request/answer rules as the plant-model
// source (cpmsource.h).
#pragma once

#include "wqcore/wqinterfaces.h"

namespace HmiGfx {

// {CBE0BE00-BEDB-45F4-A6BB-57C26E118033}
inline constexpr IID IID_IBrowsingSource = {
    0xCBE0BE00, 0xBEDB, 0x45F4, {0xA6, 0xBB, 0x57, 0xC2, 0x6E, 0x11, 0x80, 0x33}};
// {EF7F5567-D726-410E-87D7-58D8D2978268}
inline constexpr IID IID_IEnumSource = {
    0xEF7F5567, 0xD726, 0x410E, {0x87, 0xD7, 0x58, 0xD8, 0xD2, 0x97, 0x82, 0x68}};
// {836421DC-F5F8-4A96-ABC5-251BEE7C4732}
inline constexpr IID IID_IBrowsingSourceReadReply = {
    0x836421DC, 0xF5F8, 0x4A96, {0xAB, 0xC5, 0x25, 0x1B, 0xEE, 0x7C, 0x47, 0x32}};
// {A49094BC-38ED-469E-AF1C-136671FFD163}
inline constexpr IID IID_IEnumSourceReadReply = {
    0xA49094BC, 0x38ED, 0x469E, {0xAF, 0x1C, 0x13, 0x66, 0x71, 0xFF, 0xD1, 0x63}};

class IEnumSource;

// Answer to GetEnumSource: the number of items and the enumeration source
// that lists them (lent for the call: AddRef to keep it).
// Slots: 4 OnReply.
class IBrowsingSourceReadReply : public IWqUnknown {
public:
    virtual WQRESULT OnReply(WQVARIANT context, WQVARIANT status, uint32_t itemCount,
                             IEnumSource* enumSource, bool more) = 0;

protected:
    ~IBrowsingSourceReadReply() = default;
};

// Answer to GetObjects: status and ten columns with one element per item.
// Columns 1, 2, 3 and 5 to 9 are arrays of variants (0x2030): column 1 the
// items' node references, column 3 their node references again as the rows
// of the plant view, column 4 (normally 0x2032) the browse names. What the
// other columns carry is the browsing source's own.
// Slots: 4 OnReply.
class IEnumSourceReadReply : public IWqUnknown {
public:
    virtual WQRESULT OnReply(WQVARIANT context, WQVARIANT status, WQVARIANT column1,
                             WQVARIANT column2, WQVARIANT column3, WQVARIANT column4,
                             WQVARIANT column5, WQVARIANT column6, WQVARIANT column7,
                             WQVARIANT column8, WQVARIANT column9, WQVARIANT column10) = 0;

protected:
    ~IEnumSourceReadReply() = default;
};

// The items of one browse.
// Slots: 4 Reserved4, 5 Reserved5, 6 GetObjects.
class IEnumSource : public IWqUnknown {
public:
    virtual WQRESULT Reserved4() = 0;
    virtual WQRESULT Reserved5() = 0;
    virtual WQRESULT GetObjects(uint32_t firstItem, uint32_t count,
                                IEnumSourceReadReply* reply) = 0;

protected:
    ~IEnumSource() = default;
};

// Browses the plant views: the nodes below a path, or the nodes of given
// references. `mode` and `a`, `b`, `c` select what is listed.
// Slots: 4 Reserved4, 5 Reserved5, 6 GetEnumSource.
class IBrowsingSource : public IWqUnknown {
public:
    virtual WQRESULT Reserved4() = 0;
    virtual WQRESULT Reserved5() = 0;
    virtual WQRESULT GetEnumSource(WQVARIANT start, uint32_t mode, WQVARIANT pathOrRefs,
                                   WQSTR filter, WQSTR options, uint32_t language, uint32_t a,
                                   uint32_t b, uint32_t c, IBrowsingSourceReadReply* reply) = 0;

protected:
    ~IBrowsingSource() = default;
};

}  // namespace HmiGfx
