#include "framework/wqsafearray.h"

namespace {

// More dimensions than any caller uses; the bounds records live on the stack.
constexpr uint32_t kMaxDims = 32;

}  // namespace

CWqSafeArray& CWqSafeArray::operator=(CWqSafeArray&& other) noexcept
{
    if (&other != this) {
        Attach(other.Detach());
    }
    return *this;
}

WQRESULT CWqSafeArray::Create(uint16_t vt, uint32_t dims, uint32_t count, int32_t lowerBound)
{
    Destroy();
    if (dims == 0 || dims > kMaxDims) {
        return WQ_E_FAIL;
    }
    WQSAFEARRAYBOUND bounds[kMaxDims];
    for (uint32_t i = 0; i < dims; ++i) {
        bounds[i].cElements = count;
        bounds[i].lLbound = lowerBound;
    }
    m_array = WqSafeArrayCreate(vt, dims, bounds);
    return m_array != nullptr ? WQ_S_OK : WQ_E_FAIL;
}

WQRESULT CWqSafeArray::Destroy() noexcept
{
    WQSAFEARRAY* array = m_array;
    m_array = nullptr;
    return WqSafeArrayDestroy(array);
}

void CWqSafeArray::Attach(WQSAFEARRAY* array) noexcept
{
    if (array != m_array) {
        Destroy();
        m_array = array;
    }
}

uint64_t SafeArrayTotalCount(const WQSAFEARRAY* array) noexcept
{
    uint32_t dims = 0;
    const WQSAFEARRAYBOUND* bounds = nullptr;
    if (array == nullptr || WQ_FAILED(WqSafeArrayGetBounds(array, &dims, &bounds)) ||
        bounds == nullptr || dims == 0) {
        return 0;
    }
    // At most 32 factors below 2^32 each: the storage the array holds bounds
    // the product, so it fits once it is not 0.
    uint64_t total = 1;
    for (uint32_t d = 0; d < dims; ++d) {
        if (bounds[d].cElements == 0) {
            return 0;
        }
        total *= bounds[d].cElements;
    }
    return total;
}
