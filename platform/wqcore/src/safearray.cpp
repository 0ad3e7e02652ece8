// Safe arrays: typed, bounded, possibly multi-dimensional element blocks.
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal.h"

namespace wqcore {

namespace {

size_t ElementSize(uint16_t vt) noexcept
{
    switch (vt) {
        case WQVT_BOOL:
        case WQVT_UI1:
            return 1;
        case WQVT_I4:
        case WQVT_UI4:
            return 4;
        case WQVT_VARIANT:
            return sizeof(WQVARIANT);
        default:  // 64-bit numbers, handles and interface pointers
            return 8;
    }
}

// Zeroed element storage; never null for a successful call, also for zero
// elements, so that callers always get a usable data pointer.
unsigned char* NewStorage(size_t total, size_t elemSize) noexcept
{
    return static_cast<unsigned char*>(std::calloc(total > 0 ? total : 1, elemSize));
}

// Offset of the element block behind a descriptor with `dims` bounds.
size_t InlineDataOffset(uint32_t dims) noexcept
{
    const size_t head = sizeof(WQSAFEARRAY) + dims * sizeof(WQSAFEARRAYBOUND);
    return (head + alignof(WQVARIANT) - 1) / alignof(WQVARIANT) * alignof(WQVARIANT);
}

// The descriptor, its bounds and its zeroed elements in one block: one
// allocation per array. A resize moves the elements to a block of their own.
WQSAFEARRAY* NewArray(uint16_t vt, uint32_t dims, const WQSAFEARRAYBOUND* bounds) noexcept
{
    const size_t elemSize = ElementSize(vt);
    size_t total = 1;
    for (uint32_t d = 0; d < dims; ++d) {
        const size_t c = bounds[d].cElements;
        if (c != 0 && total > SIZE_MAX / elemSize / c) {
            return nullptr;
        }
        total *= c;
    }
    const size_t offset = InlineDataOffset(dims);
    // At least one element's room, so that the data pointer is always usable.
    const size_t dataSize = (total > 0 ? total : 1) * elemSize;
    if (dataSize > SIZE_MAX - offset) {
        return nullptr;
    }
    void* mem = std::malloc(offset + dataSize);
    if (mem == nullptr) {
        return nullptr;
    }
    unsigned char* const base = static_cast<unsigned char*>(mem);
    WQSAFEARRAY* psa = new (mem) WQSAFEARRAY;
    psa->vt = vt;
    psa->dims = dims;
    psa->locks.store(0, std::memory_order_relaxed);
    psa->elemSize = elemSize;
    psa->total = total;
    psa->data = base + offset;
    psa->bounds = reinterpret_cast<WQSAFEARRAYBOUND*>(base + sizeof(WQSAFEARRAY));
    std::memcpy(psa->bounds, bounds, dims * sizeof(WQSAFEARRAYBOUND));
    std::memset(psa->data, 0, dataSize);
    LiveInc(kLiveArrays);
    return psa;
}

// True while the elements still live in the descriptor's own block.
bool HasInlineData(const WQSAFEARRAY* psa) noexcept
{
    return psa->data == reinterpret_cast<const unsigned char*>(psa) + InlineDataOffset(psa->dims);
}

// Frees one element and zeroes its slot. A variant that cannot be cleared
// (it holds an accessed array) is left as it is and the failure returned.
WQRESULT FreeElement(uint16_t vt, unsigned char* slot) noexcept
{
    switch (vt) {
        case WQVT_VARIANT: {
            const WQRESULT hr = ClearVariant(reinterpret_cast<WQVARIANT*>(slot));
            if (WQ_FAILED(hr)) {
                return hr;
            }
            break;
        }
        case WQVT_STR: {
            WQSTR s;
            std::memcpy(&s, slot, sizeof s);
            WqDestroyString(s);
            break;
        }
        case WQVT_REF: {
            REF* r;
            std::memcpy(&r, slot, sizeof r);
            FreeRef(r);
            break;
        }
        case WQVT_SREF: {
            SREF* s;
            std::memcpy(&s, slot, sizeof s);
            FreeSref(s);
            break;
        }
        case WQVT_UNKNOWN:
        case WQVT_DISPATCH: {
            IWqUnknown* p;
            std::memcpy(&p, slot, sizeof p);
            if (p != nullptr) {
                p->Release();
            }
            break;
        }
        default:
            break;
    }
    std::memset(slot, 0, ElementSize(vt));
    return WQ_S_OK;
}

// Frees elements [from, to). An element that cannot be freed is dropped:
// its owner is going away and nothing better can be done.
void FreeElements(uint16_t vt, unsigned char* data, size_t from, size_t to,
                  size_t elemSize) noexcept
{
    if (vt == WQVT_VARIANT || vt == WQVT_STR || vt == WQVT_REF || vt == WQVT_SREF ||
        vt == WQVT_UNKNOWN || vt == WQVT_DISPATCH) {
        for (size_t i = from; i < to; ++i) {
            FreeElement(vt, data + i * elemSize);
        }
    }
}

// Copies one element value from `src` (storage of the element type) into
// `dst` (overwritten). Fails only when out of memory.
WQRESULT CopyElement(uint16_t vt, unsigned char* dst, const unsigned char* src) noexcept
{
    switch (vt) {
        case WQVT_VARIANT:
            return CopyVariant(reinterpret_cast<WQVARIANT*>(dst),
                               reinterpret_cast<const WQVARIANT*>(src));
        case WQVT_STR: {
            WQSTR s;
            std::memcpy(&s, src, sizeof s);
            WqCopyString(s);
            break;
        }
        case WQVT_REF: {
            REF* r;
            std::memcpy(&r, src, sizeof r);
            if (r != nullptr && (r = NewRef(r)) == nullptr) {
                return WQ_E_OUTOFMEMORY;
            }
            std::memcpy(dst, &r, sizeof r);
            return WQ_S_OK;
        }
        case WQVT_SREF: {
            SREF* s;
            std::memcpy(&s, src, sizeof s);
            if (s != nullptr && (s = NewSrefCopy(s)) == nullptr) {
                return WQ_E_OUTOFMEMORY;
            }
            std::memcpy(dst, &s, sizeof s);
            return WQ_S_OK;
        }
        case WQVT_UNKNOWN:
        case WQVT_DISPATCH: {
            IWqUnknown* p;
            std::memcpy(&p, src, sizeof p);
            if (p != nullptr) {
                p->AddRef();
            }
            break;
        }
        default:
            break;
    }
    std::memmove(dst, src, ElementSize(vt));
    return WQ_S_OK;
}

// Offset of the element at `indices`, row-major; false for a bad index.
bool ElementOffset(const WQSAFEARRAY* psa, const int32_t* indices, size_t* offset) noexcept
{
    size_t flat = 0;
    for (uint32_t d = 0; d < psa->dims; ++d) {
        const int64_t rel = static_cast<int64_t>(indices[d]) - psa->bounds[d].lLbound;
        if (rel < 0 || rel >= static_cast<int64_t>(psa->bounds[d].cElements)) {
            return false;
        }
        flat = flat * psa->bounds[d].cElements + static_cast<size_t>(rel);
    }
    *offset = flat * psa->elemSize;
    return true;
}

}  // namespace

WQRESULT CopyArray(const WQSAFEARRAY* src, WQSAFEARRAY** out) noexcept
{
    if (src == nullptr) {
        *out = nullptr;
        return WQ_S_OK;
    }
    WQSAFEARRAY* copy = NewArray(src->vt, src->dims, src->bounds);
    if (copy == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < src->total; ++i) {
        const size_t off = i * src->elemSize;
        const WQRESULT hr = CopyElement(src->vt, copy->data + off, src->data + off);
        if (WQ_FAILED(hr)) {
            DestroyArray(copy);
            return hr;
        }
    }
    *out = copy;
    return WQ_S_OK;
}

WQRESULT DestroyArray(WQSAFEARRAY* psa) noexcept
{
    if (psa == nullptr) {
        return WQ_S_OK;
    }
    if (psa->locks.load(std::memory_order_acquire) != 0) {
        return WQ_E_FAIL;
    }
    FreeElements(psa->vt, psa->data, 0, psa->total, psa->elemSize);
    if (!HasInlineData(psa)) {
        std::free(psa->data);
    }
    psa->~WQSAFEARRAY();
    std::free(psa);
    LiveDec(kLiveArrays);
    return WQ_S_OK;
}

}  // namespace wqcore

using namespace wqcore;

extern "C" {

WQCORE_API WQSAFEARRAY* WqSafeArrayCreate(uint16_t vt, uint32_t dims,
                                          const WQSAFEARRAYBOUND* bounds)
{
    if (!IsElementType(vt) || dims == 0 || bounds == nullptr) {
        return nullptr;
    }
    if (ShouldFail(WQ_FAIL_SAFEARRAY_CREATE)) {
        return nullptr;
    }
    return NewArray(vt, dims, bounds);
}

WQCORE_API WQRESULT WqSafeArrayDestroy(WQSAFEARRAY* psa)
{
    return DestroyArray(psa);
}

WQCORE_API WQRESULT WqSafeArrayCopy(const WQSAFEARRAY* src, WQSAFEARRAY** out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    if (ShouldFail(WQ_FAIL_SAFEARRAY_COPY)) {
        return WQ_E_OUTOFMEMORY;
    }
    return CopyArray(src, out);
}

WQCORE_API WQRESULT WqSafeArrayGetElement(WQSAFEARRAY* psa, const int32_t* indices, void* out)
{
    if (ShouldFail(WQ_FAIL_SAFEARRAY_GETELEMENT)) {
        return WQ_E_FAIL;
    }
    size_t off;
    if (psa == nullptr || indices == nullptr || out == nullptr ||
        !ElementOffset(psa, indices, &off)) {
        return WQ_E_INVALIDARG;
    }
    // Copy into a local first: `out` may alias the element itself.
    alignas(WQVARIANT) unsigned char tmp[sizeof(WQVARIANT)];
    const WQRESULT hr = CopyElement(psa->vt, tmp, psa->data + off);
    if (WQ_SUCCEEDED(hr)) {
        std::memcpy(out, tmp, psa->elemSize);
    }
    return hr;
}

WQCORE_API WQRESULT WqSafeArrayPutElement(WQSAFEARRAY* psa, const int32_t* indices,
                                          const void* value)
{
    if (ShouldFail(WQ_FAIL_SAFEARRAY_PUTELEMENT)) {
        return WQ_E_FAIL;
    }
    size_t off;
    if (psa == nullptr || indices == nullptr || !ElementOffset(psa, indices, &off)) {
        return WQ_E_INVALIDARG;
    }
    const bool handle = psa->vt == WQVT_UNKNOWN || psa->vt == WQVT_STR || psa->vt == WQVT_REF ||
                        psa->vt == WQVT_SREF || psa->vt == WQVT_DISPATCH;
    if (!handle && value == nullptr) {
        return WQ_E_INVALIDARG;
    }
    // For handle types the value is the handle itself: point at a local slot
    // that holds it, so that one copy routine serves every type.
    const unsigned char* src = static_cast<const unsigned char*>(value);
    if (handle) {
        src = reinterpret_cast<const unsigned char*>(&value);
    }
    alignas(WQVARIANT) unsigned char tmp[sizeof(WQVARIANT)];
    const WQRESULT hr = CopyElement(psa->vt, tmp, src);
    if (WQ_FAILED(hr)) {
        return hr;
    }
    unsigned char* slot = psa->data + off;
    const WQRESULT freed = FreeElement(psa->vt, slot);
    if (WQ_FAILED(freed)) {
        FreeElement(psa->vt, tmp);
        return freed;
    }
    std::memcpy(slot, tmp, psa->elemSize);
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqSafeArrayAccessData(WQSAFEARRAY* psa, void** data)
{
    if (psa == nullptr || data == nullptr) {
        return WQ_E_INVALIDARG;
    }
    if (ShouldFail(WQ_FAIL_SAFEARRAY_ACCESS)) {
        return WQ_E_FAIL;
    }
    psa->locks.fetch_add(1, std::memory_order_acq_rel);
    *data = psa->data;
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqSafeArrayUnaccessData(WQSAFEARRAY* psa)
{
    if (psa == nullptr) {
        return WQ_E_INVALIDARG;
    }
    uint32_t locks = psa->locks.load(std::memory_order_relaxed);
    do {
        if (locks == 0) {
            return WQ_E_FAIL;  // not accessed
        }
    } while (!psa->locks.compare_exchange_weak(locks, locks - 1, std::memory_order_acq_rel,
                                               std::memory_order_relaxed));
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqSafeArrayGetVartype(const WQSAFEARRAY* psa, uint16_t* vt)
{
    if (psa == nullptr || vt == nullptr) {
        return WQ_E_INVALIDARG;
    }
    *vt = psa->vt;
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqSafeArrayGetElementCount(const WQSAFEARRAY* psa, uint32_t dim,
                                               uint32_t* count)
{
    if (ShouldFail(WQ_FAIL_SAFEARRAY_COUNT)) {
        return WQ_E_FAIL;
    }
    if (psa == nullptr || count == nullptr || dim >= psa->dims) {
        return WQ_E_INVALIDARG;
    }
    *count = psa->bounds[dim].cElements;
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqSafeArrayGetBounds(const WQSAFEARRAY* psa, uint32_t* dims,
                                         const WQSAFEARRAYBOUND** bounds)
{
    if (psa == nullptr) {
        return WQ_E_INVALIDARG;
    }
    if (dims != nullptr) {
        *dims = psa->dims;
    }
    if (bounds != nullptr) {
        *bounds = psa->bounds;
    }
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqSafeArrayRedim(WQSAFEARRAY* psa, const WQSAFEARRAYBOUND* bound)
{
    if (psa == nullptr || bound == nullptr) {
        return WQ_E_INVALIDARG;
    }
    if (psa->dims != 1) {
        return WQ_E_NOTSUPPORTED;
    }
    if (psa->locks.load(std::memory_order_acquire) != 0) {
        return WQ_E_FAIL;
    }
    const size_t count = bound->cElements;
    if (count > SIZE_MAX / psa->elemSize) {
        return WQ_E_OUTOFMEMORY;
    }
    if (count <= psa->total) {
        // Shrinking keeps the block: the dropped elements are freed and
        // zeroed, the room stays unused.
        FreeElements(psa->vt, psa->data, count, psa->total, psa->elemSize);
        psa->total = count;
        psa->bounds[0] = *bound;
        return WQ_S_OK;
    }
    // The new block comes first, so that a failed allocation changes nothing.
    unsigned char* data = NewStorage(count, psa->elemSize);
    if (data == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    const size_t kept = count < psa->total ? count : psa->total;
    FreeElements(psa->vt, psa->data, kept, psa->total, psa->elemSize);
    if (kept > 0) {
        std::memcpy(data, psa->data, kept * psa->elemSize);
    }
    if (!HasInlineData(psa)) {
        std::free(psa->data);
    }
    psa->data = data;
    psa->total = count;
    psa->bounds[0] = *bound;
    return WQ_S_OK;
}

}  // extern "C"
