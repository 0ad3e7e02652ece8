#include "framework/arrayof.h"

#include "framework/wqvariant.h"

namespace CCLumora {

WQSAFEARRAY* ArrayOf(const WQVARIANT& value, uint16_t arrayType, uint32_t minCount,
                     ArrayReference reference) noexcept
{
    const uint16_t code = reference == ArrayReference::kOrByReference
                              ? static_cast<uint16_t>(value.vt & ~WQVT_BYREF)
                              : value.vt;
    if (code != arrayType || (arrayType & WQVT_ARRAY) == 0) {
        return nullptr;
    }
    WQSAFEARRAY* const array = VariantArray(value);
    uint16_t vt = WQVT_EMPTY;
    if (array == nullptr || WQ_FAILED(WqSafeArrayGetVartype(array, &vt)) ||
        vt != (arrayType & WQVT_TYPEMASK)) {
        return nullptr;
    }
    uint32_t count = 0;
    if (minCount > 0 &&
        (WQ_FAILED(WqSafeArrayGetElementCount(array, 0, &count)) || count < minCount)) {
        return nullptr;
    }
    return array;
}

}  // namespace CCLumora
