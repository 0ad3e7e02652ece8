// Owning framework variant and the variant helpers.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/wqref.h"
#include "framework/wqsafearray.h"
#include "framework/wqstring.h"
#include "wqcore/wqcore.h"

class CWqVariant {
public:
    CWqVariant() noexcept { WqVariantInit(&m_value); }
    // A string value (type 50) holding a shared copy of the text; "" for a
    // null string.
    explicit CWqVariant(const CWqString& text);
    // A copy of the other's value (empty when the copy fails).
    CWqVariant(const CWqVariant& other);
    CWqVariant(CWqVariant&& other) noexcept;
    // An empty value holds nothing to free: most blocks' columns are empty.
    ~CWqVariant()
    {
        if (m_value.vt != WQVT_EMPTY) {
            WqVariantClear(&m_value);
        }
    }

    // A copy of the other's value; empty when the copy fails (use Assign
    // where a failure matters).
    CWqVariant& operator=(const CWqVariant& other);
    CWqVariant& operator=(CWqVariant&& other) noexcept;

    // Replaces the held value by a deep copy of `value`: 0, or the failure
    // of the copy, which leaves the held value as it was.
    WQRESULT Assign(const WQVARIANT& value) noexcept;

    // A script object (type 53) with one reference; null leaves the variant
    // empty.
    void SetObject(IWqDispatch* object);
    WQRESULT Clear() noexcept { return WqVariantClear(&m_value); }

    WQVARIANT& Get() noexcept { return m_value; }
    const WQVARIANT& Get() const noexcept { return m_value; }
    WQVARIANT* Ptr() noexcept { return &m_value; }
    // Hands the value to the caller, who then owns it; this becomes empty.
    WQVARIANT Detach() noexcept;

private:
    WQVARIANT m_value;
};

// A script member's result: `*result` is cleared and receives `value`,
// which becomes empty; when the clear fails `value` is dropped and `*result`
// keeps what it held. The status of the clear.
WQRESULT MoveToResult(CWqVariant& value, WQVARIANT* result) noexcept;

// A 32-bit unsigned number read from a variant: type 8 directly (through the
// pointer when by reference), other non-array values converted; 0 for an
// array or a value that does not convert.
uint32_t VariantToUInt32(const WQVARIANT& value);

// A copy of the node reference that a variant holds or converts to; empty
// gives a holder without reference.
CWqREF VariantToREF(const WQVARIANT& value);

// A deep copy of `value` into `*out` (overwritten, not cleared) that keeps
// no pointer into the value's storage: a by-reference value, also one inside
// an array of variants at any depth, is copied as the value it refers to.
// WQ_E_INVALIDARG for a value that does not hold what its type code says (an
// array of another element type than the code names, a null or a further
// reference, an unknown type code) or arrays of variants nested deeper than
// 16 levels; otherwise 0 or the failure of a copy. `*out` is written only on
// success.
WQRESULT VariantCopyByValue(const WQVARIANT& value, WQVARIANT* out) noexcept;
// The same for an array: a deep copy into `*out` (null for a null array).
WQRESULT SafeArrayCopyByValue(const WQSAFEARRAY* array, WQSAFEARRAY** out) noexcept;

// A copy of an array value, or a new one-element array of variants holding
// the value; no array on failure. The copy keeps no pointer into the value's
// storage (as VariantCopyByValue).
CWqSafeArray VariantToSafeArray(const WQVARIANT& value);

// `out` receives a new ArrayType::kVariant array, one element per item;
// an empty vector leaves `out` untouched, as does a failure.
void VariantFromREFVector(const std::vector<CWqREF>& refs, WQVARIANT* out);
void VariantFromVariantVector(const std::vector<WQVARIANT>& values, WQVARIANT* out);
void VariantFromObjectVector(const std::vector<IWqDispatch*>& objects, WQVARIANT* out);

// `out` is cleared and receives a one-element array of element type `vt`
// holding the value (converted to `vt` unless `vt` is 48). 0, WQ_E_FAIL when
// the array cannot be created, or the failing status of the conversion, the
// store or the clearing (`out` is then unchanged).
WQRESULT VariantFromSingleElementArray(WQVARIANT* out, uint16_t vt, uint32_t value);
WQRESULT VariantFromSingleElementArray(WQVARIANT* out, uint16_t vt, const WQVARIANT& value);

// First index (always 0) and element count of an array's first dimension.
struct SafeArrayIndexRange {
    uint64_t first = 0;
    uint32_t count = 0;
};
SafeArrayIndexRange SafeArrayRange(const WQSAFEARRAY& array);
// The same for the array a variant holds; count 0 for a value that is not an
// array or a null array.
SafeArrayIndexRange VariantSafeArrayRange(const WQVARIANT& value);

// The array an array value holds (through the pointer when by reference);
// null for other values.
WQSAFEARRAY* VariantArray(const WQVARIANT& value) noexcept;
