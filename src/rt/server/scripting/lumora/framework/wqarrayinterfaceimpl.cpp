#include "framework/wqarrayinterfaceimpl.h"

#include <limits>
#include <new>
#include <utility>

#include "framework/queryinterface.h"
#include "framework/wqvariant.h"

namespace WqInternal {

namespace {

// Each variant is cleared before the vector drops it, because items.clear() alone would not
// release what the variants hold.
void ClearItems(std::vector<WQVARIANT>& items) noexcept
{
    for (WQVARIANT& item : items) {
        WqVariantClear(&item);
    }
    items.clear();
}

// Copies the elements of a one-dimensional array into variants. An element
// type other than 48 becomes the type of each variant; its value is read into
// the variant's value storage, which has the element's layout.
WQRESULT ReadElements(WQSAFEARRAY* array, std::vector<WQVARIANT>& items)
{
    // On failure `items` keeps the elements read so far; clearing them is left to the caller, as
    // CreateFromVariant does.
    uint16_t vt = WQVT_EMPTY;
    WQRESULT result = WqSafeArrayGetVartype(array, &vt);
    if (WQ_FAILED(result)) {
        return result;
    }
    uint32_t dims = 0;
    const WQSAFEARRAYBOUND* bounds = nullptr;
    result = WqSafeArrayGetBounds(array, &dims, &bounds);
    if (WQ_FAILED(result)) {
        return result;
    }
    // The loop below passes the address of a single index, which fits an array of one dimension
    // only.
    if (dims != 1 || bounds == nullptr) {
        return WQ_E_INVALIDARG;
    }
    uint32_t count = 0;
    result = WqSafeArrayGetElementCount(array, 0, &count);
    if (WQ_FAILED(result)) {
        return result;
    }
    // Indices start at the lower bound, not at 0, and must fit 32 bits. The sum is made in 64 bits
    // so that it cannot wrap: lower bound 2147483646 with 2 elements ends at 2147483647 and
    // passes, with 3 it would end at 2147483648 and is refused.
    const int64_t first = bounds[0].lLbound;
    if (first + static_cast<int64_t>(count) - 1 > std::numeric_limits<int32_t>::max()) {
        return WQ_E_INVALIDARG;
    }
    items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const auto index = static_cast<int32_t>(first + i);
        WQVARIANT element{};
        WqVariantInit(&element);
        if (vt == WQVT_VARIANT) {
            result = WqSafeArrayGetElement(array, &index, &element);
        } else {
            // Zeroed first because a narrower element fills only part of the 64 bits. The type is
            // set after a successful read, so the variant never claims a value it did not get.
            element.ullVal = 0;
            result = WqSafeArrayGetElement(array, &index, &element.ullVal);
            if (WQ_SUCCEEDED(result)) {
                element.vt = vt;
            }
        }
        if (WQ_FAILED(result)) {
            return result;
        }
        items.push_back(element);
    }
    return WQ_S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared part
// ---------------------------------------------------------------------------

template <class Interface>
CWqArrayInterfaceImpl<Interface>::CWqArrayInterfaceImpl(std::vector<WQVARIANT>&& items) noexcept
    : m_items(std::move(items))
{
}

template <class Interface>
CWqArrayInterfaceImpl<Interface>::~CWqArrayInterfaceImpl()
{
    ClearItems(m_items);
}

template <class Interface>
WQRESULT CWqArrayInterfaceImpl<Interface>::QueryInterface(const IID& iid, void** out)
{
    using Self = CWqArrayInterfaceImpl<Interface>;
    static constexpr CCLumora::InterfaceEntry<Self> kInterfaces[] = {
        CCLumora::InterfaceRow<Self, IWqArrayVariant>(IID_IWqUnknown),
        CCLumora::InterfaceRow<Self, IWqArrayVariant>(IID_IWqArrayVariant),
    };
    return CCLumora::QueryInterfaceFromTable(this, kInterfaces, iid, out);
}

template <class Interface>
WQRESULT CWqArrayInterfaceImpl<Interface>::Count(uint32_t* out)
{
    if (out == nullptr) {
        return WQ_E_INVALIDARG;
    }
    *out = static_cast<uint32_t>(m_items.size());
    return WQ_S_OK;
}

template <class Interface>
WQRESULT CWqArrayInterfaceImpl<Interface>::ElementAt(uint32_t index, WQVARIANT* out)
{
    if (out == nullptr || index >= m_items.size()) {
        return WQ_E_INVALIDARG;
    }
    WqVariantInit(out);
    return WqVariantCopy(out, &m_items[index]);
}

template class CWqArrayInterfaceImpl<IWqArrayVariant>;

// ---------------------------------------------------------------------------
// Array of variants
// ---------------------------------------------------------------------------

WQRESULT CWqArrayInterfaceImplVariant::GetPtrAt(uint32_t index, WQVARIANT** out)
{
    // The pointer leads into m_items: the object keeps ownership of the variant, and the pointer
    // is good only while the object lives.
    if (out == nullptr || index >= m_items.size()) {
        return WQ_E_INVALIDARG;
    }
    *out = &m_items[index];
    return WQ_S_OK;
}

WQRESULT CWqArrayInterfaceImplVariant::Create(std::vector<WQVARIANT>&& items, IWqArrayVariant** out)
{
    if (out == nullptr) {
        ClearItems(items);
        return WQ_E_POINTER;
    }
    // The items move only once the object's storage exists.
    auto* array = new (std::nothrow) CWqArrayInterfaceImplVariant(std::move(items));
    // When the allocation fails the constructor does not run, so `items` is still full and is
    // cleared here.
    if (array == nullptr) {
        ClearItems(items);
        return WQ_E_OUTOFMEMORY;
    }
    // A plain clear, not ClearItems: the variants belong to the new object now.
    items.clear();
    array->AddRef();
    *out = array;
    return WQ_S_OK;
}

WQRESULT CWqArrayInterfaceImplVariant::Create(const std::vector<WQVARIANT>& items,
                                              IWqArrayVariant** out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    std::vector<WQVARIANT> copies;
    copies.reserve(items.size());
    for (const WQVARIANT& item : items) {
        WQVARIANT copy;
        WqVariantInit(&copy);
        // The object may outlive the items: each is kept by value.
        const WQRESULT result = VariantCopyByValue(item, &copy);
        if (WQ_FAILED(result)) {
            ClearItems(copies);
            return result;
        }
        copies.push_back(copy);
    }
    return Create(std::move(copies), out);
}

WQRESULT CWqArrayInterfaceImplVariant::CreateFromVariant(const WQVARIANT& value,
                                                         IWqArrayVariant** out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    // The object outlives the caller's value: it is copied by value first
    // (references followed, every array checked against its own element
    // type), and the elements are taken from that copy.
    WQVARIANT owned;
    WqVariantInit(&owned);
    WQRESULT result = VariantCopyByValue(value, &owned);
    if (WQ_FAILED(result)) {
        return result;
    }
    std::vector<WQVARIANT> items;
    if ((owned.vt & WQVT_ARRAY) != 0) {
        if (owned.parray != nullptr) {
            result = ReadElements(owned.parray, items);
        }
        WqVariantClear(&owned);
    } else {
        items.push_back(owned);
    }
    if (WQ_FAILED(result)) {
        ClearItems(items);
        return result;
    }
    IWqArrayVariant* created = nullptr;
    result = Create(std::move(items), &created);
    if (WQ_FAILED(result)) {
        return result;
    }
    if (*out != nullptr) {
        (*out)->Release();
    }
    *out = created;
    return WQ_S_OK;
}

}  // namespace WqInternal
