// HMIPlantModel: the entry object of the plant object model. The class
// factory creates it; scripts find plant objects through it and read its
// LastError. It owns the connections to the runtime's plant-model source,
// browsing source and name resolver and the language of node reads; plant
// objects, properties and property sets reach these through the model they
// hold.
//
// The model keeps no plant data beyond one script call: the plant objects a
// look-up or search makes are collected in the object map and released at
// the end of the call, except those handed to the script.
//
// Threads: every member runs on the script engine's thread, one call at a
// time, and the model has no lock. The plant objects, properties, property
// sets and source handlers reach the sources, the language and the name
// qualification (GetCpmSource, GetBrowsingSource, GetNameResolver,
// GetLanguage, QualifyNames) from inside a script call on that thread too,
// never from a reply completing on a source's thread. The sources and the
// language are set by the constructor; afterwards only Dispose changes one
// (the plant-model source, dropped for good). AddRef and Release may come
// from any thread: a late reply that holds a handler holds the model too,
// so the last release, and the destructor with it, may run on a source's
// thread.
//
// Scratch of the running call: the object map, the view-path array and the
// view-node-id variant belong to the one script call that runs. A call
// empties what the previous one left when it starts (ResetCallScratch) and
// releases the map when it ends (FinishSearch), so no call sees another's
// objects. One set of scratch serves every call because no call runs inside
// another: what a call uses meanwhile (handlers, plant objects) asks the
// model only for its sources, language and name qualification.
#pragma once

#include <cstdint>
#include <vector>

#include "common/fullqualifiednamehelper.h"
#include "framework/typeinfoimpl.h"
#include "framework/wqatomicrefcount.h"
#include "framework/wqcoclass.h"
#include "framework/wqinterfaceptr.h"
#include "framework/wqref.h"
#include "framework/wqsafearray.h"
#include "framework/wqvariant.h"
#include "hmigfx/hmigfx.h"
#include "hmishd/hmishd.h"
#include "orvanel/hmiplantmodelbase.h"
#include "orvanel/plantmodeldatahelper.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

struct CPropertyReadResult;
class CHmiPlantModel;

namespace test_hooks {
// The raw code of the model's last look-up or search.
inline uint32_t LastErrorCode(const CHmiPlantModel& model) noexcept;
}  // namespace test_hooks

class CHmiPlantModel : public CHmiPlantModelBaseImpl,
                       public IScriptDispose,
                       public ISupportsCallContext,
                       public CWqCoClass,
                       public CTypeInfoPlantModelImpl {
public:
    // Count 0; the sources are made from the runtime's configuration. A
    // source that cannot be made is traced and left null.
    CHmiPlantModel();

    CHmiPlantModel(const CHmiPlantModel&) = delete;
    CHmiPlantModel& operator=(const CHmiPlantModel&) = delete;

    // IWqUnknown, shared by every part of the object.
    uint32_t AddRef() override { return m_refCount.AddRef(); }
    // At 0 the co-class part's OnDestroy runs and the object deletes itself.
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    // IWqUnknown, IScriptHmiPlantModel and IWqDispatch give the primary
    // part; IScriptDispose, ISupportsCallContext and IScriptTypeInfo their
    // parts. WQ_E_POINTER for a null out, WQ_E_NOINTERFACE (out null) for
    // any other id.
    WQRESULT QueryInterface(const IID& iid, void** out) override;

    // IScriptHmiPlantModel, one operation family per file
    // (hmiplantmodel_<family>.cpp).
    WQRESULT GetPlantObject(WQVARIANT* name, WQVARIANT* result) override;
    // The searches (hmiplantmodel_search.cpp): arrays of plant objects
    // (ArrayType::kVariant of type-53 elements) in node-reference order.
    WQRESULT GetPlantObjectsByType(WQVARIANT* typeName, WQVARIANT* path,
                                   WQVARIANT* result) override;
    WQRESULT GetPlantObjectsByPropertyNames(WQVARIANT* propertyNames, WQVARIANT* view,
                                            WQVARIANT* result) override;
    WQRESULT GetPlantObjectsByExpression(WQVARIANT* expressions, WQVARIANT* plantType,
                                         WQVARIANT* propertyNames, WQVARIANT* scope,
                                         WQVARIANT* result) override;
    // The last look-up's or search's code converted for scripts, as a
    // type-8 value.
    WQRESULT get_LastError(WQVARIANT* result) override;

    // IScriptDispose: releases the objects of the map and drops the
    // plant-model source for good; the browsing source and the name
    // resolver stay.
    WQRESULT Dispose() override;
    // ISupportsCallContext: the context used to qualify script names.
    WQRESULT SetCallContext(IWqUnknown* context) override;

    // For the plant objects and the handlers; each source comes with a
    // reference of its own, or null.
    CWqInterfacePtr<HmiGfx::IBrowsingSource> GetBrowsingSource() const { return m_browsingSource; }
    CWqInterfacePtr<HmiGfx::ICpmSource> GetCpmSource() const { return m_cpmSource; }
    CWqInterfacePtr<HmiGfx::INameResolver> GetNameResolver() const { return m_nameResolver; }
    uint32_t GetLanguage() const noexcept { return m_language; }
    // A string or an array of strings made full-qualified in place through
    // the call context; any other value stays.
    void QualifyNames(WQVARIANT& names);

protected:
    friend class ::CWqAtomicRefCount;
    friend uint32_t test_hooks::LastErrorCode(const CHmiPlantModel& model) noexcept;
    // Only Release, and the class factory for an object it could not hand
    // out, delete a plant model.
    ~CHmiPlantModel() override;

private:
    // GetPlantObject's work once the id list is made and a plant-model
    // source exists: the node read, the view and the browse. Its code.
    WQRESULT FindPlantObject(CWqVariant& name, CWqVariant& ids, WQVARIANT* result);
    // The searches' steps (hmiplantmodel_search.cpp).
    class Searches;
    // `*nodeIds` := the references of the nodes at the view path `view` and
    // directly below it (an empty entry for a row without); unchanged when
    // both browses fail. 0, or the code of a browse answer that was
    // rejected (AnswerRejected): the view is then unknown.
    WQRESULT CollectViewNodeIds(CWqString view, std::vector<CWqREF>* nodeIds);
    // Appends to `nodeIds` the node of every usable hit of a query answer
    // that it does not hold yet (a hit without node is skipped and traced).
    // The answer's status when negative; WQ_E_INVALIDARG, taking nothing,
    // when the hit and error columns differ in length; 0 once a hit was
    // taken, else the status.
    WQRESULT PerpareNodeId(const CPropertyReadResult& hits, std::vector<CWqREF>* nodeIds);
    // The end of every search: the last error from `code`, the object map
    // emptied.
    void FinishSearch(WQRESULT code);
    // Releases every object of the map and empties it.
    void ReleaseObjectMap() noexcept;
    // Drops what the previous call left in the view-path array and the
    // view-node-id variant.
    void ResetCallScratch() noexcept;

    CWqAtomicRefCount m_refCount;
    CWqInterfacePtr<HmiGfx::ICpmSource> m_cpmSource;
    CWqInterfacePtr<HmiGfx::IBrowsingSource> m_browsingSource;
    CWqInterfacePtr<HmiGfx::INameResolver> m_nameResolver;
    // Scratch of the running call (see the top): the plant objects of the
    // call, one reference each.
    CPlantObjectMap m_objectMap;
    // Scratch: the plant-view paths of the node a node read made last.
    CWqSafeArray m_viewPaths;
    // Scratch: the node references the last browse collected.
    CWqVariant m_viewNodeIds;
    // The raw code of the last look-up or search; read by get_LastError.
    uint32_t m_lastError = 0;
    uint32_t m_language = 0;
    Marrowin::CFullQualifiedObjectNameHelper m_nameQualification;
};

inline uint32_t test_hooks::LastErrorCode(const CHmiPlantModel& model) noexcept
{
    return model.m_lastError;
}

}  // namespace CCLumora
