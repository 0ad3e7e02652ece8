// Component framework: the root interfaces, dispatch, array and map objects
// and component configuration.
//
// Every interface is an abstract class whose first three operations are
// AddRef, Release and QueryInterface; the other operations follow in the
// slot order given below. Interfaces have no virtual destructor: objects
// delete themselves when their count reaches zero.
//
// The "Slots:" line above each interface, here and in the other platform
// headers, is its binary layout: the position of each operation it adds in
// its virtual function table, counted from 1 (AddRef). A test compares the
// declarations with these lists.
#pragma once

#include "wqcore/wqtypes.h"

// {1CF8F279-A5F0-4567-A142-8A4359C32FB6}
inline constexpr IID IID_IWqUnknown = {
    0x1CF8F279, 0xA5F0, 0x4567, {0xA1, 0x42, 0x8A, 0x43, 0x59, 0xC3, 0x2F, 0xB6}};
// {890A5884-9EB6-49E6-89C4-B0505A146329}
inline constexpr IID IID_IWqDispatch = {
    0x890A5884, 0x9EB6, 0x49E6, {0x89, 0xC4, 0xB0, 0x50, 0x5A, 0x14, 0x63, 0x29}};
// {2EEA6807-CD72-4BC0-B5C5-B4D69DC2F579}
inline constexpr IID IID_IWqArrayVariant = {
    0x2EEA6807, 0xCD72, 0x4BC0, {0xB5, 0xC5, 0xB4, 0xD6, 0x9D, 0xC2, 0xF5, 0x79}};
// {7B129FE4-6FE3-4CB2-8606-2DD72EA9E3DD}
inline constexpr IID IID_IWqMapStringToVariant = {
    0x7B129FE4, 0x6FE3, 0x4CB2, {0x86, 0x06, 0x2D, 0xD7, 0x2E, 0xA9, 0xE3, 0xDD}};

// Configuration interfaces (identifiers of this framework build).
// {C4B28FC4-6AE3-44CA-B33A-07DCA9301C50}
inline constexpr IID IID_IWqComponentConfiguration = {
    0xC4B28FC4, 0x6AE3, 0x44CA, {0xB3, 0x3A, 0x07, 0xDC, 0xA9, 0x30, 0x1C, 0x50}};
// {251BCA04-3AF7-4E6B-B2AC-A7E078F743E7}
inline constexpr IID IID_IWqConfigurationEntryList = {
    0x251BCA04, 0x3AF7, 0x4E6B, {0xB2, 0xAC, 0xA7, 0xE0, 0x78, 0xF7, 0x43, 0xE7}};
// {8FFEF62C-0A22-4B59-BE27-C8FAECB79C34}
inline constexpr IID IID_IWqConfigurationEntry = {
    0x8FFEF62C, 0x0A22, 0x4B59, {0xBE, 0x27, 0xC8, 0xFA, 0xEC, 0xB7, 0x9C, 0x34}};
// {7AD30CC6-5AAD-45FA-8C64-79A79FE6CE62}
inline constexpr IID IID_IWqConfigurationParameters = {
    0x7AD30CC6, 0x5AAD, 0x45FA, {0x8C, 0x64, 0x79, 0xA7, 0x9F, 0xE6, 0xCE, 0x62}};
// {0A07FF22-D8FE-4D45-9064-0B29BB04E67E}
inline constexpr IID IID_IWqConfigurationParameter = {
    0x0A07FF22, 0xD8FE, 0x4D45, {0x90, 0x64, 0x0B, 0x29, 0xBB, 0x04, 0xE6, 0x7E}};

// Slots: 1 AddRef, 2 Release, 3 QueryInterface.
class IWqUnknown {
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual WQRESULT QueryInterface(const IID& iid, void** out) = 0;

protected:
    ~IWqUnknown() = default;
};

// Script-callable object.
// Slots: 4 GetIDsOfNames, 5 Invoke.
class IWqDispatch : public IWqUnknown {
public:
    // Turns member names into member ids; an unknown name gets -1.
    virtual WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) = 0;
    // kind: WQ_INVOKE_PROPERTYGET / PROPERTYPUT / METHOD (low byte only).
    virtual WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                            WQVARIANT* result) = 0;

protected:
    ~IWqDispatch() = default;
};

// Read-only array of variants.
// Slots: 4 Count, 5 ElementAt, 6 GetPtrAt.
class IWqArrayVariant : public IWqUnknown {
public:
    virtual WQRESULT Count(uint32_t* out) = 0;
    // Copies element `index` into *out (callers pass an empty variant).
    virtual WQRESULT ElementAt(uint32_t index, WQVARIANT* out) = 0;
    // Address of the stored element; the object keeps owning it.
    virtual WQRESULT GetPtrAt(uint32_t index, WQVARIANT** out) = 0;

protected:
    ~IWqArrayVariant() = default;
};

// Read-only map from names to variants; also an array in key order.
// Slots: 7 HasKey, 8 GetKeyAt, 9 GetValue.
class IWqMapStringToVariant : public IWqArrayVariant {
public:
    virtual WQRESULT HasKey(WQSTR name, bool* out) = 0;
    // The caller owns the returned string.
    virtual WQRESULT GetKeyAt(uint32_t index, WQSTR* out) = 0;
    virtual WQRESULT GetValue(WQSTR name, WQVARIANT* out) = 0;

protected:
    ~IWqMapStringToVariant() = default;
};

// ---------------------------------------------------------------------------
// Component configuration (see WqQueryComponentConfiguration)
// ---------------------------------------------------------------------------

// Slots: 4 GetCLSID, 5 GetClassName.
class IWqConfigurationEntry : public IWqUnknown {
public:
    // Fails when the entry names its class by name only.
    virtual WQRESULT GetCLSID(CLSID* out) = 0;
    // Fails when the entry names its class by identifier only. The caller
    // owns the returned string.
    virtual WQRESULT GetClassName(WQSTR* out) = 0;

protected:
    ~IWqConfigurationEntry() = default;
};

// Slots: 4 GetCount, 5 GetAt.
class IWqConfigurationEntryList : public IWqUnknown {
public:
    virtual WQRESULT GetCount(uint32_t* out) = 0;
    virtual WQRESULT GetAt(uint32_t index, IWqConfigurationEntry** out) = 0;

protected:
    ~IWqConfigurationEntryList() = default;
};

// Slots: 4 GetName, 5 GetValue.
class IWqConfigurationParameter : public IWqUnknown {
public:
    // The caller owns the returned string.
    virtual WQRESULT GetName(WQSTR* out) = 0;
    // The value converted to `vt`; `defaultValue` when the parameter has no
    // value. *out is overwritten (callers pass an empty variant).
    virtual WQRESULT GetValue(WQVARIANT defaultValue, uint16_t vt, WQVARIANT* out) = 0;

protected:
    ~IWqConfigurationParameter() = default;
};

// Slots: 4 GetCount, 5 GetAt, 6 GetParameter.
class IWqConfigurationParameters : public IWqUnknown {
public:
    virtual WQRESULT GetCount(uint32_t* out) = 0;
    virtual WQRESULT GetAt(uint32_t index, IWqConfigurationParameter** out) = 0;
    // WQ_E_NOTFOUND when the section has no parameter of that name.
    virtual WQRESULT GetParameter(WQSTR name, IWqConfigurationParameter** out) = 0;

protected:
    ~IWqConfigurationParameters() = default;
};

// The configuration of one key: the classes configured for it and the named
// parameters of the section of that name.
// Slots: 4 GetKey, 5 GetContext, 6 GetParameters, 7 GetClassEntries.
class IWqComponentConfiguration : public IWqUnknown {
public:
    // The caller owns the returned string.
    virtual WQRESULT GetKey(WQSTR* out) = 0;
    virtual WQRESULT GetContext(GUID* out) = 0;
    virtual WQRESULT GetParameters(IWqConfigurationParameters** out) = 0;
    virtual WQRESULT GetClassEntries(IWqConfigurationEntryList** out) = 0;

protected:
    ~IWqComponentConfiguration() = default;
};
