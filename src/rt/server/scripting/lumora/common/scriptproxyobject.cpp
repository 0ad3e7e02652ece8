/*
 * Keeps one counted reference to a target object and passes member look-ups, calls and a short
 * list of interface queries on to it. Setters on the handler first obtain a dispatch pointer or
 * member id, then store both through SetTarget, and a later method call swaps the caller's id for
 * the stored one. Each change of target goes through ReplaceTarget, which the destructor also uses
 * to give the reference back.
 */
#include "common/scriptproxyobject.h"

#include "framework/queryinterface.h"
#include "framework/wqinterfaceptr.h"
#include "hmishd/scriptobject.h"

namespace CCLumora {

namespace {

// {C6BF4850-CF68-4D24-A8D7-A2AE09D059A8}
constexpr IID kForwardedInterfaceA = {
    0xC6BF4850, 0xCF68, 0x4D24, {0xA8, 0xD7, 0xA2, 0xAE, 0x09, 0xD0, 0x59, 0xA8}};
// {D064367E-D4FF-4DC2-992A-6B26D6DF754D}
constexpr IID kForwardedInterfaceB = {
    0xD064367E, 0xD4FF, 0x4DC2, {0x99, 0x2A, 0x6B, 0x26, 0xD6, 0xDF, 0x75, 0x4D}};

// The interfaces a proxy hands to its target, in the order they are
// compared.
const IID* const kForwardedInterfaces[] = {
    &IID_IScriptDispose,       &kForwardedInterfaceA, &IID_IWqArrayVariant,
    &IID_ISupportsCallContext, &kForwardedInterfaceB,
};

bool IsForwarded(const IID& iid) noexcept
{
    for (const IID* forwarded : kForwardedInterfaces) {
        if (*forwarded == iid) {
            return true;
        }
    }
    return false;
}

// The object's IWqDispatch with one reference; null when it has none.
CWqInterfacePtr<IWqDispatch> DispatchOf(IWqUnknown* object) noexcept
{
    CWqInterfacePtr<IWqDispatch> dispatch;
    if (object != nullptr &&
        WQ_FAILED(object->QueryInterface(IID_IWqDispatch, dispatch.receive_void()))) {
        // A failed query counts as having no dispatch, so callers need only test for null.
        dispatch.reset();
    }
    return dispatch;
}

// The id `target` gives `name`; false when the look-up fails.
bool MemberIdOf(IWqDispatch* target, WQSTR name, uint32_t& id) noexcept
{
    int32_t found = -1;
    if (target == nullptr || WQ_FAILED(target->GetIDsOfNames(&name, 1, &found))) {
        return false;
    }
    // Written only after a successful look-up; on failure the caller's id keeps its value.
    id = static_cast<uint32_t>(found);
    return true;
}

}  // namespace

CScriptProxyObjectBase::~CScriptProxyObjectBase()
{
    ReplaceTarget(nullptr);
}

WQRESULT CScriptProxyObjectBase::QueryInterface(const IID& iid, void** out)
{
    static constexpr InterfaceEntry<CScriptProxyObjectBase> kOwnInterfaces[] = {
        InterfaceRow<CScriptProxyObjectBase, IWqDispatch>(IID_IWqUnknown),
        InterfaceRow<CScriptProxyObjectBase, IWqDispatch>(IID_IWqDispatch),
    };
    // A null `out` or a missing target falls through to the proxy's own table, which holds none of
    // the forwarded ids.
    if (out != nullptr && m_target != nullptr && IsForwarded(iid)) {
        return m_target->QueryInterface(iid, out);
    }
    return QueryInterfaceFromTable(this, kOwnInterfaces, iid, out);
}

WQRESULT CScriptProxyObjectBase::GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids)
{
    return m_target != nullptr ? m_target->GetIDsOfNames(names, count, ids) : WQ_E_POINTER;
}

WQRESULT CScriptProxyObjectBase::Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                                        WQVARIANT* result)
{
    return m_target != nullptr ? m_target->Invoke(memberId, kind, params, result) : WQ_E_POINTER;
}

void CScriptProxyObjectBase::ReplaceTarget(IWqDispatch* target) noexcept
{
    // Setting the same target again leaves its reference count alone.
    if (target == m_target) {
        return;
    }
    // The new target is referenced before the old one is released, because the old one may hold
    // the last other reference to it.
    if (target != nullptr) {
        target->AddRef();
    }
    IWqDispatch* const old = m_target;
    // Stored before the release below, so code that runs during that release and comes back to
    // this proxy finds the new target, not the one going away.
    m_target = target;
    if (old != nullptr) {
        old->Release();
    }
}

WQRESULT CScriptPropertyAsFunctionHandler::Invoke(int32_t memberId, uint32_t kind,
                                                  WQDISPPARAMS* params, WQVARIANT* result)
{
    // The script engine calls the handler itself with an id of its own
    // choosing: only a call of the stored member reaches the right one.
    if ((kind & 0xFF) == WQ_INVOKE_METHOD) {
        memberId = static_cast<int32_t>(m_memberId);
    }
    return CScriptProxyObjectBase::Invoke(memberId, kind, params, result);
}

void CScriptPropertyAsFunctionHandler::SetTargetObject(IWqUnknown* object, uint32_t memberId)
{
    // This reference lasts until the function returns; ReplaceTarget takes the proxy's own before
    // then.
    const CWqInterfacePtr<IWqDispatch> target = DispatchOf(object);
    if (target) {
        SetTarget(target.get(), memberId);
    }
}

void CScriptPropertyAsFunctionHandler::SetTarget(IWqDispatch* target, uint32_t memberId)
{
    ReplaceTarget(target);
    m_memberId = memberId;
}

void CScriptPropertyAsFunctionHandler::SetTargetByName(IWqDispatch* target, WQSTR name)
{
    uint32_t id = 0;
    // The id is looked up before anything is stored, so target and member id change together or
    // not at all. A null target fails here too and does not clear the old one.
    if (MemberIdOf(target, name, id)) {
        SetTarget(target, id);
    }
}

void CScriptPropertyAsFunctionHandler::SetTargetObjectByName(IWqUnknown* object, WQSTR name)
{
    const CWqInterfacePtr<IWqDispatch> target = DispatchOf(object);
    SetTargetByName(target.get(), name);
}

}  // namespace CCLumora
