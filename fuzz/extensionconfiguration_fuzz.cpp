// The per-file step of the extension configuration reader on any input,
// with a few extension classes registered.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzinput.h"
#include "orvanel/extensionconfiguration.h"
#include "wqcore/wqhost.h"

namespace {

// Refuses each creation and leaves the out pointer alone, so the classes can be found but give no
// object.
WQRESULT NoObject(void*, IWqUnknown*, const IID*, void**)
{
    return WQ_E_CLASSNOTAVAILABLE;
}

bool RegisterClasses()
{
    const wchar_t* const names[] = {L"MemRuntime.AssetInfo", L"MemRuntime.OperatorNote",
                                    L"Vendor.Extension"};
    // Goes into the last CLSID byte, so the three ids differ (1, 2, 3).
    uint32_t n = 1;
    for (const wchar_t* name : names) {
        const CLSID id = {0x5E57F022, 0, 0, {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(n++)}};
        WqRegisterClass(&id, name, &NoObject, nullptr);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Runs once per process, before the first HandleCheck takes its counts.
    static const bool registered = RegisterClasses();
    (void)registered;
    // Declared first and so destroyed last: its final count comes after the file, list and summary
    // are gone.
    const lumora_fuzz::HandleCheck handles;
    const lumora_fuzz::InputFile file(data, size);
    CCLumora::ExtensionConfigList list;
    std::string summary;
    {
        const CWqString root(L"HMIPlantObjectExtensions");
        CCLumora::ReadExtensionConfigurationFile(file.WidePath(), root, list, summary);
    }
    list.clear();
    return 0;
}
