// HMIPlantObject: the fall-back of member names and calls to the
// object-type extension manager.
#include <new>

#include "orvanel/extensionconfiguration.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/scriptobjectextensionmanager.h"

namespace CCLumora {

namespace {

// Answers member names that the plant object does not know through an extension manager, made at
// the first such name and then kept. Calls follow the same split: ids that the manager recognises
// as extension ids go to it, all others to the base class.
constexpr const WQCHAR* kTypeName = L"HMIPlantObject";

}  // namespace

std::shared_ptr<CScriptObjectExtensionManager> CHmiPlantObject::CreateExtensionManager(
    const CWqREF* node, IScriptHmiPlantObject* object)
{
    // Has to come first, because the prefixed type name below is built from the prefix.
    ReadObjectExtensionPrefix();
    const CWqString typeName(kTypeName);
    const CWqString prefixedTypeName = ExtensionPrefix() + typeName;
    return std::make_shared<CScriptObjectExtensionManager>(node != nullptr ? node->Get() : nullptr,
                                                           typeName, prefixedTypeName, object);
}

WQRESULT CHmiPlantObject::GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids)
{
    const WQRESULT own = CHmiPlantObjectBaseImpl::GetIDsOfNames(names, count, ids);
    if (own != WQ_E_NOTFOUND) {
        return own;
    }
    if (!m_extensionManager) {
        if (m_makingExtensionManager) {
            return own;
        }
        // Out of memory: no manager (the next unknown name tries again), the
        // names the own table left unknown keep -1.
        m_makingExtensionManager = true;
        WQRESULT made = WQ_S_OK;
        try {
            m_extensionManager = CreateExtensionManager(&m_nodeRef, this);
        } catch (const std::bad_alloc&) {
            made = WQ_E_OUTOFMEMORY;
        }
        m_makingExtensionManager = false;
        if (WQ_FAILED(made)) {
            return made;
        }
    }
    return m_extensionManager->GetIDsOfNames(names, count, ids);
}

WQRESULT CHmiPlantObject::Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                                 WQVARIANT* result)
{
    if (m_extensionManager && CScriptObjectExtensionManager::IsExtensionDispId(memberId)) {
        // Held for the call: the extension may dispose of this object.
        const std::shared_ptr<CScriptObjectExtensionManager> manager = m_extensionManager;
        // An extension object that runs out of memory may throw: the script
        // gets the code.
        try {
            return manager->Invoke(memberId, kind, params, result);
        } catch (const std::bad_alloc&) {
            return WQ_E_OUTOFMEMORY;
        }
    }
    return CHmiPlantObjectBaseImpl::Invoke(memberId, kind, params, result);
}

}  // namespace CCLumora
