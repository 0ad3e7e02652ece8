/*
 * Keeps one plant node for scripts: its references and names, a map from view name to view path,
 * and the selected view. Node data arrives through a constructor or UpdateFromNode; both feed
 * SetPlantViewPaths, which cuts each path with SplitPlantViewPath, merges it into the map and then
 * chooses the selection. The view members read or change that state and convert their failures
 * with ScriptCodePlant, except for a null result pointer. Dispose takes the kept filter and
 * properties out of the object before releasing them, because such a release can end the object
 * itself.
 */
#include "orvanel/hmiplantobject.h"

#include <new>
#include <string_view>

#include "framework/arrayof.h"
#include "framework/arraytypes.h"
#include "framework/columnview.h"
#include "framework/queryinterface.h"
#include "framework/scriptruntimeinfo.h"
#include "framework/tracing.h"
#include "framework/wqmapstringtovariant.h"
#include "framework/zyberrorswap.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/hmiplantobjectproperty.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

CHmiPlantObject::CHmiPlantObject(std::shared_ptr<CHmiPlantModel> model, const CWqREF& node,
                                 const CWqString& name, const CWqREF& type,
                                 const WQVARIANT& viewPaths)
    : m_typeRef(type), m_name(name), m_nodeRef(node), m_plantModel(std::move(model))
{
    // Only an array of strings carries view paths here.
    if (viewPaths.vt == ArrayType::kString) {
        SetPlantViewPaths(viewPaths.parray);
    }
    // Each of the three constructors raises this counter once and the destructor lowers it once. A
    // further constructor has to do the same, or the count no longer matches the live objects.
    IncrementScriptRuntimeCounter(ScriptRuntimeCounter::PlantObjects);
}

CHmiPlantObject::CHmiPlantObject(std::shared_ptr<CHmiPlantModel> model, const CWqREF& node,
                                 const CWqString& browseName)
    : m_browseName(browseName), m_nodeRef(node), m_plantModel(std::move(model))
{
    IncrementScriptRuntimeCounter(ScriptRuntimeCounter::PlantObjects);
}

CHmiPlantObject::CHmiPlantObject()
{
    IncrementScriptRuntimeCounter(ScriptRuntimeCounter::PlantObjects);
}

CHmiPlantObject::~CHmiPlantObject()
{
    DecrementScriptRuntimeCounter(ScriptRuntimeCounter::PlantObjects);
    // Subscriptions go before the sources: they reach the alarm source, system source and name
    // resolver through this object, so those members have to be still in place while a
    // subscription ends.
    ReleaseAlarmSide();
    m_systemSource.reset();
    m_nameResolver.reset();
    m_alarmSource.reset();
    ReleaseHeldObjects();
}

WQRESULT CHmiPlantObject::QueryInterface(const IID& iid, void** out)
{
    // The unknown, dispatch and plant-object ids are all answered through the same base. The class
    // has several interface bases, each at its own address, and a caller comparing two IWqUnknown
    // pointers for identity needs the same address each time.
    static constexpr InterfaceEntry<CHmiPlantObject> kInterfaces[] = {
        InterfaceRow<CHmiPlantObject, IScriptHmiPlantObject>(IID_IWqUnknown),
        InterfaceRow<CHmiPlantObject, IScriptHmiPlantObject>(IID_IScriptHmiPlantObject),
        InterfaceRow<CHmiPlantObject, IScriptHmiPlantObject>(IID_IWqDispatch),
        InterfaceRow<CHmiPlantObject, IScriptDispose>(IID_IScriptDispose),
        InterfaceRow<CHmiPlantObject, HmiShd::IScriptTypeInfo>(HmiShd::IID_IScriptTypeInfo),
        InterfaceRow<CHmiPlantObject, IAlarmingSubscription>(IID_IAlarmingSubscription),
    };
    return QueryInterfaceFromTable(this, kInterfaces, iid, out);
}

// ---------------------------------------------------------------------------
// Updates
// ---------------------------------------------------------------------------

void CHmiPlantObject::UpdateFromNode(const CWqString& name, const CWqREF& type,
                                     const WQVARIANT& viewPaths)
{
    m_name = name;
    m_typeRef = type;
    // Only arrays of strings carry view paths; any other value that is not
    // empty adds no view but still selects the smallest view name again.
    if (viewPaths.vt != WQVT_EMPTY) {
        SetPlantViewPaths(VariantArray(viewPaths));
    }
}

void CHmiPlantObject::SetBrowseName(const CWqString& browseName)
{
    if (!browseName.IsNull() && browseName.Length() > 0) {
        m_browseName = browseName;
    }
}

// ---------------------------------------------------------------------------
// Views
// ---------------------------------------------------------------------------

std::pair<CWqString, CWqString> CHmiPlantObject::SplitPlantViewPath(WQSTR path)
{
    // With "Sys.View::Root" the dot is at 3 and the "::" at 8, so the name is characters 4 to 7,
    // "View". Without a dot the name starts at 0: "View::Root" also gives "View". In "A::B.C::D"
    // the first "::" is at 1, before the start at 5, so the name runs to the end of the text:
    // "C::D".
    const std::wstring_view text(WqStringText(path), WqStringLen(path));
    const size_t dot = text.find(L'.');
    const size_t start = dot == std::wstring_view::npos ? 0 : dot + 1;
    // The first "::" of the whole text: one before the "." does not end the
    // view name.
    const size_t separator = text.find(L"::");
    const size_t end =
        separator != std::wstring_view::npos && separator >= start ? separator : text.size();
    return {CWqString(text.data() + start, static_cast<int32_t>(end - start)), CWqString(path)};
}

void CHmiPlantObject::SetPlantViewPaths(const WQSAFEARRAY* paths)
{
    ColumnView texts;
    // A null, unreadable or differently typed array only switches the loop off. The selection step
    // at the end still runs on the views already in the map.
    const bool strings = texts.OpenArray(paths) && HoldsElementsOf(texts, WQVT_STR);
    try {
        for (uint32_t k = 0; strings && k < texts.Count(); ++k) {
            // An insert under a present name is ignored: the first path wins.
            m_viewMap.insert(SplitPlantViewPath(texts.At(k).strVal));
        }
    } catch (const std::bad_alloc&) {
        // The paths merged so far stay.
    }
    // This replaces a selection the script made earlier, even when the call added nothing. With
    // "B" selected and "A" merged in, "A" becomes current. An empty map leaves the selection as it
    // was.
    if (!m_viewMap.empty()) {
        m_currentView = m_viewMap.begin()->first;
    }
}

WQRESULT CHmiPlantObject::CopyViewPathsToEnum(
    CWqMapStringToVariant::CWqStringToVariantEnum& out) const
{
    for (const auto& view : m_viewMap) {
        const CWqVariant path(view.second);
        // The first refused entry ends the copy and leaves the earlier ones in `out`, so a caller
        // has to discard the whole enumeration on failure, as get_PlantViewPaths does.
        const WQRESULT added = out.AddEntry(view.first, path.Get());
        if (WQ_FAILED(added)) {
            return added;
        }
    }
    return WQ_S_OK;
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

CWqInterfacePtr<HmiGfx::ICpmSource> CHmiPlantObject::GetCpmSource() const
{
    return m_plantModel ? m_plantModel->GetCpmSource() : nullptr;
}

uint32_t CHmiPlantObject::GetLanguage() const
{
    return m_plantModel ? m_plantModel->GetLanguage() : 0;
}

CWqInterfacePtr<HmiGfx::IBrowsingSource> CHmiPlantObject::GetBrowsingSource() const
{
    return m_plantModel ? m_plantModel->GetBrowsingSource() : nullptr;
}

// ---------------------------------------------------------------------------
// Script members
// ---------------------------------------------------------------------------

WQRESULT CHmiPlantObject::get_Name(WQVARIANT* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    CWqVariant value(m_name);
    MoveToResult(value, result);
    return WQ_S_OK;
}

WQRESULT CHmiPlantObject::get_CurrentPlantView(WQVARIANT* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    CWqVariant value(m_currentView);
    MoveToResult(value, result);
    return WQ_S_OK;
}

WQRESULT CHmiPlantObject::put_CurrentPlantView(WQVARIANT value)
{
    // The look-up and the assignment form one step under the lock, so that the navigation and
    // alarm code, which read the selection under it, cannot meet a half-changed name. m_lastResult
    // is not touched: a refused view shows only in the returned code.
    std::lock_guard<std::mutex> guard(m_viewLock);
    WQRESULT code = WQ_E_FAIL;
    // Only a string itself is looked at (not one by reference).
    if (value.vt == WQVT_STR) {
        CWqString name(value.strVal);
        if (m_viewMap.find(name) != m_viewMap.end()) {
            m_currentView = std::move(name);
            code = WQ_S_OK;
        }
    }
    return ScriptCodePlant(code);
}

WQRESULT CHmiPlantObject::get_PlantViewPaths(WQVARIANT* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    // Held until the copy is complete, because AlarmAreaPath can insert into the map under the
    // same lock while this loop would be walking it.
    std::lock_guard<std::mutex> guard(m_viewLock);
    if (m_viewMap.empty()) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Failed",
                     "CCLumora::CHmiPlantObject::get_PlantViewPaths");
        return ScriptCodePlant(WQ_E_FAIL);
    }
    using Enum = CWqMapStringToVariant::CWqStringToVariantEnum;
    Enum* const created = new (std::nothrow) Enum();
    if (created == nullptr) {
        return ScriptCodePlant(WQ_E_OUTOFMEMORY);
    }
    // From here the pointer owns the new map, so the failure returns below release it together
    // with whatever entries it had received.
    CWqInterfacePtr<Enum> views(created);
    WQRESULT code = WQ_S_OK;
    try {
        code = CopyViewPathsToEnum(*views.get());
    } catch (const std::bad_alloc&) {
        // An exception must not cross into the script engine, so running out of memory while
        // copying becomes a code like the others.
        code = WQ_E_OUTOFMEMORY;
    }
    if (WQ_FAILED(code)) {
        return ScriptCodePlant(code);
    }
    // The old value of `result` is released before it is overwritten. Only then does detach pass
    // the reference on; if clearing fails, `views` still owns the map and releases it on return.
    if (WQ_SUCCEEDED(WqVariantClear(result))) {
        result->vt = WQVT_UNKNOWN;
        result->punkVal = static_cast<IWqMapStringToVariant*>(views.detach());
    }
    return WQ_S_OK;
}

WQRESULT CHmiPlantObject::get_LastError(WQVARIANT* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    CWqVariant value;
    value.Get().vt = WQVT_UI4;
    // m_lastResult keeps the raw code, so the conversion happens here on each read. Storing a
    // converted code in the member would convert it twice.
    value.Get().ulVal = static_cast<uint32_t>(ScriptCodePlant(m_lastResult));
    MoveToResult(value, result);
    return WQ_S_OK;
}

// ---------------------------------------------------------------------------
// IScriptDispose
// ---------------------------------------------------------------------------

WQRESULT CHmiPlantObject::Dispose()
{
    m_extensionManager.reset();
    // The kept filter may hold an object (this one, too); the next query
    // replaces it anyway.
    CWqVariant filter = std::move(m_propertyFilter);
    // Last: the properties may hold the last references to this object.
    ReleaseHeldObjects();
    // No member may be used from here on, since the release above may have deleted the object. The
    // local filter is destroyed after this point and needs nothing from it.
    return WQ_S_OK;
}

void CHmiPlantObject::ReleaseHeldObjects() noexcept
{
    // Taken out of the object first, so that nothing of it is touched once
    // a release has ended it.
    CPlantPropertyContainer properties;
    // Emptying the member first also means that a nested call made during the release finds no
    // properties left and cannot release one twice.
    m_properties.MoveTo(properties);
    properties.Clear();
}

}  // namespace CCLumora
