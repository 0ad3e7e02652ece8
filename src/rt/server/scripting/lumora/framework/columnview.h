// One column of a data source's answer (or any array value) read in place,
// without copying it: the elements of an array value, or the value itself
// as the single row of a column of variants. Elements are handed out as
// variants that borrow the column's storage, valid while the view and the
// column live.
//
//   ColumnView names;
//   if (!names.Open(column) || names.ElementType() != WQVT_STR) {
//       return WQ_E_FAIL;
//   }
//   for (uint32_t i = 0; i < names.Count(); ++i) {
//       Use(names.At(i).strVal);
//   }
//
// An opened array stays accessed (its data locked) until the view is
// destroyed; a failed Open leaves it as it was.
#pragma once

#include <cstdint>

#include "wqcore/wqcore.h"

namespace CCLumora {

class ColumnView {
public:
    ColumnView() noexcept = default;
    ~ColumnView() { Close(); }
    ColumnView(const ColumnView&) = delete;
    ColumnView& operator=(const ColumnView&) = delete;

    // False when the column gives no data: a value of a type code the
    // framework does not know (IsKnownTypeCode), an array value without array, or
    // an array whose elements cannot be reached (no type, no bounds, no
    // dimension, no data). A view is opened once.
    bool Open(const WQVARIANT& value) noexcept;
    // The same for an array itself; false for a null array.
    bool OpenArray(const WQSAFEARRAY* array) noexcept;

    // The rows: the elements of the first dimension, never more than the
    // array's storage holds; 1 for a single value; 0 before Open.
    uint32_t Count() const noexcept { return m_count; }
    // The array's own element type (WqSafeArrayGetVartype); WQVT_VARIANT for
    // a single value; WQVT_EMPTY before Open.
    uint16_t ElementType() const noexcept { return m_vt; }

    // Row `i` (below Count()): an element of an array of variants as it is,
    // an element of any other type in a variant of that type, an element of
    // a type without variant form as an empty value.
    WQVARIANT At(uint32_t i) const noexcept
    {
        if (m_single != nullptr) {
            return *m_single;
        }
        WQVARIANT v;
        WqVariantInit(&v);
        v.ullVal = 0;
        switch (m_vt) {
            case WQVT_VARIANT:
                return static_cast<const WQVARIANT*>(m_data)[i];
            case WQVT_BOOL:
                v.boolVal = static_cast<const bool*>(m_data)[i];
                break;
            case WQVT_UI1:
                v.bVal = static_cast<const uint8_t*>(m_data)[i];
                break;
            case WQVT_I4:
                v.lVal = static_cast<const int32_t*>(m_data)[i];
                break;
            case WQVT_UI4:
                v.ulVal = static_cast<const uint32_t*>(m_data)[i];
                break;
            case WQVT_UI8:
            case WQVT_TIME:
                v.ullVal = static_cast<const uint64_t*>(m_data)[i];
                break;
            case WQVT_STR:
                v.strVal = static_cast<const WQSTR*>(m_data)[i];
                break;
            case WQVT_REF:
                v.refVal = static_cast<REF* const*>(m_data)[i];
                break;
            case WQVT_SREF:
                v.srefVal = static_cast<SREF* const*>(m_data)[i];
                break;
            case WQVT_UNKNOWN:
                v.punkVal = static_cast<IWqUnknown* const*>(m_data)[i];
                break;
            case WQVT_DISPATCH:
                v.pdispVal = static_cast<IWqDispatch* const*>(m_data)[i];
                break;
            default:
                return v;
        }
        v.vt = m_vt;
        return v;
    }

private:
    void Close() noexcept;

    const WQVARIANT* m_single = nullptr;
    // The array whose data this view accessed; released by Close.
    WQSAFEARRAY* m_accessed = nullptr;
    const void* m_data = nullptr;
    uint16_t m_vt = WQVT_EMPTY;
    uint32_t m_count = 0;
};

}  // namespace CCLumora
