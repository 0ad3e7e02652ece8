// The script class HMIPlantObject: one node of the plant model as a script
// sees it. It holds the node's reference, its name, the name under which the
// browsing source listed it, its plant-view paths with the selected view,
// the properties of its last property query and its alarm side (the alarm
// source, system source and name resolver it makes for its alarm
// subscriptions, the subscriptions that run, and the alarms of its last
// read-once subscription); it reaches the other sources through the plant
// model that created it.
//
// The class is split by operation family: hmiplantobject.cpp holds its life,
// QueryInterface and views; each further family (navigation, properties,
// alarms) overrides the base's WQ_E_NOTIMPL defaults in a file of its own,
// hmiplantobject_<family>.cpp, and declares its overrides below; the
// object-type extensions, which answer the names the own member table does
// not know, are in hmiplantobject_extensions.cpp.
//
// Objects are made by CPlantModelDataHelper (from a node read or a browse)
// or by the class factory (without plant model). The reference count starts
// at 0: the creator takes the first reference.
//
// Ownership: the object holds its plant model through a shared pointer whose
// deleter releases one reference. It holds one reference on each property of
// its last property query; each property holds the object the same way, so
// the two keep each other alive until Dispose or the next query empties the
// property maps. It holds one reference on each running alarm subscription,
// which holds the object in turn, until the subscription's Stop or Dispose
// takes it off the list; the rest are released with the object.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "alarms/alarmingsubscription.h"
#include "framework/typeinfoimpl.h"
#include "framework/wqatomicrefcount.h"
#include "framework/wqcoclass.h"
#include "framework/wqinterfaceptr.h"
#include "framework/wqmapstringtovariant.h"
#include "framework/wqref.h"
#include "framework/wqstring.h"
#include "framework/wqvariant.h"
#include "hmigfx/alarmsource.h"
#include "hmigfx/browsingsource.h"
#include "hmigfx/cpmsource.h"
#include "hmigfx/services.h"
#include "hmishd/scriptobject.h"
#include "orvanel/hmiplantobjectbase.h"
#include "orvanel/plantmodeldatahelper.h"
#include "orvanel/plantpropertycontainer.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

class CHmiPlantModel;
class CScriptObjectExtensionManager;
class CAlarmSubscriptionBase;
// What one navigation member browses and how it picks its result
// (hmiplantobject_navigation.cpp).
struct CNavigationCall;
struct CBrowseResult;

class CHmiPlantObject final : public CHmiPlantObjectBaseImpl,
                              public IScriptDispose,
                              public CWqCoClass,
                              public IAlarmingSubscription,
                              public CTypeInfoPlantObjectImpl {
public:
    // Plant views by view name, ordered by WqCompareString.
    using ViewMap = std::map<CWqString, CWqString, CWqStringLess>;

    // From a node read: the node's reference, name and plant type; the view
    // paths are taken when `viewPaths` is exactly an array of strings.
    CHmiPlantObject(std::shared_ptr<CHmiPlantModel> model, const CWqREF& node,
                    const CWqString& name, const CWqREF& type, const WQVARIANT& viewPaths);
    // From a browse: the node's reference and the name it was listed under.
    CHmiPlantObject(std::shared_ptr<CHmiPlantModel> model, const CWqREF& node,
                    const CWqString& browseName);
    // For the class factory: no plant model, no node.
    CHmiPlantObject();

    CHmiPlantObject(const CHmiPlantObject&) = delete;
    CHmiPlantObject& operator=(const CHmiPlantObject&) = delete;

    // --- Updates from CPlantModelDataHelper ----------------------------------
    // Replaces the name and the plant type; a view-path value that is not
    // empty is merged into the views (only arrays of strings carry paths)
    // and the smallest view name becomes the current view.
    void UpdateFromNode(const CWqString& name, const CWqREF& type, const WQVARIANT& viewPaths);
    // Takes `browseName` unless it is null or empty.
    void SetBrowseName(const CWqString& browseName);

    // --- Views ---------------------------------------------------------------
    // The view name of a view path (system "." view "::" path): the text
    // after the first ".", up to the first "::" when that lies behind the
    // ".". The second element is the path itself (shared).
    static std::pair<CWqString, CWqString> SplitPlantViewPath(WQSTR path);
    // Adds each string of `paths` (when it is an array of strings) under its
    // view name; the first path of a name wins, also against earlier calls.
    // Afterwards the current view is the smallest view name, unless there is
    // none.
    void SetPlantViewPaths(const WQSAFEARRAY* paths);
    // One entry per view, in view order: the name and a string holding the
    // path.
    WQRESULT CopyViewPathsToEnum(CWqMapStringToVariant::CWqStringToVariantEnum& out) const;

    // --- For the other classes of the object model ---------------------------
    // The plant model's sources and language; null or 0 without plant model.
    CWqInterfacePtr<HmiGfx::ICpmSource> GetCpmSource() const;
    uint32_t GetLanguage() const;
    CWqInterfacePtr<HmiGfx::IBrowsingSource> GetBrowsingSource() const;

    const std::shared_ptr<CHmiPlantModel>& PlantModel() const noexcept { return m_plantModel; }
    const CWqREF& NodeReference() const noexcept { return m_nodeRef; }
    const CWqREF& TypeReference() const noexcept { return m_typeRef; }
    const CWqString& Name() const noexcept { return m_name; }
    const CWqString& BrowseName() const noexcept { return m_browseName; }
    const CWqString& CurrentView() const noexcept { return m_currentView; }
    const ViewMap& Views() const noexcept { return m_viewMap; }
    // The properties of the last GetProperties (its maps; the vector is
    // emptied when the call ends).
    CPlantPropertyContainer& Properties() noexcept { return m_properties; }

    // --- Properties (hmiplantobject_properties.cpp) ----------------------------
    // The property name of a browse name: the text after its first "."; an
    // empty name without "." or for a value that is not a string (also by
    // reference).
    static CWqString GetPropertyNameFromBrowseName(const WQVARIANT& browseName);
    // Makes a property of this object for each member row of `rows` (a
    // browse of the node's members) whose name `filter` admits, and admits
    // it into `properties` once per admission: an empty filter admits every
    // named row, a string the row of that name, an array of variants once
    // per element equal to the name; anything else admits nothing. The
    // browse status when negative; the code of reading an array filter when
    // that fails (nothing admitted); else the status (0 with an array
    // filter).
    WQRESULT ReadPlantNodeMembers(const CBrowseResult& rows, const WQVARIANT& filter,
                                  CPlantPropertyContainer& properties);

    // --- IWqUnknown (shared by every part) -------------------------------------
    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    WQRESULT QueryInterface(const IID& iid, void** out) override;

    // --- IWqDispatch: the own table first; a name it does not know goes to
    // the object-type extensions (hmiplantobject_extensions.cpp) ------------
    // The first such name makes the extension manager, which is then asked
    // for all the names; while it is being made (an extension asking back
    // from its Initialize) such a name gives WQ_E_NOTFOUND.
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override;
    // Extension ids (0x1000000 and above) go to the manager when there is
    // one; every other id to the own table.
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                    WQVARIANT* result) override;
    // A new manager for the object `object` of node `node`; reads the
    // extension prefix on the first call in the process.
    static std::shared_ptr<CScriptObjectExtensionManager> CreateExtensionManager(
        const CWqREF* node, IScriptHmiPlantObject* object);

    // --- Script members ----------------------------------------------------------
    // A string with the name; "" without one. 0.
    WQRESULT get_Name(WQVARIANT* result) override;
    // A string with the current view's name; "" without one. 0.
    WQRESULT get_CurrentPlantView(WQVARIANT* result) override;
    // Selects the view named by a string (type 50) when it is one of the
    // object's views; WQ_E_FAIL (converted) otherwise, the selection
    // unchanged.
    WQRESULT put_CurrentPlantView(WQVARIANT value) override;
    // The views as an IWqMapStringToVariant (type 25), name to path, in view
    // order; WQ_E_FAIL (converted) without views.
    WQRESULT get_PlantViewPaths(WQVARIANT* result) override;
    // Type 8: the last navigation or property result, converted for
    // scripts. 0.
    WQRESULT get_LastError(WQVARIANT* result) override;
    // A new HMIPlantObjectPropertySet (type 53) of the members of the node
    // that `filter` admits (empty: all); an empty result when none is.
    // PLANTOBJECT_E_NOMODEL unconverted without plant model.
    WQRESULT GetProperties(WQVARIANT filter, WQVARIANT* result) override;

    // --- Navigation and instance screens (hmiplantobject_navigation.cpp) ---------
    // Each navigation call browses the current view's path, reads the
    // browsed nodes and keeps the plant objects of the call in a map of its
    // own; those not handed to the script are released at its end. Without
    // plant model they return PLANTOBJECT_E_NOMODEL unconverted and leave
    // the result and LastError alone; otherwise LastError takes the raw
    // code and they return it converted.
    // The parent in the current view (the smallest node reference when the
    // browse gives several); a top node fails.
    WQRESULT get_Parent(WQVARIANT* result) override;
    // The children in node-reference order, as an array of script objects
    // (ArrayType::kVariant); a leaf fails (WQ_E_FAIL).
    WQRESULT get_Children(WQVARIANT* result) override;
    // The child listed under the browse name `name` (the last in
    // node-reference order when several are); WQ_E_NOTFOUND for none.
    WQRESULT GetChild(WQVARIANT name, WQVARIANT* result) override;
    // The node's instance screens as the plant model's name resolver
    // resolves them, an ArrayType::kVariant array, empty when there are
    // none; the converted code. LastError stays.
    WQRESULT get_InstanceScreens(WQVARIANT* result) override;

    // --- IScriptDispose ----------------------------------------------------------
    // Drops the extension manager and empties the property maps.
    WQRESULT Dispose() override;

    // --- IAlarmingSubscription (hmiplantobject_alarms.cpp) --------------------
    // What the object's alarm subscriptions and their sinks reach it
    // through. GetAlarmSource gives the alarm source once CreateAlarmSource
    // has made it, never makes one; the system source and the name resolver
    // are made on first use (a failed creation is tried again). The object
    // lists its running subscriptions, one reference per entry, keeps a copy
    // of the alarms a read-once subscription hands over and settles that
    // subscription's promise with them (or rejects it with the code).
    // Threads: the script engine's thread, except SetAlarmData and
    // HandlePromise of a read-once completion, which the alarm source's
    // thread calls while the script thread waits in the subscription's Start.
    CWqInterfacePtr<HmiGfx::IAlarmSource> GetAlarmSource() override;
    CWqInterfacePtr<HmiGfx::ISystemSource> GetSystemSource() override;
    void AddSubscription(CAlarmSubscriptionBase* subscription) override;
    void RemoveSubscription(CAlarmSubscriptionBase* subscription) override;
    WQRESULT SetAlarmData(const std::vector<WQVARIANT>& alarms) override;
    // Settles `promise` with the kept alarms (code not negative) or the
    // code, and hands its callback to the script engine when there is one.
    void HandlePromise(uint32_t code, HmiShd::IScriptPromise* promise) override;
    CWqInterfacePtr<HmiGfx::INameResolver> GetNameResolver() override;

    // --- Alarm members (hmiplantobject_alarms.cpp) -----------------------------
    // The alarms active in the area of the current view, once, through a
    // promise (type 25); a refused filter or a failed Start rejects it with
    // the converted code, which is returned.
    WQRESULT GetActiveAlarms(WQVARIANT* language, WQVARIANT* includeChildren, WQVARIANT* filter,
                             WQVARIANT* result) override;
    // A new, not started subscription for the area (type 53), or empty when
    // no alarm source can be made; 0.
    WQRESULT CreateAlarmSubscription(WQVARIANT* result) override;
    // 0 when the alarm source is held (made now or before); the creation's
    // failure otherwise.
    WQRESULT CreateAlarmSource();

private:
    friend class ::CWqAtomicRefCount;
    ~CHmiPlantObject() override;

    // Releases the subscriptions still listed and empties the alarm results
    // (hmiplantobject_alarms.cpp).
    void ReleaseAlarmSide() noexcept;
    // The path of the current view, the area of new alarm subscriptions (an
    // entry with an empty path is added when the view has none); under the
    // view lock.
    CWqString AlarmAreaPath();
    // Releases and empties the property maps.
    void ReleaseHeldObjects() noexcept;

    // One navigation call: the browse of `call`, the node read and the
    // call's own result step (hmiplantobject_navigation.cpp).
    WQRESULT Navigate(const CNavigationCall& call, const WQVARIANT* name, WQVARIANT* result);
    // The browse and the node read: the call's objects into `objects`.
    WQRESULT BrowseAndReadNodes(const CNavigationCall& call, CPlantObjectMap& objects);
    // The current view's path (an empty string for none), copied out under
    // the view lock; a view not yet in the map is added with an empty path.
    CWqVariant CurrentViewPath();

    CWqAtomicRefCount m_refCount;
    // The object-type extensions; dropped by Dispose.
    std::shared_ptr<CScriptObjectExtensionManager> m_extensionManager;
    // True while the extension manager is being made.
    bool m_makingExtensionManager = false;
    ViewMap m_viewMap;
    // The plant type from the node read; none for objects made otherwise.
    CWqREF m_typeRef;
    CWqString m_name;
    // The name of the row under which the browsing source listed the node.
    CWqString m_browseName;
    CWqString m_currentView;
    CWqREF m_nodeRef;
    // The filter of the last property query.
    CWqVariant m_propertyFilter;
    // Guards the view map and the current view in get_PlantViewPaths,
    // put_CurrentPlantView and the navigation's path look-up.
    std::mutex m_viewLock;
    // Raw result code of the last navigation or property request.
    WQRESULT m_lastResult = WQ_S_OK;
    std::shared_ptr<CHmiPlantModel> m_plantModel;
    // The properties of the last GetProperties (script thread only).
    CPlantPropertyContainer m_properties;
    CWqInterfacePtr<HmiGfx::IAlarmSource> m_alarmSource;
    CWqInterfacePtr<HmiGfx::INameResolver> m_nameResolver;
    CWqInterfacePtr<HmiGfx::ISystemSource> m_systemSource;
    // The alarms of a read-once subscription.
    std::vector<WQVARIANT> m_alarmResults;
    // Running alarm subscriptions, one reference each.
    std::list<CAlarmSubscriptionBase*> m_subscriptions;
};

}  // namespace CCLumora
