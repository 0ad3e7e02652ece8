// The module object: the class factory behind the exported module functions
// (moduleexports.cpp). It knows two class ids, creates a plant model or a
// plant object for them, gives the new object its class identity through the
// object's co-class part and hands out the requested interface.
#pragma once

#include <map>

#include "framework/moduleexport.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// {F46E6C75-9E76-4942-992B-E88A8FDEEE72}
inline constexpr CLSID CLSID_HMIPlantModel = {
    0xF46E6C75, 0x9E76, 0x4942, {0x99, 0x2B, 0xE8, 0x8A, 0x8F, 0xDE, 0xEE, 0x72}};
// {77395BFB-E7BE-45EE-BE5F-165ABB5617FA}
inline constexpr CLSID CLSID_HMIPlantObject = {
    0x77395BFB, 0xE7BE, 0x45EE, {0xBE, 0x5F, 0x16, 0x5A, 0xBB, 0x56, 0x17, 0xFA}};

class OrvanelModule {
public:
    // An empty object cache and an initialised critical section.
    OrvanelModule() noexcept;
    // Releases the cache and deletes the critical section.
    virtual ~OrvanelModule();

    OrvanelModule(const OrvanelModule&) = delete;
    OrvanelModule& operator=(const OrvanelModule&) = delete;

    // The framework's module protocol; both do nothing and return 0.
    virtual WQRESULT Init();
    virtual WQRESULT Exit();

    // The class factory. For a known class id: WQ_E_FAIL for a null `out`
    // (nothing made); otherwise `*out` is set to null, the object is made,
    // its co-class part receives `clsid` and a shared copy of `className`
    // (null stays null), OnCreate runs and the object is asked for `iid`.
    // A failure of either destroys the object (after OnDestroy) and is
    // returned; `*out` stays null. A null `iid` gives WQ_E_POINTER before
    // anything is made. Any other class id gives WQ_E_CLASSNOTAVAILABLE and
    // leaves `*out` untouched. `reserved` is not used.
    virtual WQRESULT CreateInstance(const CLSID* clsid, void* reserved, const IID* iid,
                                    WQSTR className, void** out);

    // Releases every cached object once, in key order, and empties the
    // cache. The module never fills it; the framework's protocol has it.
    void ReleaseCachedObjects();

protected:
    // Cached objects by class id, one reference each.
    std::map<GUID, IWqUnknown*> m_cachedObjects;

private:
    WQCRITICAL_SECTION m_lock{};
};

// The one module object, made at load and destroyed at unload.
OrvanelModule& TheOrvanelModule() noexcept;

// The creation steps of OrvanelModule::CreateInstance for one class, whatever
// the class id (which the co-class part stores; null stores all zero).
WQRESULT CreateHmiPlantModelInstance(const CLSID* clsid, void* reserved, const IID* iid,
                                     WQSTR className, void** out);
WQRESULT CreateHmiPlantObjectInstance(const CLSID* clsid, void* reserved, const IID* iid,
                                      WQSTR className, void** out);

}  // namespace CCLumora

// The exported module functions (moduleexports.cpp). WqCreateInstanceModule
// copies the class id and the interface id and calls the module object's
// CreateInstance; a null class id gives WQ_E_CLASSNOTAVAILABLE.
extern "C" {
LUMORA_EXPORT WQRESULT WqInitModule();
LUMORA_EXPORT WQRESULT WqCreateInstanceModule(const CLSID* clsid, void* reserved, const IID* iid,
                                              WQSTR className, void** out);
// Releases the module object's cached objects; the library may be unloaded
// after it. What the runtime must guarantee before it unloads the library:
// no script object of the module is still referenced, and no data source
// still holds a reply or an alarm notification sink of the module, nor
// calls one (its threads have stopped or let go of them): code run after
// the unload would be unmapped. Unload then destroys the module's globals
// (framework/moduleglobals.h).
LUMORA_EXPORT WQRESULT WqExitModule();
}
