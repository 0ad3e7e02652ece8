#include "orvanel/hmiplantobject.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "framework/queryinterface.h"
#include "framework/scriptruntimeinfo.h"
#include "framework/tracing.h"
#include "framework/wqmapstringtovariant.h"
#include "framework/zyberrorswap.h"
#include "orvanel/hmiplantmodel.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

using Quorvane::Runtime::HmiVondrel::Common::CZybErrorSwap;

// Codes of the plant-object side reach scripts in category 4.
constexpr uint32_t kErrorCategory = 4;

WQRESULT ForScript(WQRESULT code) noexcept
{
    return static_cast<WQRESULT>(
        CZybErrorSwap::ChangeErrorCodeRT(static_cast<uint32_t>(code), kErrorCategory));
}

// Clears `*result` and moves `value` in; when the clear fails the value is
// dropped and `*result` keeps what it held.
void StoreResult(WQVARIANT* result, CWqVariant& value) noexcept
{
    if (WQ_SUCCEEDED(WqVariantClear(result))) {
        *result = value.Detach();
    }
}

// The elements of an array of strings, read in place; none for any other
// array.
class StringElements {
public:
    explicit StringElements(const WQSAFEARRAY* paths) noexcept
    {
        // Access counts on the array change, its elements do not.
        auto* const array = const_cast<WQSAFEARRAY*>(paths);
        uint16_t vt = WQVT_EMPTY;
        uint32_t dims = 0;
        const WQSAFEARRAYBOUND* bounds = nullptr;
        void* data = nullptr;
        if (array == nullptr || WQ_FAILED(WqSafeArrayGetVartype(array, &vt)) || vt != WQVT_STR ||
            WQ_FAILED(WqSafeArrayGetBounds(array, &dims, &bounds)) || dims == 0 ||
            bounds == nullptr || bounds[0].cElements == 0 ||
            WQ_FAILED(WqSafeArrayAccessData(array, &data)) || data == nullptr) {
            return;
        }
        uint64_t total = 1;
        for (uint32_t d = 0; d < dims; ++d) {
            total *= bounds[d].cElements;
        }
        m_array = array;
        m_texts = static_cast<const WQSTR*>(data);
        m_count = static_cast<uint32_t>(std::min<uint64_t>(bounds[0].cElements, total));
    }
    ~StringElements()
    {
        if (m_array != nullptr) {
            WqSafeArrayUnaccessData(m_array);
        }
    }
    StringElements(const StringElements&) = delete;
    StringElements& operator=(const StringElements&) = delete;

    uint32_t Count() const noexcept { return m_count; }
    WQSTR At(uint32_t i) const noexcept { return m_texts[i]; }

private:
    WQSAFEARRAY* m_array = nullptr;
    const WQSTR* m_texts = nullptr;
    uint32_t m_count = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

CHmiPlantObject::CHmiPlantObject(std::shared_ptr<CHmiPlantModel> model, const CWqREF& node,
                                 const CWqString& name, const CWqREF& type,
                                 const WQVARIANT& viewPaths)
    : m_typeRef(type), m_name(name), m_nodeRef(node), m_plantModel(std::move(model))
{
    // Only an array of strings carries view paths here.
    if (viewPaths.vt == (WQVT_ARRAY | WQVT_STR)) {
        SetPlantViewPaths(viewPaths.parray);
    }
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
    // The subscriptions list stays empty until AddSubscription keeps
    // subscriptions; the entries still listed are then released here.
    for (WQVARIANT& alarm : m_alarmResults) {
        WqVariantClear(&alarm);
    }
    m_alarmResults.clear();
    m_systemSource.reset();
    m_nameResolver.reset();
    m_alarmSource.reset();
    ReleaseHeldObjects();
}

WQRESULT CHmiPlantObject::QueryInterface(const IID& iid, void** out)
{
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
    const StringElements texts(paths);
    try {
        for (uint32_t k = 0; k < texts.Count(); ++k) {
            // An insert under a present name is ignored: the first path wins.
            m_viewMap.insert(SplitPlantViewPath(texts.At(k)));
        }
    } catch (const std::bad_alloc&) {
        // The paths merged so far stay.
    }
    if (!m_viewMap.empty()) {
        m_currentView = m_viewMap.begin()->first;
    }
}

WQRESULT CHmiPlantObject::CopyViewPathsToEnum(
    CWqMapStringToVariant::CWqStringToVariantEnum& out) const
{
    for (const auto& view : m_viewMap) {
        const CWqVariant path(view.second);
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
// Member names and calls
// ---------------------------------------------------------------------------

WQRESULT CHmiPlantObject::GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids)
{
    const WQRESULT own = CHmiPlantObjectBaseImpl::GetIDsOfNames(names, count, ids);
    if (own != WQ_E_NOTFOUND) {
        return own;
    }
    // A name the own table does not know goes on to the object-type
    // extensions: the first such name makes the extension manager (from
    // the node reference and this object), which is then asked for all the
    // names again. Until the manager exists the own table's answer stands.
    return own;
}

WQRESULT CHmiPlantObject::Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                                 WQVARIANT* result)
{
    // Ids that the extension manager handed out (0x1000000 and above) go to
    // the manager once it exists; every other id goes to the own table.
    return CHmiPlantObjectBaseImpl::Invoke(memberId, kind, params, result);
}

WQRESULT CHmiPlantObject::get_Name(WQVARIANT* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    CWqVariant value(m_name);
    StoreResult(result, value);
    return WQ_S_OK;
}

WQRESULT CHmiPlantObject::get_CurrentPlantView(WQVARIANT* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    CWqVariant value(m_currentView);
    StoreResult(result, value);
    return WQ_S_OK;
}

WQRESULT CHmiPlantObject::put_CurrentPlantView(WQVARIANT value)
{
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
    return ForScript(code);
}

WQRESULT CHmiPlantObject::get_PlantViewPaths(WQVARIANT* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    std::lock_guard<std::mutex> guard(m_viewLock);
    if (m_viewMap.empty()) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Failed",
                     "CCLumora::CHmiPlantObject::get_PlantViewPaths");
        return ForScript(WQ_E_FAIL);
    }
    using Enum = CWqMapStringToVariant::CWqStringToVariantEnum;
    Enum* const created = new (std::nothrow) Enum();
    if (created == nullptr) {
        return ForScript(WQ_E_OUTOFMEMORY);
    }
    CWqInterfacePtr<Enum> views(created);
    WQRESULT code = WQ_S_OK;
    try {
        code = CopyViewPathsToEnum(*views.get());
    } catch (const std::bad_alloc&) {
        code = WQ_E_OUTOFMEMORY;
    }
    if (WQ_FAILED(code)) {
        return ForScript(code);
    }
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
    value.Get().ulVal = static_cast<uint32_t>(ForScript(m_lastResult));
    StoreResult(result, value);
    return WQ_S_OK;
}

// ---------------------------------------------------------------------------
// IScriptDispose
// ---------------------------------------------------------------------------

WQRESULT CHmiPlantObject::Dispose()
{
    m_extensionManager.reset();
    // Last: the properties may hold the last references to this object.
    ReleaseHeldObjects();
    return WQ_S_OK;
}

void CHmiPlantObject::ReleaseHeldObjects() noexcept
{
    // Taken out of the object first, so that nothing of it is touched once
    // a release has ended it.
    CPlantPropertyMapByRef byRef;
    CPlantPropertyMapByName byName;
    CPlantObjectMap results;
    byRef.swap(m_propertiesByRef);
    byName.swap(m_propertiesByName);
    results.swap(m_resultMap);
    for (auto& entry : byName) {
        entry.second->Release();
    }
    for (auto& entry : byRef) {
        entry.second->Release();
    }
    CPlantModelDataHelper::ReleaseObjects(results);
}

// ---------------------------------------------------------------------------
// IAlarmingSubscription: answered with nothing until the alarm side exists
// ---------------------------------------------------------------------------

CWqInterfacePtr<HmiGfx::IAlarmSource> CHmiPlantObject::GetAlarmSource()
{
    return nullptr;
}

CWqInterfacePtr<HmiGfx::ISystemSource> CHmiPlantObject::GetSystemSource()
{
    return nullptr;
}

void CHmiPlantObject::AddSubscription(CAlarmSubscriptionBase*) {}

void CHmiPlantObject::RemoveSubscription(CAlarmSubscriptionBase*) {}

WQRESULT CHmiPlantObject::SetAlarmData(const std::vector<WQVARIANT>&)
{
    return WQ_E_NOTIMPL;
}

void CHmiPlantObject::HandlePromise(uint32_t, HmiShd::IScriptPromise*) {}

CWqInterfacePtr<HmiGfx::INameResolver> CHmiPlantObject::GetNameResolver()
{
    return nullptr;
}

}  // namespace CCLumora
