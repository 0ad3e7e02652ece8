// Runtime services: the name resolver, the system source and the
// localization source.
#pragma once

#include "wqcore/wqinterfaces.h"

namespace HmiGfx {

// {C5B3A1AA-490E-42C2-B5D7-68279848646A}
inline constexpr IID IID_INameResolver = {
    0xC5B3A1AA, 0x490E, 0x42C2, {0xB5, 0xD7, 0x68, 0x27, 0x98, 0x48, 0x64, 0x6A}};
// {D95837D9-9B3C-40F6-B357-E838BC9A403F}
inline constexpr IID IID_ISystemSource = {
    0xD95837D9, 0x9B3C, 0x40F6, {0xB3, 0x57, 0xE8, 0x38, 0xBC, 0x9A, 0x40, 0x3F}};
// {B0237075-5902-45E0-8DBC-B1BEE73F22CF}
inline constexpr IID IID_ILocalizationSource = {
    0xB0237075, 0x5902, 0x45E0, {0x8D, 0xBC, 0xB1, 0xBE, 0xE7, 0x3F, 0x22, 0xCF}};

// Resolves names and values. Every name resolver has this interface as its
// primary base, so a resolver handed out as IWqUnknown is also usable as
// INameResolver without a query.
// Slots: 4 ResolveNames, 5 ResolveValues, 6 Reserved6, 7 Reserved7, 8 Reserved8, 9 Reserved9,
//        10 Reserved10, 11 QualifyName.
class INameResolver : public IWqUnknown {
public:
    // Resolves each element of `names`; *results lists one result per name,
    // in order (kinds are the resolver's own).
    virtual WQRESULT ResolveNames(uint32_t kind, IWqArrayVariant* names,
                                  IWqArrayVariant** results) = 0;
    // Resolves each element of `values` (for example screen names).
    virtual WQRESULT ResolveValues(uint32_t kind, IWqArrayVariant* values,
                                   IWqArrayVariant** results) = 0;
    virtual WQRESULT Reserved6() = 0;
    virtual WQRESULT Reserved7() = 0;
    virtual WQRESULT Reserved8() = 0;
    virtual WQRESULT Reserved9() = 0;
    virtual WQRESULT Reserved10() = 0;
    // Makes `name` full-qualified; the caller owns *qualified.
    virtual WQRESULT QualifyName(WQSTR name, WQSTR scope, uint32_t flags, WQSTR prefix,
                                 WQSTR suffix, WQSTR* qualified) = 0;

protected:
    ~INameResolver() = default;
};

// Names of systems and references.
// Slots: 4 Reserved4, 5 Reserved5, 6 Reserved6, 7 Reserved7, 8 Reserved8, 9 Reserved9,
//        10 Reserved10, 11 Reserved11, 12 Reserved12, 13 Reserved13, 14 Reserved14, 15 GetNames,
//        16 Reserved16, 17 Reserved17, 18 Reserved18, 19 Reserved19, 20 GetSystemId.
class ISystemSource : public IWqUnknown {
public:
    virtual WQRESULT Reserved4() = 0;
    virtual WQRESULT Reserved5() = 0;
    virtual WQRESULT Reserved6() = 0;
    virtual WQRESULT Reserved7() = 0;
    virtual WQRESULT Reserved8() = 0;
    virtual WQRESULT Reserved9() = 0;
    virtual WQRESULT Reserved10() = 0;
    virtual WQRESULT Reserved11() = 0;
    virtual WQRESULT Reserved12() = 0;
    virtual WQRESULT Reserved13() = 0;
    virtual WQRESULT Reserved14() = 0;
    // The names of the given references (type 51 elements), in order.
    virtual WQRESULT GetNames(uint32_t kind, IWqArrayVariant* refs, IWqArrayVariant** names) = 0;
    virtual WQRESULT Reserved16() = 0;
    virtual WQRESULT Reserved17() = 0;
    virtual WQRESULT Reserved18() = 0;
    virtual WQRESULT Reserved19() = 0;
    // The id of the local system.
    virtual WQRESULT GetSystemId(uint32_t* id) = 0;

protected:
    ~ISystemSource() = default;
};

// The language of the current user or of a given context.
// Slots: 4 Reserved4, 5 Reserved5, 6 Reserved6, 7 Reserved7, 8 Reserved8, 9 Reserved9,
//        10 GetLanguage.
class ILocalizationSource : public IWqUnknown {
public:
    virtual WQRESULT Reserved4() = 0;
    virtual WQRESULT Reserved5() = 0;
    virtual WQRESULT Reserved6() = 0;
    virtual WQRESULT Reserved7() = 0;
    virtual WQRESULT Reserved8() = 0;
    virtual WQRESULT Reserved9() = 0;
    // The language for `context` (an all-zero REF means the runtime's own);
    // *object may receive a localization object that the caller releases.
    virtual WQRESULT GetLanguage(SREF* context, IWqUnknown** object, uint32_t* language) = 0;

protected:
    ~ILocalizationSource() = default;
};

}  // namespace HmiGfx
