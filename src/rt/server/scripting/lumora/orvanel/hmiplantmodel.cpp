/*
 * Sets up and tears down the plant model and does the bookkeeping around each script call. The
 * constructor gathers the sources and the language, and a source it cannot get is traced without
 * stopping the rest. A call such as GetPlantObject first runs ResetCallScratch, then fills the
 * object map, and ends with FinishSearch, which stores the code that get_LastError later converts
 * and empties the map. Dispose and the destructor empty that same map before they drop the
 * plant-model source.
 */
#include "orvanel/hmiplantmodel.h"

#include "common/datasourcefactory.h"
#include "framework/queryinterface.h"
#include "framework/resultcodes.h"
#include "framework/scriptruntimeinfo.h"
#include "framework/tracing.h"
#include "framework/zyberrorswap.h"
#include "klav/klavfoundation.h"
#include "orvanel/hmiplantobject.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

constexpr const char* kConstructorName = "CCLumora::CHmiPlantModel::CHmiPlantModel";

// The language that the localization source gives for the runtime's own
// context (a structured reference with an all-zero node reference); 0 when
// it gives none.
uint32_t LanguageFromLocalizationSource(HmiGfx::ILocalizationSource& localization)
{
    CWqSREF context;
    SREF* sref = nullptr;
    if (WqCreateSREF(&sref) < 0 || sref == nullptr) {
        sref = nullptr;
        WqCreateSREF(&sref);
    }
    // From here the holder owns the structure, so the early return below frees it too.
    context.Attach(sref);
    if (context.Get() == nullptr) {
        return 0;
    }
    if (context.Get()->ref == nullptr) {
        WqCreateREF(&context.Get()->ref);
    }
    if (context.Get()->ref != nullptr) {
        *context.Get()->ref = REF{};
    }
    uint32_t language = 0;
    // GetLanguage can also hand out an object with a reference; it is not used here but must still
    // be released.
    IWqUnknown* object = nullptr;
    // The status is not looked at: without an answer the language stays 0.
    localization.GetLanguage(context.Get(), &object, &language);
    if (object != nullptr) {
        object->Release();
    }
    return language;
}

}  // namespace

CHmiPlantModel::CHmiPlantModel()
{
    // Balanced by the decrement in the destructor; a failed source does not end construction, so
    // the pair holds for a half-equipped model too.
    IncrementScriptRuntimeCounter(ScriptRuntimeCounter::PlantModels);

    const CWqString cpmKey(L"CpmSource");
    if (WQ_FAILED(CreateSourceFromConfiguration(cpmKey.Handle(), m_cpmSource.receive()))) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Failed to get PlantModelSource",
                     kConstructorName);
    }
    const CWqString browsingKey(L"BrowsingSource");
    if (WQ_FAILED(
            CreateSourceFromConfiguration(browsingKey.Handle(), m_browsingSource.receive()))) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Failed to get BrowsingSource",
                     kConstructorName);
    }

    // The main plug-ins' primary base is their own interface.
    IWqUnknown* plugin = nullptr;
    if (WQ_FAILED(CreateMainPluginByKey("NameResolver", &plugin))) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1: Failed to create NameResolver source", kConstructorName);
    } else {
        m_nameResolver.attach(static_cast<HmiGfx::INameResolver*>(plugin));
    }

    // Cleared so that the null test below cannot see the name resolver's pointer, which
    // m_nameResolver already owns.
    plugin = nullptr;
    if (WQ_FAILED(CreateMainPluginByKey("LocalizationSource", &plugin)) || plugin == nullptr) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1: Failed to create LocalizationSource source", kConstructorName);
    } else {
        CWqInterfacePtr<HmiGfx::ILocalizationSource> localization;
        localization.attach(static_cast<HmiGfx::ILocalizationSource*>(plugin));
        m_language = LanguageFromLocalizationSource(*localization.get());
    }
}

CHmiPlantModel::~CHmiPlantModel()
{
    DecrementScriptRuntimeCounter(ScriptRuntimeCounter::PlantModels);
    // The objects go while the sources are still held, because their destruction can reach back
    // into this model.
    m_viewNodeIds.Clear();
    m_viewPaths.Destroy();
    ReleaseObjectMap();
    m_nameResolver.reset();
    m_browsingSource.reset();
    m_cpmSource.reset();
}

WQRESULT CHmiPlantModel::QueryInterface(const IID& iid, void** out)
{
    // Several bases share IWqUnknown, so each row names the base to cast through; IID_IWqUnknown
    // must give the same pointer every time, as object identity rests on it.
    static constexpr InterfaceEntry<CHmiPlantModel> kInterfaces[] = {
        InterfaceRow<CHmiPlantModel, IScriptHmiPlantModel>(IID_IWqUnknown),
        InterfaceRow<CHmiPlantModel, IScriptHmiPlantModel>(IID_IScriptHmiPlantModel),
        InterfaceRow<CHmiPlantModel, IScriptHmiPlantModel>(IID_IWqDispatch),
        InterfaceRow<CHmiPlantModel, IScriptDispose>(IID_IScriptDispose),
        InterfaceRow<CHmiPlantModel, ISupportsCallContext>(IID_ISupportsCallContext),
        InterfaceRow<CHmiPlantModel, HmiShd::IScriptTypeInfo>(HmiShd::IID_IScriptTypeInfo),
    };
    return QueryInterfaceFromTable(this, kInterfaces, iid, out);
}

WQRESULT CHmiPlantModel::get_LastError(WQVARIANT* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    // Clearing first frees what the caller's variant held; overwriting the type alone would leak
    // it.
    if (WQ_SUCCEEDED(WqVariantClear(result))) {
        result->vt = WQVT_UI4;
        result->ulVal = static_cast<uint32_t>(ScriptCodePlant(static_cast<WQRESULT>(m_lastError)));
    }
    return WQ_S_OK;
}

WQRESULT CHmiPlantModel::Dispose()
{
    ReleaseObjectMap();
    // A later GetPlantObject finds no source, skips the node read and leaves its result untouched.
    m_cpmSource.reset();
    return WQ_S_OK;
}

WQRESULT CHmiPlantModel::SetCallContext(IWqUnknown* context)
{
    m_nameQualification.SetCallContext(context);
    return WQ_S_OK;
}

void CHmiPlantModel::QualifyNames(WQVARIANT& names)
{
    m_nameQualification.ResolveVariant(names);
}

void CHmiPlantModel::FinishSearch(WQRESULT code)
{
    // Failures merge into one code, success codes stay: after WQ_E_OUTOFMEMORY, LastError is made
    // from PLANTMODEL_E_FAILED, while GetPlantObject itself returns the converted
    // WQ_E_OUTOFMEMORY.
    m_lastError = static_cast<uint32_t>(WQ_FAILED(code) ? PLANTMODEL_E_FAILED : code);
    ReleaseObjectMap();
}

void CHmiPlantModel::ReleaseObjectMap() noexcept
{
    // A nested call made during the releases below ends here, since the member map is already
    // empty by then.
    if (m_objectMap.empty()) {
        return;
    }
    // Released after the map is emptied: an object's destruction may reach
    // back into this model (through its shared owner).
    CPlantObjectMap objects;
    objects.swap(m_objectMap);
    for (auto& entry : objects) {
        entry.second->Release();
    }
}

void CHmiPlantModel::ResetCallScratch() noexcept
{
    // FindPlantObject takes a plain name's view path from this array, so a leftover would give the
    // object the previous node's path.
    m_viewPaths.Destroy();
    m_viewNodeIds.Clear();
}

}  // namespace CCLumora
