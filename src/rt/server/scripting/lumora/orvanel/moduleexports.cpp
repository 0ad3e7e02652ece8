// The module functions that the component framework calls by name.

#include "orvanel/orvanelmodule.h"

extern "C" {

WQRESULT WqInitModule()
{
    return WQ_S_OK;
}

WQRESULT WqCreateInstanceModule(const CLSID* clsid, void* reserved, const IID* iid, WQSTR className,
                                void** out)
{
    if (clsid == nullptr) {
        return WQ_E_CLASSNOTAVAILABLE;
    }
    // The factory works on copies of the two ids.
    const CLSID classId = *clsid;
    IID interfaceId{};
    if (iid != nullptr) {
        interfaceId = *iid;
    }
    return CCLumora::TheOrvanelModule().CreateInstance(
        &classId, reserved, iid != nullptr ? &interfaceId : nullptr, className, out);
}

// See orvanelmodule.h for what the runtime guarantees from here on.
WQRESULT WqExitModule()
{
    CCLumora::TheOrvanelModule().ReleaseCachedObjects();
    return WQ_S_OK;
}

}  // extern "C"
