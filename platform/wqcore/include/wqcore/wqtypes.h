// Component framework: value types, type codes and result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#define WQCORE_API __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Basic scalar types
// ---------------------------------------------------------------------------

// One character of a framework string. The framework counts string lengths in
// these units.
typedef wchar_t WQCHAR;

// Result code: negative means failure.
typedef int32_t WQRESULT;

// Opaque, reference-counted framework string. A null handle reads as the
// empty text everywhere. Use WqStringText / WqStringBuffer to reach the
// characters.
struct WqStringRecord;
typedef WqStringRecord* WQSTR;

// ---------------------------------------------------------------------------
// GUIDs
// ---------------------------------------------------------------------------

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID CLSID;
typedef GUID IID;

inline bool operator==(const GUID& a, const GUID& b) noexcept
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b) noexcept
{
    return !(a == b);
}
inline bool operator<(const GUID& a, const GUID& b) noexcept
{
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline bool WqIsNullGuid(const GUID& g) noexcept
{
    return g == GUID_NULL;
}

// ---------------------------------------------------------------------------
// Result codes of the framework
// ---------------------------------------------------------------------------

inline constexpr WQRESULT WQ_S_OK = 0;
inline constexpr WQRESULT WQ_S_FALSE = 1;
inline constexpr WQRESULT WQ_E_FAIL = static_cast<WQRESULT>(0x80000000u);
inline constexpr WQRESULT WQ_E_NOTIMPL = static_cast<WQRESULT>(0x80000001u);
inline constexpr WQRESULT WQ_E_TIMEOUT = static_cast<WQRESULT>(0x80000003u);
inline constexpr WQRESULT WQ_E_INVALIDARG = static_cast<WQRESULT>(0x80000004u);
inline constexpr WQRESULT WQ_E_POINTER = static_cast<WQRESULT>(0x80000006u);
inline constexpr WQRESULT WQ_E_NOTINITIALIZED = static_cast<WQRESULT>(0x80000008u);
inline constexpr WQRESULT WQ_E_NOINTERFACE = static_cast<WQRESULT>(0x80000009u);
inline constexpr WQRESULT WQ_E_NOTSUPPORTED = static_cast<WQRESULT>(0x80000013u);
inline constexpr WQRESULT WQ_E_NOTFOUND = static_cast<WQRESULT>(0x8000001cu);
inline constexpr WQRESULT WQ_E_OUTOFMEMORY = static_cast<WQRESULT>(0x8000001du);
inline constexpr WQRESULT WQ_E_CLASSNOTAVAILABLE = static_cast<WQRESULT>(0x80000021u);

inline constexpr bool WQ_FAILED(WQRESULT r) noexcept
{
    return r < 0;
}
inline constexpr bool WQ_SUCCEEDED(WQRESULT r) noexcept
{
    return r >= 0;
}

// ---------------------------------------------------------------------------
// Variant type codes
// ---------------------------------------------------------------------------

enum : uint16_t {
    WQVT_EMPTY = 0,      // no value
    WQVT_BOOL = 1,       // bool, one byte
    WQVT_I4 = 4,         // int32_t
    WQVT_UI1 = 6,        // uint8_t
    WQVT_UI4 = 8,        // uint32_t (result codes, language, quality)
    WQVT_UI8 = 9,        // uint64_t (counts, indices)
    WQVT_TIME = 13,      // uint64_t time stamp, 100 ns units since 1601-01-01 UTC
    WQVT_UNKNOWN = 25,   // IWqUnknown*
    WQVT_VARIANT = 48,   // WQVARIANT, only as array element type or by reference
    WQVT_STR = 50,       // WQSTR
    WQVT_REF = 51,       // REF*
    WQVT_SREF = 52,      // SREF*
    WQVT_DISPATCH = 53,  // IWqDispatch* (a script object)

    WQVT_TYPEMASK = 0x0FFF,
    WQVT_ARRAY = 0x2000,  // value is a WQSAFEARRAY* of the element type
    WQVT_BYREF = 0x4000,  // value is a pointer to the value
};

// ---------------------------------------------------------------------------
// Node references
// ---------------------------------------------------------------------------

// A node reference: six unsigned numbers; all zero means "no node".
// Text form: "%u.%u.%u.%u.%u.%u".
struct REF {
    uint32_t n[6];
};

// A structured reference: an optional node reference and a name.
struct SREF {
    REF* ref;    // may be null
    WQSTR name;  // may be null
};

// ---------------------------------------------------------------------------
// Variants
// ---------------------------------------------------------------------------

struct WQSAFEARRAY;
class IWqUnknown;
class IWqDispatch;

// The framework's 16-byte tagged value.
struct WQVARIANT {
    uint16_t vt;
    uint8_t reserved[6];
    union {
        bool boolVal;
        uint8_t bVal;
        int32_t lVal;
        uint32_t ulVal;
        int64_t llVal;
        uint64_t ullVal;
        WQSTR strVal;
        REF* refVal;
        SREF* srefVal;
        WQSAFEARRAY* parray;
        IWqUnknown* punkVal;
        IWqDispatch* pdispVal;
        void* byref;  // with WQVT_BYREF: points at a value of the base type
    };
};
static_assert(sizeof(WQVARIANT) == 16, "WQVARIANT is 16 bytes");

// ---------------------------------------------------------------------------
// Safe arrays
// ---------------------------------------------------------------------------

// One bounds record per dimension.
struct WQSAFEARRAYBOUND {
    uint32_t cElements;
    int32_t lLbound;
};

// ---------------------------------------------------------------------------
// Dispatch argument block
// ---------------------------------------------------------------------------

struct WQDISPPARAMS {
    WQVARIANT* rgvarg;           // arguments, first script argument first
    int32_t* rgdispidNamedArgs;  // named-argument ids (unused)
    uint32_t cArgs;              // number of arguments
};

// Invoke kinds (low byte of the kind argument).
enum : uint32_t {
    WQ_INVOKE_PROPERTYGET = 1,
    WQ_INVOKE_PROPERTYPUT = 2,
    WQ_INVOKE_METHOD = 3,
};

// ---------------------------------------------------------------------------
// Critical section
// ---------------------------------------------------------------------------

// A recursive lock. Initialise before use, delete when done.
struct WQCRITICAL_SECTION {
    void* impl;
};
