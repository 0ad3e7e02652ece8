// Small objects and helpers shared by the framework-glue tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "framework/wqatomicrefcount.h"
#include "values.h"
#include "wqcore/wqcore.h"

namespace lumora_test {

// A script object that only counts: it reports its count and whether it has
// been deleted, through flags that outlive it.
class CountingDispatch final : public IWqDispatch {
public:
    explicit CountingDispatch(bool* deleted = nullptr) : m_deleted(deleted) {}

    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        if (iid == IID_IWqUnknown || iid == IID_IWqDispatch) {
            *out = static_cast<IWqDispatch*>(this);
            AddRef();
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }
    WQRESULT GetIDsOfNames(WQSTR*, uint32_t, int32_t*) override { return WQ_E_NOTIMPL; }
    WQRESULT Invoke(int32_t, uint32_t, WQDISPPARAMS*, WQVARIANT*) override { return WQ_E_NOTIMPL; }

    ~CountingDispatch()
    {
        if (m_deleted != nullptr) {
            *m_deleted = true;
        }
    }

    uint32_t Count() const { return m_refCount.Count(); }

private:
    CWqAtomicRefCount m_refCount;
    bool* m_deleted;
};

inline std::wstring TextOf(WQSTR s)
{
    return WqStringText(s);
}

// Clears a variant that the test owns, and checks that clearing worked.
inline void ClearOwned(WQVARIANT& v)
{
    EXPECT_EQ(WqVariantClear(&v), WQ_S_OK);
}

}  // namespace lumora_test
