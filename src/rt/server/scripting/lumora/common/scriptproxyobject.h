// Script proxy objects: a script object (IWqDispatch) that stands in for
// another one, its target. The proxy answers IWqUnknown and IWqDispatch
// itself, hands member look-ups and calls to the target, and hands a fixed
// set of further interface queries to the target (the caller then gets the
// target's interface, not the proxy).
//
// CScriptPropertyAsFunctionHandler remembers a member id: a call of the
// handler (kind 3), whatever member id comes with it, becomes a call of that
// member of the target; gets, puts and look-ups pass through unchanged. So a
// value can be used like the object it is and called like a function, which
// reaches its member (0 for the default member).
//
// Ownership: the proxy holds one reference on its target. The count starts
// at 0: the maker takes the first reference. Target and member id are set
// before the handler is handed out and are not guarded afterwards; the count
// may change on any thread.
#pragma once

#include <cstdint>

#include "framework/wqatomicrefcount.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

class CScriptProxyObjectBase : public IWqDispatch {
public:
    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    // WQ_E_POINTER for a null `out`; IWqUnknown and IWqDispatch give the
    // proxy; IScriptDispose, IWqArrayVariant, ISupportsCallContext and two
    // further ids go to the target's QueryInterface; anything else, or any
    // of those without target, WQ_E_NOINTERFACE with `*out` null.
    WQRESULT QueryInterface(const IID& iid, void** out) override;
    // The target's answer; WQ_E_POINTER without target.
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override;
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                    WQVARIANT* result) override;

    IWqDispatch* Target() const noexcept { return m_target; }

protected:
    CScriptProxyObjectBase() noexcept = default;
    virtual ~CScriptProxyObjectBase();

    CScriptProxyObjectBase(const CScriptProxyObjectBase&) = delete;
    CScriptProxyObjectBase& operator=(const CScriptProxyObjectBase&) = delete;

    // The target becomes `target` (null clears it): the new one gets a
    // reference of the proxy's own before the old one is released.
    void ReplaceTarget(IWqDispatch* target) noexcept;

private:
    friend class ::CWqAtomicRefCount;

    CWqAtomicRefCount m_refCount;
    IWqDispatch* m_target = nullptr;
};

class CScriptPropertyAsFunctionHandler final : public CScriptProxyObjectBase {
public:
    CScriptPropertyAsFunctionHandler() noexcept = default;

    // A call (kind 3) reaches the stored member id; every other kind keeps
    // the id it came with.
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                    WQVARIANT* result) override;

    // Setters: a step that fails leaves target and member id as they were.
    // The target becomes `object`'s IWqDispatch, the member id `memberId`.
    void SetTargetObject(IWqUnknown* object, uint32_t memberId);
    // The target becomes `target` (null clears it), the member id `memberId`.
    void SetTarget(IWqDispatch* target, uint32_t memberId);
    // The target becomes `target`, the member id the one it gives `name`.
    void SetTargetByName(IWqDispatch* target, WQSTR name);
    // The target becomes `object`'s IWqDispatch, the member id the one it
    // gives `name`.
    void SetTargetObjectByName(IWqUnknown* object, WQSTR name);

    uint32_t MemberId() const noexcept { return m_memberId; }

private:
    friend class ::CWqAtomicRefCount;
    ~CScriptPropertyAsFunctionHandler() override = default;

    uint32_t m_memberId = 0;
};

}  // namespace CCLumora
