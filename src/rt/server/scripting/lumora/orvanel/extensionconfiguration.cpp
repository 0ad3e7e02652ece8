// The extension configuration: the prefix, the process-wide cache and the
// reading of the configuration files.
#include "orvanel/extensionconfiguration.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/configurationfilefinder.h"
#include "common/libxmldom.h"
#include "framework/guidtext.h"
#include "framework/tracing.h"
#include "framework/valuetext.h"
#include "framework/wqinterfaceptr.h"
#include "framework/wqvariant.h"
#include "hmishd/services.h"
#include "orvanel/scriptobjectextensionmanager.h"

namespace CCLumora {

namespace {

using ConfigurationCache =
    std::unordered_map<std::wstring, std::shared_ptr<const ExtensionConfigList>>;

// Module globals, made at load right after this unit's flags and destroyed
// at unload in reverse order (framework/moduleglobals.h): the cache of every
// type's list, with 8 buckets and a maximum load factor of 1, and the mutex
// held for every load.
CModuleGlobal<ConfigurationCache> g_configurationCache;
CModuleGlobal<std::recursive_mutex> g_configurationMutex;

void MakeConfigurationGlobals() noexcept
{
    g_configurationCache.Make(CModuleObject::kExtensionConfigurationCache, 8).max_load_factor(1.0f);
    g_configurationMutex.Make(CModuleObject::kExtensionConfigurationMutex);
}

}  // namespace

}  // namespace CCLumora

LUMORA_MODULE_UNIT(OrvanelTraceEngine, ::CCLumora::CUnitRank::kExtensionConfiguration,
                   &::CCLumora::MakeConfigurationGlobals);

namespace CCLumora {

namespace {

constexpr std::wstring_view kFolderSuffix = L"Extension";
constexpr std::wstring_view kRootSuffix = L"Extensions";
constexpr const WQCHAR* kWildcard = L"*.xml";

// Made on first use, null (read as "") until the configuration gives a
// value; its end is noted for the record of the teardown.
struct PrefixHolder {
    CWqString prefix;
    ~PrefixHolder() { NoteModuleObjectDestroyed(CModuleObject::kExtensionPrefix); }
};

CWqString& PrefixStorage()
{
    static PrefixHolder holder;
    return holder.prefix;
}

// A prefix that could name a folder other than one directly below the
// configuration path.
bool IsUnsafePrefix(std::wstring_view prefix) noexcept
{
    return prefix.find(L'/') != std::wstring_view::npos ||
           prefix.find(L'\\') != std::wstring_view::npos ||
           prefix.find(L"..") != std::wstring_view::npos;
}

// The configuration path as the context service gives it; false (after the
// notice) when the service or the value cannot be had.
bool QueryConfigurationPath(std::wstring& path)
{
    CWqVariant value;
    {
        CWqInterfacePtr<HmiShd::IContextService> service;
        const CWqString name(L"ConfigurationPath");
        if (WQ_FAILED(WqCreateInstance(&HmiShd::CLSID_ContextService, nullptr,
                                       &HmiShd::IID_IContextService, nullptr,
                                       service.receive_void())) ||
            !service ||
            WQ_FAILED(service->GetContextValue(GUID_NULL, name.Handle(), value.Ptr()))) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelNotice, "GetContextValue failed");
            return false;
        }
    }
    const CWqString text = ValueText(value.Get());
    path.assign(text.Text(), text.Length());
    return true;
}

// The list of `typeName` as the folder gives it, with the summary line.
ExtensionConfigList ReadConfiguration(const std::wstring& typeName,
                                      const std::wstring& prefixedTypeName)
{
    ExtensionConfigList list;
    std::wstring_view prefix(prefixedTypeName);
    if (prefix.size() >= typeName.size() &&
        prefix.substr(prefix.size() - typeName.size()) == typeName) {
        prefix.remove_suffix(typeName.size());
    }
    if (IsUnsafePrefix(prefix)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelNotice, "ObjectExtensionPrefix '%1' rejected",
                     CWqString(prefix.data(), static_cast<int32_t>(prefix.size())));
        return list;
    }
    std::wstring path;
    if (!QueryConfigurationPath(path)) {
        return list;
    }
    if (path.empty() || path.front() != L'/') {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelNotice,
                     "ConfigurationPath '%1' is not absolute", CWqString(path.c_str()));
        return list;
    }
    const std::wstring folder = prefixedTypeName + std::wstring(kFolderSuffix);
    std::vector<std::wstring> files;
    Marrowin::FindConfigurationFiles(path.c_str(), folder.c_str(), kWildcard, files);

    const CWqString rootName((typeName + std::wstring(kRootSuffix)).c_str());
    std::string summary = "Object Extensions found:\n";
    for (const std::wstring& file : files) {
        ReadExtensionConfigurationFile(file, rootName, list, summary);
    }
    LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelDetail, "%1", summary);
    return list;
}

}  // namespace

const CWqString& ExtensionPrefix()
{
    return PrefixStorage();
}

void ReadObjectExtensionPrefix()
{
    static std::once_flag once;
    std::call_once(once, [] {
        CWqInterfacePtr<IWqComponentConfiguration> configuration;
        CWqInterfacePtr<IWqConfigurationParameters> parameters;
        CWqInterfacePtr<IWqConfigurationParameter> parameter;
        const CWqString section(L"LMR");
        const CWqString name(L"ObjectExtensionPrefix");
        if (WQ_FAILED(WqQueryComponentConfiguration(&GUID_NULL, section.Handle(),
                                                    configuration.receive())) ||
            !configuration || WQ_FAILED(configuration->GetParameters(parameters.receive())) ||
            !parameters ||
            WQ_FAILED(parameters->GetParameter(name.Handle(), parameter.receive())) || !parameter) {
            return;
        }
        const CWqVariant empty(CWqString(L""));
        CWqVariant value;
        if (WQ_FAILED(parameter->GetValue(empty.Get(), WQVT_STR, value.Ptr()))) {
            return;
        }
        PrefixStorage() = ValueText(value.Get());
    });
}

void ReadExtensionConfigurationFile(const std::wstring& path, const CWqString& rootName,
                                    ExtensionConfigList& list, std::string& summary)
{
    const CWqString nameAttribute(L"name");
    const CWqString classRefAttribute(L"classRef");
    CLibxmlDomDocument document;
    const CWqString file(path.c_str());
    const WQRESULT loaded = document.Load(file);
    if (loaded == WQ_E_NOTSUPPORTED) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelNotice,
                     "Extension file '%1' is larger than 16 MiB and was skipped", file);
    }
    if (loaded != WQ_S_OK) {
        return;
    }
    const std::shared_ptr<IXMLDomElement> root = document.GetRootElement();
    if (root->IsNull()) {
        return;
    }
    int32_t order = 1;
    WqCompareString(root->GetName().Handle(), rootName.Handle(), &order);
    if (order != 0) {
        return;
    }
    for (std::shared_ptr<IXMLDomElement> element = root->FirstChildElement(); !element->IsNull();
         element = element->NextSiblingElement()) {
        const CWqString name = element->GetAttribute(nameAttribute);
        const CWqString classRef = element->GetAttribute(classRefAttribute);
        if (name.Length() == 0 || classRef.Length() == 0) {
            continue;
        }
        CLSID classId{};
        if (WQ_FAILED(WqCLSIDFromClassName(classRef.Handle(), &classId))) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelNotice, "Extension class '%1' not found",
                         classRef);
            continue;
        }
        summary += "name='" + ToUtf8(name) + "', classRef='" + ToUtf8(classRef) + "', id='" +
                   FormatGuid(classId).text + "'\n";
        list.push_back({name, classId});
    }
}

std::shared_ptr<const ExtensionConfigList>
CScriptObjectExtensionManager::LoadExtensionConfiguration(const std::wstring& typeName,
                                                          const std::wstring& prefixedTypeName)
{
    std::lock_guard<std::recursive_mutex> lock(g_configurationMutex.Get());
    ConfigurationCache& cache = g_configurationCache.Get();
    const auto cached = cache.find(typeName);
    if (cached != cache.end()) {
        return cached->second;
    }
    auto list =
        std::make_shared<const ExtensionConfigList>(ReadConfiguration(typeName, prefixedTypeName));
    cache.emplace(typeName, list);
    return list;
}

}  // namespace CCLumora
