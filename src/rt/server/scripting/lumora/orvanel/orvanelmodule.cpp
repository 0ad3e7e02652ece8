/*
 * Turns a class id into a new plant model or plant object and owns the module object that does so.
 * CreateInstance picks a creation function by class id, and both of these run the same template,
 * which constructs the object, sets its identity, calls OnCreate and then queries the interface.
 * The module object sits in a global filled by MakeModuleObject, and callers reach it through
 * TheOrvanelModule.
 */
#include "orvanel/orvanelmodule.h"

#include <new>

#include "framework/moduleglobals.h"
#include "framework/tracing.h"
#include "framework/wqcoclass.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/hmiplantobject.h"

namespace CCLumora {

namespace {

// Declared ahead because the unit registration below takes its address, while the definition has
// to follow g_module.
void MakeModuleObject() noexcept;

}  // namespace

}  // namespace CCLumora

LUMORA_MODULE_UNIT(OrvanelTraceEngine, ::CCLumora::CUnitRank::kModule,
                   &::CCLumora::MakeModuleObject);

namespace CCLumora {

namespace {

// Creation of one object of class T for the class factory: T has a
// CWqCoClass part and answers QueryInterface with the first reference.
template <class T>
WQRESULT CreateCoClassInstance(const CLSID* clsid, const IID* iid, WQSTR className, void** out)
{
    if (out == nullptr) {
        return WQ_E_FAIL;
    }
    *out = nullptr;
    if (iid == nullptr) {
        return WQ_E_POINTER;
    }
    T* object = nullptr;
    try {
        // The constructor itself may still throw.
        object = new (std::nothrow) T();
    } catch (const std::bad_alloc&) {
        return WQ_E_OUTOFMEMORY;
    }
    if (object == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    // Destroyed through the co-class part, whatever its count (still 0 on
    // every failure path).
    CWqCoClass& coClass = *object;
    // The identity is set before OnCreate, so OnCreate can already rely on it. An allocation
    // failure here is turned into a result code after the object is destroyed.
    try {
        coClass.SetClassIdentity(clsid != nullptr ? *clsid : GUID_NULL, className);
    } catch (const std::bad_alloc&) {
        coClass.OnDestroy();
        delete &coClass;
        return WQ_E_OUTOFMEMORY;
    }
    WQRESULT result = coClass.OnCreate();
    void* answer = nullptr;
    // A successful query takes the first reference, which passes to the caller. If OnCreate
    // failed, the query is skipped and its code reaches the shared cleanup below.
    if (WQ_SUCCEEDED(result)) {
        result = object->QueryInterface(*iid, &answer);
    }
    if (WQ_FAILED(result)) {
        coClass.OnDestroy();
        delete &coClass;
        return result;
    }
    *out = answer;
    return result;
}

// Made at load, after the flags of this unit (framework/moduleglobals.h).
CModuleGlobal<OrvanelModule> g_module;

void MakeModuleObject() noexcept
{
    g_module.Make(CModuleObject::kModuleObject);
}

}  // namespace

OrvanelModule::OrvanelModule() noexcept
{
    WqInitializeCriticalSection(&m_lock);
}

OrvanelModule::~OrvanelModule()
{
    // Releases whatever WqExitModule has not already released; after that call the map is empty
    // and this does nothing.
    ReleaseCachedObjects();
    WqDeleteCriticalSection(&m_lock);
}

WQRESULT OrvanelModule::Init()
{
    return WQ_S_OK;
}

WQRESULT OrvanelModule::Exit()
{
    return WQ_S_OK;
}

WQRESULT OrvanelModule::CreateInstance(const CLSID* clsid, void* reserved, const IID* iid,
                                       WQSTR className, void** out)
{
    if (clsid == nullptr) {
        return WQ_E_CLASSNOTAVAILABLE;
    }
    if (*clsid == CLSID_HMIPlantModel) {
        return CreateHmiPlantModelInstance(clsid, reserved, iid, className, out);
    }
    if (*clsid == CLSID_HMIPlantObject) {
        return CreateHmiPlantObjectInstance(clsid, reserved, iid, className, out);
    }
    return WQ_E_CLASSNOTAVAILABLE;
}

void OrvanelModule::ReleaseCachedObjects()
{
    if (m_cachedObjects.empty()) {
        return;
    }
    for (auto& entry : m_cachedObjects) {
        if (entry.second != nullptr) {
            entry.second->Release();
        }
    }
    // Drops only the pointers, since the references were given up in the loop. Without it a second
    // call would release the same objects again.
    m_cachedObjects.clear();
}

OrvanelModule& TheOrvanelModule() noexcept
{
    return g_module.Get();
}

WQRESULT CreateHmiPlantModelInstance(const CLSID* clsid, void*, const IID* iid, WQSTR className,
                                     void** out)
{
    return CreateCoClassInstance<CHmiPlantModel>(clsid, iid, className, out);
}

WQRESULT CreateHmiPlantObjectInstance(const CLSID* clsid, void*, const IID* iid, WQSTR className,
                                      void** out)
{
    return CreateCoClassInstance<CHmiPlantObject>(clsid, iid, className, out);
}

}  // namespace CCLumora
