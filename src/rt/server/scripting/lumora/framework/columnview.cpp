#include "framework/columnview.h"

#include <algorithm>

#include "framework/arraytypes.h"
#include "framework/wqvariant.h"

namespace CCLumora {

bool ColumnView::Open(const WQVARIANT& value) noexcept
{
    if (!IsKnownTypeCode(value.vt)) {
        // Its flags say nothing about what it holds: nothing of it is read.
        Close();
        return false;
    }
    if ((value.vt & WQVT_ARRAY) == 0) {
        Close();
        m_single = &value;
        m_vt = WQVT_VARIANT;
        m_count = 1;
        return true;
    }
    return OpenArray(VariantArray(value));
}

bool ColumnView::OpenArray(const WQSAFEARRAY* constArray) noexcept
{
    Close();
    // Access counts on the array change, its elements do not.
    auto* const array = const_cast<WQSAFEARRAY*>(constArray);
    uint16_t vt = WQVT_EMPTY;
    uint32_t dims = 0;
    const WQSAFEARRAYBOUND* bounds = nullptr;
    if (array == nullptr || WQ_FAILED(WqSafeArrayGetVartype(array, &vt)) ||
        WQ_FAILED(WqSafeArrayGetBounds(array, &dims, &bounds)) || dims == 0 || bounds == nullptr) {
        return false;
    }
    void* data = nullptr;
    if (WQ_FAILED(WqSafeArrayAccessData(array, &data))) {
        return false;
    }
    if (data == nullptr) {
        // Accessed all the same: released at once.
        WqSafeArrayUnaccessData(array);
        return false;
    }
    m_accessed = array;
    m_data = data;
    m_vt = vt;
    uint64_t total = 1;
    for (uint32_t d = 0; d < dims; ++d) {
        total *= bounds[d].cElements;
    }
    // A zero in a later dimension leaves no elements: bounds 5 by 0 give total 0 and count 0,
    // while 5 by 3 give total 15 and count 5.
    m_count = static_cast<uint32_t>(std::min<uint64_t>(bounds[0].cElements, total));
    return true;
}

void ColumnView::Close() noexcept
{
    if (m_accessed != nullptr) {
        WqSafeArrayUnaccessData(m_accessed);
    }
    m_single = nullptr;
    m_accessed = nullptr;
    m_data = nullptr;
    m_vt = WQVT_EMPTY;
    m_count = 0;
}

}  // namespace CCLumora
