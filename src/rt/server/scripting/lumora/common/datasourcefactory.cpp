/*
 * Turns a configuration key into a live object in three steps: the component configuration is
 * looked up by key, narrowed to its single class entry, and the class named there is instantiated
 * for the requested interface. CreateSourceFromConfiguration drives the steps and calls
 * GetSingleConfigurationEntry for the middle one. Smart pointers hold the intermediate objects, so
 * an early return releases what was obtained so far. Their null checks catch calls that report
 * success without delivering an object.
 */
#include "common/datasourcefactory.h"

#include "framework/resultcodes.h"
#include "framework/wqinterfaceptr.h"
#include "framework/wqstring.h"

namespace CCLumora {

WQRESULT GetSingleConfigurationEntry(IWqUnknown* configuration, IWqConfigurationEntry** entry)
{
    if (configuration == nullptr || entry == nullptr) {
        return WQ_E_POINTER;
    }
    // The configuration arrives as IWqUnknown; its entries are reached
    // through its own interface.
    CWqInterfacePtr<IWqComponentConfiguration> config;
    WQRESULT result =
        configuration->QueryInterface(IID_IWqComponentConfiguration, config.receive_void());
    if (WQ_FAILED(result)) {
        return result;
    }
    if (!config) {
        return WQ_E_POINTER;
    }
    CWqInterfacePtr<IWqConfigurationEntryList> list;
    result = config->GetClassEntries(list.receive());
    if (WQ_FAILED(result)) {
        return result;
    }
    if (!list) {
        return WQ_E_POINTER;
    }
    uint32_t count = 0;
    result = list->GetCount(&count);
    if (WQ_FAILED(result)) {
        return result;
    }
    // Neither none nor several: with several, taking the first would pick
    // a class at random.
    if (count != 1) {
        return SOURCE_E_CONFIGENTRY;
    }
    // The count is 1 here, so index 0 is the sole entry. A success that leaves the entry null is
    // caught by CreateSourceFromConfiguration.
    return list->GetAt(0, entry);
}

WQRESULT CreateSourceFromConfiguration(WQSTR key, const IID& iid, void** out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    CWqInterfacePtr<IWqComponentConfiguration> config;
    WQRESULT result = WqQueryComponentConfiguration(&GUID_NULL, key, config.receive());
    if (WQ_FAILED(result)) {
        return result;
    }
    CWqInterfacePtr<IWqConfigurationEntry> entry;
    result = GetSingleConfigurationEntry(config.get(), entry.receive());
    if (WQ_FAILED(result)) {
        return result;
    }
    if (!entry) {
        return WQ_E_POINTER;
    }
    CLSID clsid = GUID_NULL;
    CWqString className;
    if (WQ_FAILED(entry->GetCLSID(&clsid))) {
        // The entry names its class by name only.
        clsid = GUID_NULL;
        WQSTR name = nullptr;
        result = entry->GetClassName(&name);
        if (WQ_FAILED(result)) {
            return result;
        }
        className.Attach(name);
    }
    // With a class id className stays empty; without one clsid is GUID_NULL and the name selects
    // the class.
    return WqCreateInstance(&clsid, nullptr, &iid, className.Handle(), out);
}

}  // namespace CCLumora
