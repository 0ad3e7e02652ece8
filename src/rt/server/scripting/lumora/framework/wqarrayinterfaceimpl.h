// Reference-counted, read-only array objects over a vector of variants.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "framework/wqatomicrefcount.h"
#include "wqcore/wqcore.h"

namespace WqInternal {

// The shared part of the array objects: counting, interface look-up, count
// and element copies. The concrete class adds GetPtrAt.
template <class Interface>
class CWqArrayInterfaceImpl : public Interface {
public:
    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    // IWqUnknown and IWqArrayVariant.
    WQRESULT QueryInterface(const IID& iid, void** out) override;

    // WQ_E_INVALIDARG for a null `out`.
    WQRESULT Count(uint32_t* out) override;
    // A copy written over `*out` without clearing it (callers pass an empty
    // variant); WQ_E_INVALIDARG for a null `out` or an index out of range.
    WQRESULT ElementAt(uint32_t index, WQVARIANT* out) override;

    // Clears every element.
    virtual ~CWqArrayInterfaceImpl();

protected:
    explicit CWqArrayInterfaceImpl(std::vector<WQVARIANT>&& items) noexcept;

    std::vector<WQVARIANT> m_items;

private:
    CWqAtomicRefCount m_refCount;
};

extern template class CWqArrayInterfaceImpl<IWqArrayVariant>;

class CWqArrayInterfaceImplVariant final : public CWqArrayInterfaceImpl<IWqArrayVariant> {
public:
    // WQ_E_INVALIDARG for a null `out` or an index out of range.
    WQRESULT GetPtrAt(uint32_t index, WQVARIANT** out) override;

    // A new object that takes the items over, with one reference, in `*out`
    // (which is overwritten). The items are handed over in every case: on
    // failure (WQ_E_POINTER for a null `out`, WQ_E_OUTOFMEMORY) they are
    // cleared. The source vector is left empty.
    static WQRESULT Create(std::vector<WQVARIANT>&& items, IWqArrayVariant** out);
    // The same with by-value copies of the items (VariantCopyByValue); on
    // failure `*out` is untouched.
    static WQRESULT Create(const std::vector<WQVARIANT>& items, IWqArrayVariant** out);
    // A new object over the elements of an array value (through the pointer
    // when by reference), or over a copy of any other value; a null array
    // gives an object without elements. On success the object `*out` held is
    // released and replaced; on failure `*out` is untouched.
    static WQRESULT CreateFromVariant(const WQVARIANT& value, IWqArrayVariant** out);

private:
    explicit CWqArrayInterfaceImplVariant(std::vector<WQVARIANT>&& items) noexcept
        : CWqArrayInterfaceImpl(std::move(items))
    {
    }
    ~CWqArrayInterfaceImplVariant() override = default;
};

}  // namespace WqInternal
