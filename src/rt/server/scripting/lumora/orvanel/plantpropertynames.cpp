#include "orvanel/plantpropertynames.h"

#include <cstdint>
#include <limits>
#include <new>

namespace CCLumora {

WQRESULT ReadVariantElements(const WQVARIANT& value, std::vector<CWqVariant>* out)
{
    out->clear();
    // The array pointer of a code the framework does not know is not one.
    if (!IsKnownArrayType(value.vt)) {
        return WQ_E_INVALIDARG;
    }
    WQSAFEARRAY* const array = VariantArray(value);
    uint32_t dims = 0;
    const WQSAFEARRAYBOUND* bounds = nullptr;
    uint16_t vt = WQVT_EMPTY;
    if (array == nullptr || WQ_FAILED(WqSafeArrayGetBounds(array, &dims, &bounds)) || dims != 1 ||
        bounds == nullptr) {
        return WQ_E_INVALIDARG;
    }
    WQRESULT code = WqSafeArrayGetVartype(array, &vt);
    uint32_t count = 0;
    if (WQ_SUCCEEDED(code)) {
        code = WqSafeArrayGetElementCount(array, 0, &count);
    }
    if (WQ_FAILED(code)) {
        return code;
    }
    // Every index of the dimension must be a 32-bit one.
    if (count > 0 && static_cast<int64_t>(bounds[0].lLbound) + (count - 1) >
                         std::numeric_limits<int32_t>::max()) {
        return WQ_E_INVALIDARG;
    }
    try {
        out->reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const auto index = static_cast<int32_t>(bounds[0].lLbound + static_cast<int64_t>(i));
            CWqVariant element;
            WQVARIANT& v = element.Get();
            if (vt == WQVT_VARIANT) {
                code = WqSafeArrayGetElement(array, &index, &v);
            } else {
                // The element is read into the value slot of its own type.
                WQVARIANT read;
                WqVariantInit(&read);
                code = WqSafeArrayGetElement(array, &index, &read.ullVal);
                if (WQ_SUCCEEDED(code)) {
                    read.vt = vt;
                    v = read;
                }
            }
            if (WQ_FAILED(code)) {
                out->clear();
                return code;
            }
            out->push_back(std::move(element));
        }
    } catch (const std::bad_alloc&) {
        out->clear();
        return WQ_E_OUTOFMEMORY;
    }
    return WQ_S_OK;
}

}  // namespace CCLumora
